#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the USB devices the metainfo names (so that software centres offer the program
# for them) are not exactly the devices the udev rule gives access to.
#   metainfo-matches-udev-rule.sh METAINFO RULES
set -euo pipefail
metainfo=$1
rules=$2
from_metainfo=$(sed -n 's|.*<modalias>usb:v\([0-9A-F]\{4\}\)p\([0-9A-F]\{4\}\)d\*</modalias>.*|\1:\2|p' \
    "$metainfo" | tr 'A-F' 'a-f' | sort)
from_rules=$(grep -v '^#' "$rules" |
    sed -n 's/.*ATTR{idVendor}=="\([0-9a-f]\{4\}\)".*ATTR{idProduct}=="\([0-9a-f]\{4\}\)".*/\1:\2/p' | sort)
if [ -z "$from_rules" ] || [ "$from_metainfo" != "$from_rules" ]; then
    echo "metainfo names:" $from_metainfo >&2
    echo "udev rule has: " $from_rules >&2
    exit 1
fi
echo "metainfo and udev rule name the same $(wc -l <<<"$from_rules") devices"
