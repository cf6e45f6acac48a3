#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the package that scripts/package.sh built with apt-get (which also installs its
# dependencies), runs the installed programs (--version, a whole firmware update and a verify on
# the simulated chip, the manual pages, the desktop entry), then removes the package again.
# Needs root or sudo; changes the machine's installed packages while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

deb=$(find build-package -maxdepth 1 -name 'norvane_*_*.deb' 2>/dev/null | sort | head -n1 || true)
if [ -z "$deb" ]; then
    echo "no package in build-package/: run scripts/package.sh first" >&2
    exit 1
fi
work=$(mktemp -d)
remove() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -qq norvane >/dev/null || true
    rm -rf "$work"
}
trap remove EXIT

echo "== apt-get install ./$deb"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb"

cli=/usr/bin/norvane-cli
[ "$(command -v norvane-cli)" = "$cli" ] || { echo "norvane-cli is not $cli" >&2; exit 1; }
echo "== $cli --version"
"$cli" --version
"$cli" --version | grep -q "^norvane-cli $(dpkg-deb -f "$deb" Version) "

echo "== a simulated update with the installed program"
sim=(--simulate --sim-fast --sim-state "$work/flash.img")
"$cli" "${sim[@]}" update --yes examples/demo-firmware.hex | tee "$work/update.txt"
grep -qx "Firmware update success!" "$work/update.txt"
"$cli" "${sim[@]}" verify examples/demo-firmware.hex | tee "$work/verify.txt"
grep -q "^Verifying Success" "$work/verify.txt"

echo "== the licence"
grep -q "^License: Expat" /usr/share/doc/norvane/copyright

echo "== the window, its manual pages, desktop entry and udev rule"
DISPLAY='' QT_QPA_PLATFORM='' /usr/bin/norvane-gui --version
for page in norvane-cli norvane-gui; do
    test -s "/usr/share/man/man1/$page.1.gz"
    # a here-string: grep -q ending early would kill man with SIGPIPE under pipefail
    grep -q "$page" <<<"$(MANWIDTH=80 man "$page" 2>/dev/null)"
done
test -s /usr/share/applications/org.norvane.NorvaneGui.desktop
test -s /usr/share/icons/hicolor/256x256/apps/org.norvane.NorvaneGui.png
test -s /usr/lib/udev/rules.d/70-norvane.rules

echo "== apt-get remove --purge norvane"
trap - EXIT
remove
if dpkg-query -W -f='${Status}' norvane 2>/dev/null | grep -q "install ok installed"; then
    echo "norvane is still installed" >&2
    exit 1
fi
if [ -e "$cli" ]; then
    echo "$cli is still there after removal" >&2
    exit 1
fi
echo "package: installed, exercised and removed"
