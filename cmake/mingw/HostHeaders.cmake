# SPDX-License-Identifier: MIT
# norvane_host_headers(<target> <dir>...): an imported target whose include directory holds
# only the named directories of the build machine's /usr/include (linked, not copied), for
# header-only libraries in a cross build. The rest of /usr/include (the C library of the
# build machine) must stay out of a cross compiler's search path.
function(norvane_host_headers target)
  if(TARGET ${target})
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/host-headers)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} not found: install the package that has it")
    endif()
    if(NOT EXISTS ${root}/${dir})
      file(MAKE_DIRECTORY ${root})
      file(CREATE_LINK /usr/include/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()
