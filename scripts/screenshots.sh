#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the pictures of the window into docs/screenshots/: the shipped window searching,
# with a device found, with a file loaded, the confirmation, an update running, success, the
# window on a 120 pixels-per-inch screen, a file that loads with a warning and the
# confirmation that then shows the warning as its details, a long file name with firmware
# 255.255, a failed erase, every engineering page, the four engineering pages in use (bank
# read, I2C dump, special transaction, status update) and three more at work (a record read
# back, the table marker found, an Auto run ended) and the flash map after a verify that
# found differences, the image changed by " Save", Stop and Close during an update, the
# engineering window at 120 dpi (a blank check with no file loaded, the register page) and the
# About box. The
# window runs on Qt's offscreen platform against the simulated chip; no display is needed.
#   scripts/screenshots.sh [OUTPUT_DIR]
# Installs what it needs with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${CORE_PACKAGES[@]}" "${UI_PACKAGES[@]}"

out="${1:-docs/screenshots}"
build_dir=build-screenshots
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_UI=ON \
    -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target norvane-gui-screenshots

runtime_dir="$(mktemp -d)"
trap 'rm -rf "$runtime_dir"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime_dir" \
    "$build_dir/ui/norvane-gui-screenshots" "$out"
