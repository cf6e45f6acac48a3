#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package build-package/norvane_VERSION_amd64.deb (Debian's build and
# hardening flags, stripped, dependencies from dpkg-shlibdeps) and checks it with lintian,
# which must report no error. Installs what it needs with apt-get when missing.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${CORE_PACKAGES[@]}" "${UI_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

build_dir=build-package
use_ccache
# The plain test build's flags and configuration (Debian's build flags, see deps.sh): its
# objects come from the compiler cache when scripts/test.sh has run, so only the programs are
# linked here. Manual pages and the changelog get the release date, not the build date.
debian_build_flags
SOURCE_DATE_EPOCH=$(date -u -d "$(sed -n 's/^ -- .*>  //p' packaging/debian/changelog | head -n1)" +%s)
export SOURCE_DATE_EPOCH

options=("${PLAIN_BUILD_OPTIONS[@]}" -DCMAKE_INSTALL_PREFIX=/usr
         -DNORVANE_UDEV_RULES_DIR=/usr/lib/udev/rules.d
         -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_BENCH=OFF -DNORVANE_BUILD_UI=ON
         "${DEBIAN_FLAG_OPTIONS[@]}" "${CCACHE_OPTIONS[@]}")
# Whoever builds the package for others names themselves as its maintainer.
if [ -n "${NORVANE_PACKAGE_MAINTAINER:-}" ]; then
    options+=("-DNORVANE_PACKAGE_MAINTAINER=$NORVANE_PACKAGE_MAINTAINER")
fi
rm -f "$build_dir"/norvane_*.deb
cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
cmake --build "$build_dir"
(cd "$build_dir" && cpack -G DEB)

deb=$(ls "$build_dir"/norvane_*_*.deb)
echo "Package: $deb"
dpkg-deb --info "$deb" | sed -n '/^ Package:/,$p'
dpkg-deb --contents "$deb"

# No error is tolerated. Warnings are listed; so are the informational tags, which name what
# Debian's own build would add (for example a fortify tag on a program that calls no function
# glibc fortifies).
lintian --fail-on error --info --display-level '>=info' "$deb"
echo "lintian: no error"
