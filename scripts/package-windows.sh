#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows download: an optimised, statically linked norvane-cli.exe cross-built with
# MinGW-w64 into build-mingw-release/, zipped with the README and the licence as
# build-mingw-release/norvane-cli-VERSION-windows-x86_64.zip. When Wine is installed, the program unpacked from the zip is run for --version and a whole update on the
# simulated chip. Installs what it needs with apt-get when missing (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages ccache cmake ninja-build g++-mingw-w64-x86-64-posix libcli11-dev nlohmann-json3-dev zip
use_ccache

build_dir=build-mingw-release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DNORVANE_WERROR=ON -DNORVANE_BUILD_TESTS=OFF \
      -DNORVANE_BUILD_BENCH=OFF -DNORVANE_BUILD_UI=OFF "${CCACHE_OPTIONS[@]}"
cmake --build "$build_dir" --target norvane-cli
x86_64-w64-mingw32-strip "$build_dir/cli/norvane-cli.exe"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
name="norvane-cli-$version-windows-x86_64"
stage="$build_dir/$name"
rm -rf "$stage" "$build_dir/$name.zip"
mkdir -p "$stage"
cp "$build_dir/cli/norvane-cli.exe" "$stage/"
# Windows line ends, so that Notepad shows the texts as they are meant.
sed 's/$/\r/' README.md >"$stage/README.txt"
for licence in LICENSE LICENSE.md LICENSE.txt COPYING; do
    if [ -f "$licence" ]; then
        sed 's/$/\r/' "$licence" >"$stage/LICENSE.txt"
    fi
done
(cd "$build_dir" && zip -q -r -X "$name.zip" "$name")
echo "Windows zip: $build_dir/$name.zip"
unzip -l "$build_dir/$name.zip"
# a here-string: grep -q ending early would otherwise kill unzip with SIGPIPE under pipefail
grep -q "$name/LICENSE.txt" <<<"$(unzip -l "$build_dir/$name.zip")"

if [ ! -x /usr/lib/wine/wine64 ]; then
    echo "Wine is not installed: the zipped program was not run"
    exit 0
fi
start_wine "$PWD/$build_dir/wine-prefix"
work=$(mktemp -d "$PWD/$build_dir/zip-run.XXXXXX")
trap 'rm -rf "$work"; stop_wine' EXIT
(cd "$work" && unzip -q "../$name.zip")
exe="$work/$name/norvane-cli.exe"
echo "norvane-cli.exe from the zip under Wine: --version"
run_under_wine "$work/version.txt" "$exe" --version
grep -q "^norvane-cli $version " "$work/version.txt"
echo "norvane-cli.exe from the zip under Wine: update on the simulated chip"
run_under_wine "$work/update.txt" "$exe" --simulate --sim-fast --sim-state "$work/flash.bin" \
    update --yes examples/demo-firmware.bin
grep -qx "Firmware update success!" "$work/update.txt"
echo "Windows zip: the optimised norvane-cli.exe updates the simulated chip under Wine"
