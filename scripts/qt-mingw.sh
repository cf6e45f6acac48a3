#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Qt for 64-bit Windows (MinGW-w64), built from Debian's own qt6-base source: the same version
# as the host Qt whose tools (moc, rcc, uic) the cross build uses. Builds Core, Gui, Widgets,
# Test, the Windows, offscreen and minimal platform plugins and the Windows styles, and
# installs them into a cache folder outside the checkout, named by the Qt version and a hash
# of the options, so that it is built once per machine and reused:
#   ${NORVANE_QT_MINGW_CACHE:-~/.cache/norvane/qt-mingw}/<version>-<hash>
# Prints that folder's path as its last line. A folder is used only once its build has
# finished (a marker file is written last); an unfinished one is removed and built again.
#
#   scripts/qt-mingw.sh           build when missing, print the folder
#   scripts/qt-mingw.sh --path    print the folder that a build would use, build nothing
#
# The source comes through apt (which checks its signature) from the archive the machine
# already installs qt6-base from, with a source list of its own: the machine's apt
# configuration is left as it is.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/deps.sh"

# What the window needs and nothing else. Tablet events are off because Debian's repacked
# source leaves out the third-party header tablet support includes; OpenGL stays on (Qt's
# dynamic OpenGL for Windows): without it the Windows platform plugin of 6.4 does not compile.
# Direct2D stays on too: without it Gui leaves out the DirectWrite font database that the
# Windows platform plugin still links against.
QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF
)

# The cross compilers: Debian's MinGW-w64 with the posix thread model, the runtime as DLLs
# (libstdc++, libgcc, libwinpthread), which the programs built against this Qt share with it.
TOOLCHAIN='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)'

ensure_packages "${UI_PACKAGES[@]}" fonts-dejavu-core dpkg-dev cmake ninja-build perl xz-utils \
                g++-mingw-w64-x86-64-posix

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
# Patches to Qt's source: qt-mingw-patches/*.patch, applied in name order (none needed today).
patch_dir="$repo/scripts/qt-mingw-patches"
patches=()
if [ -d "$patch_dir" ]; then
    while IFS= read -r -d '' p; do patches+=("$p"); done \
        < <(find "$patch_dir" -name '*.patch' -print0 | sort -z)
fi
key=$( { printf '%s\n' "$qt_version" "${QT_OPTIONS[@]}" "$TOOLCHAIN"
         [ ${#patches[@]} -eq 0 ] || cat "${patches[@]}"; } | sha256sum | cut -c1-12)
cache_root=${NORVANE_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/norvane/qt-mingw}
prefix="$cache_root/${qt_version//[:+~]/_}-$key"

if [ "${1:-}" = "--path" ]; then
    echo "$prefix"
    exit 0
fi
# Qt's offscreen platform on Windows (the window's tests) reads fonts from lib/fonts only, and
# Qt ships none: Debian's DejaVu fonts go there.
add_fonts() {
    mkdir -p "$prefix/lib/fonts"
    cp -u /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf "$prefix/lib/fonts/"
}

if [ -f "$prefix/.norvane-complete" ]; then
    add_fonts
    echo "Qt $qt_version for MinGW: from the cache"
    echo "$prefix"
    exit 0
fi

start=$(date +%s)
rm -rf "$prefix"
# The source and the build folder are kept when the build fails, so that running this again
# goes on where it stopped; both are removed once Qt is installed.
work="$cache_root/work-$key"
mkdir -p "$work"
echo "Qt $qt_version for MinGW: not in the cache, building it in $work (about an hour on 2 cores)"

src="$work/qt6-base-src"
if [ ! -f "$src/.norvane-unpacked" ]; then
    rm -rf "$src" "$work/apt"
    # A source list of our own: a deb-src line for the archive and suite that serve the
    # installed qt6-base-dev-tools, as apt-cache policy names them.
    archive=$(apt-cache policy qt6-base-dev-tools |
        awk -v v="$qt_version" '$1 == "***" && $2 == v { take = 1; next }
                                take && /^ +[0-9]+ (https?|file):/ { print $2, $3; exit }')
    if [ -z "$archive" ]; then
        echo "qt-mingw: no archive that serves qt6-base-dev-tools $qt_version is configured" >&2
        exit 1
    fi
    read -r uri suite_component <<<"$archive"
    suite=${suite_component%%/*}
    component=${suite_component#*/}
    mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/apt/download"
    echo "deb-src $uri $suite $component" >"$work/apt/sources.list"
    apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.list"
                 -o "Dir::Etc::SourceParts=$work/apt/parts"
                 -o "Dir::State::Lists=$work/apt/lists" -o "APT::Sandbox::User=root")
    echo "Source: deb-src $uri $suite $component"
    apt-get "${apt_options[@]}" update -qq
    (cd "$work/apt/download" && apt-get "${apt_options[@]}" source -qq --download-only \
        "qt6-base=$qt_version")
    # apt checked the files against the archive's signed index; dpkg-source applies Debian's patches
    dpkg-source -x "$work/apt/download"/qt6-base_*.dsc "$src"
    for p in "${patches[@]}"; do
        echo "Patch: $(basename "$p")"
        patch -d "$src" -p1 --forward <"$p"
    done
    touch "$src/.norvane-unpacked"
fi

printf '%s\n' "$TOOLCHAIN" >"$work/toolchain.cmake"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${QT_OPTIONS[@]}"
cmake --build "$work/build"
cmake --install "$work/build"
add_fonts
date -u +%FT%TZ >"$prefix/.norvane-complete"
rm -rf "$work"
echo "Qt $qt_version for MinGW: built in $(( $(date +%s) - start )) s"
echo "$prefix"
