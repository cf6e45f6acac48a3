#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the 256-pixel PNG of the application icon from its SVG (needs librsvg2-bin).
# The PNG is kept in the repository so that building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 256 -h 256 norvane.svg -o norvane-256.png
