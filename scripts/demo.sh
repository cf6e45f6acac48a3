#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on the simulated chip: find the device, load a firmware image, run the whole
# update with progress, then verify the simulated flash against the file. Installs what it
# needs with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${CORE_PACKAGES[@]}"

build_dir=build-demo
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_TESTS=OFF \
    -DNORVANE_BUILD_BENCH=OFF -DNORVANE_BUILD_UI=OFF >/dev/null
cmake --build "$build_dir" --target norvane-cli

cli="$build_dir/cli/norvane-cli"
firmware=examples/demo-firmware.hex
state=$(mktemp -d)/simulated-flash.img
sim=(--simulate --sim-flash "${SIM_FLASH:-c2-256}" --sim-state "$state")

step() { printf '\n== %s\n' "$*"; }

step "Devices present"
"$cli" "${sim[@]}" list
step "The device and its flash"
"$cli" "${sim[@]}" info --flash
step "What the file will program"
"$cli" image "$firmware"
step "Firmware update"
"$cli" "${sim[@]}" update --yes "$firmware"
step "Verify the flash against the file"
"$cli" "${sim[@]}" verify "$firmware"
