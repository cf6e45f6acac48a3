#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang in build-fuzz/ and runs them on their corpora.
#   scripts/fuzz.sh                 every target for 60 s (NORVANE_FUZZ_SECONDS sets another time)
#   scripts/fuzz.sh TARGET [SECONDS] one target (fuzz_hex_reader, ...) for SECONDS (default 60)
# New inputs found go to build-fuzz/corpus/<target>/ (the kept seeds in fuzz/corpus/ are only
# read); a crash leaves its input in build-fuzz/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${CORE_PACKAGES[@]}" clang libclang-rt-dev
use_ccache

targets=(fuzz_driver_records fuzz_sim_chip fuzz_cli_numbers fuzz_hex_reader fuzz_binary_reader
         fuzz_program_file)
seconds="${NORVANE_FUZZ_SECONDS:-60}"
if [ $# -ge 1 ]; then
    targets=("$1")
    seconds="${2:-60}"
fi

options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BUILD_FUZZ=ON -DNORVANE_BUILD_UI=OFF
         -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_BENCH=OFF "${CCACHE_OPTIONS[@]}")
CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja "${options[@]}"
cmake --build build-fuzz --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
    name="${t#fuzz_}"
    mkdir -p "build-fuzz/corpus/$name"
    echo "== $t for ${seconds}s"
    (cd build-fuzz && "./fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="./$t-" "corpus/$name" "../fuzz/corpus/$name")
done
