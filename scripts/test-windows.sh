#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: cross-compiles the core, the command line, the window and their tests
# with MinGW-w64 into build-mingw/ (the window against Qt for MinGW built from Debian's
# source by scripts/qt-mingw.sh, once per machine), runs the tests under Wine (the window's
# on Qt's offscreen platform), then runs norvane-cli.exe under Wine for a whole firmware
# update on the simulated chip and a verify of the result, and checks how norvane-gui.exe
# refuses a command line. Installs what it needs with apt-get when missing (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages ccache cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest \
                libcli11-dev nlohmann-json3-dev
use_ccache
qt=$(scripts/qt-mingw.sh | tail -n 1)

build_dir=build-mingw
# No optimisation: the cross build is about behaviour on Windows, and compiles faster so.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE= -DNORVANE_WERROR=ON -DNORVANE_BUILD_BENCH=OFF -DNORVANE_BUILD_UI=ON \
      -DNORVANE_QT_MINGW="$qt" "${BATCHED_BUILD_OPTIONS[@]}" "${CCACHE_OPTIONS[@]}"
cmake --build "$build_dir"
for program in ui/norvane-gui.exe tests/ui/ui_update.exe; do
    if [ ! -f "$build_dir/$program" ]; then
        echo "The window was not built for Windows: $program is missing" >&2
        exit 1
    fi
done

wine=/usr/lib/wine/wine64
start_wine "$PWD/$build_dir/wine-prefix"
trap stop_wine EXIT
# The window's programs find Qt's DLLs and the MinGW runtime's on Wine's search path; Qt finds
# its plugins beside its DLLs.
WINEPATH="$(windows_path "$qt/bin");$(windows_path "$(mingw_runtime_dir libstdc++-6.dll)")"
WINEPATH+=";$(windows_path "$(mingw_runtime_dir libwinpthread-1.dll)")"
export WINEPATH
# QTest writes its report with OutputDebugString when the program has no console window, as
# under Wine from a pipe: Wine shows those lines on stderr.
WINEDEBUG+=",warn+debugstr"

# Wine now and then fails to start a test process at all (it ends within milliseconds), so a
# failed test is run once more, and named: a retry is never silent. The tests are
# deterministic (virtual clock, simulated chip): a real fault fails both runs.
if ! ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"; then
    echo "== tests that failed under Wine, run once more:"
    sed 's/^/   /' "$build_dir/Testing/Temporary/LastTestsFailed.log"
    ctest --test-dir "$build_dir" --output-on-failure --rerun-failed
    echo "== they passed when run again: see their first output above"
fi

# The real clock's 1 ms sleep must last about 1 ms (the timer resolution is raised).
run_under_wine "$build_dir/sleep-check.txt" "$build_dir/bench/sleep/sleep_bench.exe" --check

# A whole update on the simulated chip, kept in a state file, then a verify against it.
work=$(mktemp -d "$PWD/$build_dir/cli-run.XXXXXX")
trap 'rm -rf "$work"; stop_wine' EXIT
cli="$build_dir/cli/norvane-cli.exe"
firmware=examples/demo-firmware.bin
sim=(--simulate --sim-fast --sim-state "$work/flash.bin")

echo "norvane-cli.exe under Wine: update $firmware on the simulated chip"
run_under_wine "$work/update.txt" "$cli" "${sim[@]}" update --yes "$firmware"
grep -qx "Firmware update success!" "$work/update.txt"

echo "norvane-cli.exe under Wine: verify the simulated flash against $firmware"
run_under_wine "$work/verify.txt" "$cli" "${sim[@]}" verify "$firmware"
grep -q "^Verifying Success" "$work/verify.txt"

# The real backend under Wine: SetupAPI lists no device of either class.
set +e
"$wine" "$cli" list | tr -d '\r' | tee "$work/list.txt"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 3 ]; then
    echo "norvane-cli.exe list: expected exit code 3 (no device), got $status" >&2
    exit 1
fi
grep -q "Windows SetupAPI" "$work/list.txt"

# The window refuses a command line it cannot read before it opens anything: exit code 2 and
# the reason, on Windows as elsewhere.
set +e
"$wine" "$build_dir/ui/norvane-gui.exe" --simulate --sim-devices 65 2>&1 | tr -d '\r' |
    tee "$work/gui-refused.txt"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 2 ] || ! grep -q -- "--sim-devices: must be a number in 1..64" "$work/gui-refused.txt"; then
    echo "norvane-gui.exe --sim-devices 65: expected exit code 2 and the reason, got $status" >&2
    exit 1
fi
echo "Windows build: tests (the window's included) and the simulated update under Wine passed"
