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
#   scripts/qt-mingw.sh                  build when missing, print the folder
#   scripts/qt-mingw.sh --path           print the folder that a build would use, build nothing
#   scripts/qt-mingw.sh --archive FILE   when missing, take it from FILE (see below) if FILE
#                                        fits this machine, else build it
# NORVANE_QT_MINGW_ARCHIVE names the archive too (the option wins).
#
# An archive is such a folder packed as FILE.tar.xz, with FILE.tar.xz.manifest beside it:
# "key: value" lines giving qt-version, key, compiler (the first line of the cross compiler's
# --version) and sha256 (of the archive). It is unpacked only when all four match this machine
# and the archive, and used only when it holds the completion marker, the Qt6 CMake packages
# and the Windows platform plugin; otherwise the log says why and Qt is built from source.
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

archive=${NORVANE_QT_MINGW_ARCHIVE:-}
case "${1:-}" in
    --path)
        echo "$prefix"
        exit 0
        ;;
    --archive)
        if [ $# -lt 2 ]; then
            echo "qt-mingw: --archive needs a file" >&2
            exit 2
        fi
        archive=$2
        ;;
    "") ;;
    *)
        echo "qt-mingw: unknown option: $1" >&2
        exit 2
        ;;
esac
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

# What the window's build needs of an installed Qt: the folder counts only with all of it.
holds_what_the_build_needs() {
    local folder=$1 missing=()
    local need
    for need in .norvane-complete lib/cmake/Qt6/Qt6Config.cmake \
                lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake lib/cmake/Qt6Test/Qt6TestConfig.cmake \
                plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll; do
        [ -e "$folder/$need" ] || missing+=("$need")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        echo "qt-mingw: the archive's folder lacks ${missing[*]}"
        return 1
    fi
}

# A "key: value" field of a manifest file; empty when absent.
manifest_field() {
    sed -n "s/^$2: //p" "$1" | head -n 1
}

# Unpacks the archive into the cache when its manifest matches this machine; returns 1 with the
# reason in the log otherwise (the caller then builds from source).
take_archive() {
    local file=$1 manifest="$1.manifest"
    if [ ! -f "$file" ]; then
        echo "qt-mingw: no archive at $file"
        return 1
    fi
    if [ ! -f "$manifest" ]; then
        echo "qt-mingw: the archive $file has no manifest beside it ($manifest)"
        return 1
    fi
    local compiler want_version want_key want_compiler want_sum sum
    compiler=$(x86_64-w64-mingw32-g++-posix --version | head -n 1)
    want_version=$(manifest_field "$manifest" qt-version)
    want_key=$(manifest_field "$manifest" key)
    want_compiler=$(manifest_field "$manifest" compiler)
    want_sum=$(manifest_field "$manifest" sha256)
    local differs=()
    [ "$want_version" = "$qt_version" ] ||
        differs+=("Qt version: archive '$want_version', this machine '$qt_version'")
    [ "$want_key" = "$key" ] || differs+=("key: archive '$want_key', this machine '$key'")
    [ "$want_compiler" = "$compiler" ] ||
        differs+=("compiler: archive '$want_compiler', this machine '$compiler'")
    if [ ${#differs[@]} -ne 0 ]; then
        echo "qt-mingw: the archive $file does not fit this machine:"
        printf '   %s\n' "${differs[@]}"
        return 1
    fi
    sum=$(sha256sum "$file" | cut -d' ' -f1)
    if [ -z "$want_sum" ] || [ "$sum" != "$want_sum" ]; then
        echo "qt-mingw: the archive's SHA-256 is $sum, its manifest says '$want_sum'"
        return 1
    fi
    # Unpacked beside the cache folder and moved into place whole, so that an unpack that
    # stops half-way never leaves a folder that looks finished.
    local unpack="$cache_root/unpack-$key"
    rm -rf "$unpack"
    mkdir -p "$unpack"
    if ! tar -xJf "$file" -C "$unpack"; then
        echo "qt-mingw: the archive $file could not be unpacked"
        rm -rf "$unpack"
        return 1
    fi
    local folder
    folder="$unpack/$(basename "$prefix")"
    if [ ! -d "$folder" ] || ! holds_what_the_build_needs "$folder"; then
        [ -d "$folder" ] || echo "qt-mingw: the archive holds no folder $(basename "$prefix")"
        rm -rf "$unpack"
        return 1
    fi
    rm -rf "$prefix"
    mv "$folder" "$prefix"
    rm -rf "$unpack"
}

if [ -n "$archive" ]; then
    start=$(date +%s)
    # The log goes to stderr: the callers keep only the last line of the output.
    if take_archive "$archive" >&2; then
        add_fonts
        echo "Qt $qt_version for MinGW: from the archive $archive in $(( $(date +%s) - start )) s" >&2
        echo "$prefix"
        exit 0
    fi
    echo "Qt $qt_version for MinGW: building from Debian's source instead of the archive" >&2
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
