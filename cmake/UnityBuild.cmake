# SPDX-License-Identifier: MIT
# Batched compilation (NORVANE_UNITY_BUILD, the CI scripts' builds): each target's own C++
# files are compiled in batches of up to NORVANE_UNITY_BATCH, each batch one translation unit
# that includes them, so the headers they share (GoogleTest, CLI11, nlohmann/json, Qt, the
# core's) are read, and their inline code compiled, once per batch instead of once per file.
# Unlike CMake's own unity build, a batch file names its sources relative to the source tree
# (found through the project's include directory), so the compiler cache, which hashes the
# batch file's text, hits from a clone in another folder too (scripts/deps.sh).
#
# Left out of the batches, and compiled alone as usual: files generated into the build folder,
# a target's only file, a file that includes <windows.h>, whose macros (min, max, ERROR, ...)
# would reach the files after it, and a file whose source property NORVANE_UNITY_ALONE is set.
# A name given twice at namespace scope in one batch fails the batched build (an anonymous
# namespace is one per translation unit): rename one, or set NORVANE_UNITY_ALONE on its file
# where the names are a test file's own helpers.
#
# Off by default: a change to one file then recompiles that file alone.

option(NORVANE_UNITY_BUILD "Compile each target's files in batches, one translation unit each (CI)"
       OFF)
set(NORVANE_UNITY_BATCH 8 CACHE STRING "Files per batch of NORVANE_UNITY_BUILD")

function(norvane_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(batched)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_tree)
    if(NOT in_tree OR NOT EXISTS "${path}")
      continue()
    endif()
    file(STRINGS "${path}" windows_header REGEX "^#include <windows\\.h>")
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} NORVANE_UNITY_ALONE)
    if(windows_header OR alone)
      continue()
    endif()
    list(APPEND batched "${path}")
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()

  set(index 0)
  set(in_batch 0)
  set(batch_files)
  set(content "")
  foreach(path IN LISTS batched)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL NORVANE_UNITY_BATCH)
      set(batch "${CMAKE_BINARY_DIR}/unity/${target}-${index}.cpp")
      file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
      list(APPEND batch_files "${batch}")
      math(EXPR index "${index} + 1")
      set(in_batch 0)
      set(content "")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(batch "${CMAKE_BINARY_DIR}/unity/${target}-${index}.cpp")
    file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
    list(APPEND batch_files "${batch}")
  endif()

  # The batched files stay in the target (and in an IDE's view of it) but are not compiled on
  # their own. Qt's moc finds a class's header through the file beside it: the headers are
  # named, so that it still scans them.
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch_files})
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    foreach(path IN LISTS batched)
      string(REGEX REPLACE "\\.cpp$" ".h" header "${path}")
      if(EXISTS "${header}")
        target_sources(${target} PRIVATE "${header}")
      endif()
    endforeach()
  endif()
endfunction()

# Every target defined in a folder and the folders below it.
function(norvane_unity_folder folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    norvane_unity_target(${target})
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    norvane_unity_folder("${subfolder}")
  endforeach()
endfunction()
