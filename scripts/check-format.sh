#!/usr/bin/env bash
# Fails when a C++ file is not formatted as .clang-format says, when any tracked file still
# holds the markers of an unresolved merge conflict, or when shellcheck finds a fault in the
# shell scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages clang-format shellcheck
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
# A line that is exactly a conflict marker ("=======" alone is also a Markdown heading
# underline, so only the opening and closing markers count).
if git grep -n -I -E '^(<{7}|>{7})( |$)' -- . ; then
    echo "unresolved merge conflict markers in the files above" >&2
    exit 1
fi
shellcheck scripts/*.sh .ci/run
echo "formatting: ok"
