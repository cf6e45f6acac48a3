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
CORE_PACKAGES=(g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev
               libbenchmark-dev libcli11-dev nlohmann-json3-dev
               libusb-1.0-0-dev umockdev libumockdev-dev)

# The window (Qt 6 Widgets) and its offscreen tests.
UI_PACKAGES=(qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core)

# The Debian package (scripts/package.sh) and its checks: manual pages from --help, the
# desktop entry and metainfo validators, lintian.
PACKAGE_PACKAGES=(help2man dpkg-dev fakeroot lintian desktop-file-utils appstream file)
