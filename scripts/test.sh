#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configure, build and run every test.
#   scripts/test.sh               plain build in build/ (Debian's build flags, as the package)
#   scripts/test.sh --sanitize    AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --thread      ThreadSanitizer build in build-tsan/: only the libraries and the
#                                 tests that run threads or processes at once (the CTest label
#                                 "threads": update --all, station, the shared backend, the
#                                 virtual clock of several threads, the locks between processes)
# Installs what it needs with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${CORE_PACKAGES[@]}" "${UI_PACKAGES[@]}" "${TEST_TOOL_PACKAGES[@]}"
use_ccache

build_dir=build
options=("${PLAIN_BUILD_OPTIONS[@]}")
if [ "${1:-}" = "--thread" ]; then
    # No window and no benchmarks: what the labelled tests need is built, and nothing else.
    # A race is an error (exit 66), never a warning to scroll past.
    # tests/tsan.supp names the uninstrumented libraries whose own races are not ours.
    export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_WERROR=ON \
          -DNORVANE_TSAN=ON -DNORVANE_BUILD_UI=OFF -DNORVANE_BUILD_BENCH=OFF \
          -DNORVANE_REQUIRE_ALL_SUITES=ON "${CCACHE_OPTIONS[@]}"
    cmake --build build-tsan --target thread_tests
    ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L threads --no-tests=error
    exit 0
fi
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=Debug -DNORVANE_WERROR=ON -DNORVANE_SANITIZE=ON
             -DNORVANE_BUILD_BENCH=OFF "${BATCHED_BUILD_OPTIONS[@]}")
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    debian_build_flags
    options+=("${DEBIAN_FLAG_OPTIONS[@]}")
fi

# Every suite is required: one that cannot be built for a missing package fails here.
cmake -S . -B "$build_dir" -G Ninja "${options[@]}" -DNORVANE_REQUIRE_ALL_SUITES=ON \
      "${CCACHE_OPTIONS[@]}"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
