#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows download: optimised norvane-gui.exe and norvane-cli.exe cross-built with
# MinGW-w64 into build-mingw-release/ (the window against Qt for MinGW from
# scripts/qt-mingw.sh), zipped with what the window needs beside it (Qt's Core, Gui and
# Widgets DLLs, the Windows platform plugin, the Windows styles, the MinGW runtime DLLs Qt
# links), the README and the licence, as build-mingw-release/norvane-VERSION-windows-x86_64.zip.
# Every DLL a program or plugin in the zip imports is checked to be in the zip or a part of
# Windows. When Wine is installed, the zip is unpacked into a new Wine prefix with nothing
# else: norvane-cli.exe runs --version and a whole update on the simulated chip, and
# norvane-gui.exe, on a virtual display with the Windows platform plugin, updates the simulated
# chip through its window (File, Start, OK) and the result is verified.
# Installs what it needs with apt-get when missing (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/wine-window.sh
ensure_packages ccache cmake ninja-build g++-mingw-w64-x86-64-posix libcli11-dev nlohmann-json3-dev \
                zip binutils-mingw-w64-x86-64
use_ccache
qt=$(scripts/qt-mingw.sh | tail -n 1)

build_dir=build-mingw-release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DNORVANE_WERROR=ON -DNORVANE_BUILD_TESTS=OFF \
      -DNORVANE_BUILD_BENCH=OFF -DNORVANE_BUILD_UI=ON -DNORVANE_QT_MINGW="$qt" \
      "${BATCHED_BUILD_OPTIONS[@]}" "${CCACHE_OPTIONS[@]}"
cmake --build "$build_dir" --target norvane-cli norvane-gui
x86_64-w64-mingw32-strip "$build_dir/cli/norvane-cli.exe" "$build_dir/ui/norvane-gui.exe"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
name="norvane-$version-windows-x86_64"
stage="$build_dir/$name"
rm -rf "$stage" "$build_dir/$name.zip"
mkdir -p "$stage"
cp "$build_dir/cli/norvane-cli.exe" "$build_dir/ui/norvane-gui.exe" "$stage/"
# What the window needs beside it: Qt's DLLs, the platform and style plugins in the folders
# Qt looks for them in next to the program, and the MinGW runtime that Qt's DLLs link.
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$(mingw_runtime_dir "$runtime")/$runtime" "$stage/"
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.dll "$stage"/platforms/*.dll "$stage"/styles/*.dll

# Every DLL imported by what is in the zip is in the zip or one of Windows' own.
windows_dlls="advapi32 cfgmgr32 comdlg32 d3d11 d3d9 dwmapi dwrite dxgi gdi32 imm32 kernel32 msvcrt
mpr netapi32 ole32 oleaut32 opengl32 setupapi shcore shell32 shlwapi user32 userenv uxtheme
version winmm ws2_32 wtsapi32 authz d2d1 dxguid"
unshipped=0
while IFS= read -r -d '' binary; do
    while read -r dll; do
        lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
        lower=${lower%.dll}
        case "$lower" in api-ms-win-*) continue ;; esac
        if grep -qw "$lower" <<<"$windows_dlls"; then
            continue
        fi
        if [ ! -f "$stage/$dll" ]; then
            echo "$(basename "$binary") needs $dll, which is neither in the zip nor a part of Windows" >&2
            unshipped=1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
if [ "$unshipped" -ne 0 ]; then
    exit 1
fi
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

echo "Windows zip size: $(stat -c %s "$build_dir/$name.zip") bytes"

if [ ! -x /usr/lib/wine/wine64 ]; then
    echo "Wine is not installed: the zipped programs were not run"
    exit 0
fi
ensure_packages "${WINDOW_PACKAGES[@]}"
# A new Wine prefix with nothing else in it, on a virtual display for the window.
rm -rf "$build_dir/wine-prefix"
start_window_display 94
start_wine "$PWD/$build_dir/wine-prefix" --display
work=$(mktemp -d "$PWD/$build_dir/zip-run.XXXXXX")
trap 'rm -rf "$work"; stop_wine; stop_window_display' EXIT
(cd "$work" && unzip -q "../$name.zip")
exe="$work/$name/norvane-cli.exe"
echo "norvane-cli.exe from the zip under Wine: --version"
run_under_wine "$work/version.txt" "$exe" --version
grep -q "^norvane-cli $version " "$work/version.txt"
echo "norvane-cli.exe from the zip under Wine: update on the simulated chip"
run_under_wine "$work/update.txt" "$exe" --simulate --sim-fast --sim-state "$work/flash.bin" \
    update --yes examples/demo-firmware.bin
grep -qx "Firmware update success!" "$work/update.txt"

echo "norvane-gui.exe from the zip under Wine: an update through the window"
cp examples/demo-firmware.bin "$work/firmware.bin"
update_through_window "$work/$name/norvane-gui.exe" "$work/window-flash.bin" \
    "$work/firmware.bin" "$work/window.png"
echo "norvane-cli.exe: verify what the window wrote to the simulated flash"
run_under_wine "$work/window-verify.txt" "$exe" --simulate --sim-fast \
    --sim-state "$work/window-flash.bin" verify "$work/firmware.bin"
grep -q "^Verifying Success" "$work/window-verify.txt"
echo "Windows zip: both programs run from it in a new Wine prefix; the window updated the simulated chip"
