#!/usr/bin/env bash
# Fails when a C++ file is not formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages clang-format
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "formatting: ok"
