# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The arrays and options set here are read by the scripts that source this file.
# shellcheck disable=SC2034
# Sourced by the other scripts: installs Debian packages that are missing (needs root or sudo).
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What the core, the command line, the tests and the benchmarks build with.
CORE_PACKAGES=(g++ cmake ninja-build pkg-config ccache googletest libgtest-dev libgmock-dev
               libbenchmark-dev libcli11-dev nlohmann-json3-dev
               libusb-1.0-0-dev umockdev libumockdev-dev)

# The window (Qt 6 Widgets) and its offscreen tests.
UI_PACKAGES=(qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core)

# What the tests run besides the project's own programs: the manual pages are written by
# help2man and read back with man and col, the desktop entry and metainfo are validated, and
# the plain build takes Debian's build flags from dpkg-buildflags.
TEST_TOOL_PACKAGES=(help2man man-db bsdextrautils desktop-file-utils appstream dpkg-dev)

# The Debian package (scripts/package.sh) and its checks: manual pages from --help, the
# desktop entry and metainfo validators, lintian.
PACKAGE_PACKAGES=(help2man dpkg-dev fakeroot lintian desktop-file-utils appstream file)

# The compiler cache: a build in another folder, or in another clone of the project, reuses
# what an earlier build compiled. Paths inside the checkout are hashed relative to it and the
# working directory is left out of the hash, so the folder's name does not matter. Sets
# CCACHE_OPTIONS to the CMake options that use it.
use_ccache() {
    CCACHE_OPTIONS=()
    command -v ccache >/dev/null || return 0
    export CCACHE_BASEDIR="$PWD"
    export CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
    CCACHE_OPTIONS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# Debian's build flags (optimisation, stack protector, fortify, relro and bind-now, format
# checks), as a package built by dpkg-buildpackage gets them, as CMake options in
# DEBIAN_FLAG_OPTIONS (given at every configure, so an existing build folder takes them too).
# The plain test build and the package use the same flags, so the package's objects are the
# tests' objects, taken from the compiler cache. The path maps are left out: they name the
# checkout's folder, which would keep another clone from the cache (the package's programs
# are stripped, so they carry no source paths either way).
debian_build_flags() {
    local CPPFLAGS CXXFLAGS LDFLAGS CFLAGS FFLAGS FCFLAGS GCJFLAGS OBJCFLAGS OBJCXXFLAGS
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    local cxxflags
    cxxflags=$(printf '%s\n' "$CPPFLAGS $CXXFLAGS" | sed -E 's/ ?-f(file|debug|macro)-prefix-map=[^ ]*//g')
    DEBIAN_FLAG_OPTIONS=("-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS"
                         "-DCMAKE_SHARED_LINKER_FLAGS=$LDFLAGS")
}

# The batched build (cmake/UnityBuild.cmake): each target's files compiled in batches of eight,
# one translation unit each, so that the headers they share are read and compiled once per
# batch; the plain, sanitizer and Windows builds use it. The ThreadSanitizer and fuzz builds
# compile file by file, so that every file of the core and the command line is still seen to
# compile on its own. NORVANE_UNITY_BUILD=OFF in the environment turns it off.
BATCHED_BUILD_OPTIONS=("-DNORVANE_UNITY_BUILD=${NORVANE_UNITY_BUILD:-ON}")

# The options of the plain build (tests and package alike): the same configuration, so that
# one compilation serves both.
PLAIN_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_WERROR=ON "${BATCHED_BUILD_OPTIONS[@]}")


# Wine in a prefix of our own (the folder given): no display (unless --display follows the
# folder: the window's runs keep DISPLAY), no Mono/Gecko installers, no
# crash dialogs, and errors only about DLLs that fail to load. A persistent server saves
# seconds per program; a server left over from an earlier run of the same prefix is stopped
# first, and the one started here is stopped by stop_wine. The servers' and wineboot's output
# goes to a log file, not a pipe: the processes they start outlive this script's pipes.
# wineboot now and then fails on a new prefix (exit 53 seen once in CI); it is then named,
# its log shown, and run once more: a second failure ends the script.
start_wine() {
    export WINEPREFIX="$1"
    export WINEDEBUG="-all,err+module"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    if [ "${2:-}" != "--display" ]; then
        unset DISPLAY WAYLAND_DISPLAY
    fi
    mkdir -p "$WINEPREFIX"
    local log="$WINEPREFIX/start.log"
    echo "Starting Wine in $WINEPREFIX"
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >"$log" 2>&1
    local status=0
    wineboot --init </dev/null >>"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "== wineboot --init failed (exit $status), its output:"
        sed 's/^/   /' "$log"
        echo "== wineboot --init once more:"
        wineboot --init </dev/null >"$log.again" 2>&1 || {
            status=$?
            sed 's/^/   /' "$log.again"
            echo "== wineboot --init failed again (exit $status)"
            return "$status"
        }
    fi
}

stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
}

# Runs a Windows program under Wine (start_wine first), its output with Unix line ends shown
# and kept in the file given first. Wine now and then fails to start a process at all; a
# program that fails is named and run once more, and its second result stands.
run_under_wine() {
    local out=$1
    shift
    local status=0
    /usr/lib/wine/wine64 "$@" | tr -d '\r' | tee "$out" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "== $(basename "$1") exited with $status under Wine, run once more:"
        /usr/lib/wine/wine64 "$@" | tr -d '\r' | tee "$out"
    fi
}

# A Unix path as Wine names it (the Z: drive maps the root).
windows_path() {
    local path
    path=$(realpath "$1")
    printf 'Z:%s' "${path//\//\\}"
}

# The folder of a MinGW-w64 runtime DLL (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) of the posix compiler.
mingw_runtime_dir() {
    dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name="$1")"
}
