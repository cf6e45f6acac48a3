#!/usr/bin/env bash
# Configure, build and run every test.
#   scripts/test.sh               plain build in build/
#   scripts/test.sh --sanitize    AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
# Installs what it needs with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${CORE_PACKAGES[@]}" "${UI_PACKAGES[@]}" help2man desktop-file-utils appstream

build_dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=Debug -DNORVANE_WERROR=ON -DNORVANE_SANITIZE=ON
             -DNORVANE_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

# Reuse earlier compilations (other build trees, other checkouts) when ccache is installed.
if command -v ccache >/dev/null; then
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
