# SPDX-License-Identifier: MIT
# nlohmann_json for the MinGW cross build: the build machine's headers (Debian:
# nlohmann-json3-dev).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
norvane_host_headers(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
