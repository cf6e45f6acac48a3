# SPDX-License-Identifier: MIT
# CLI11 for the MinGW cross build: the build machine's headers (Debian: libcli11-dev).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
norvane_host_headers(CLI11::CLI11 CLI)
set(CLI11_FOUND TRUE)
