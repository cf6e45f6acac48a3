#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ file is not formatted as .clang-format says, when any tracked file still
# holds the markers of an unresolved merge conflict, when a source file or script does not
# name its licence (SPDX line), or when shellcheck finds a fault in the shell scripts.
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
# Every source file, build file and script says its licence in its first lines.
unlicensed=$(git ls-files '*.cpp' '*.h' '*.cpp.in' '*.cmake' '*.sh' '*.py' '*CMakeLists.txt' \
              .ci/run packaging/debian/postinst packaging/debian/postrm |
          while read -r file; do
              grep -q 'SPDX-License-Identifier: MIT' <<<"$(head -n 3 "$file")" || echo "$file"
          done)
if [ -n "$unlicensed" ]; then
    echo "no SPDX-License-Identifier line in the first lines of:" >&2
    echo "$unlicensed" >&2
    exit 1
fi
shellcheck scripts/*.sh .ci/run
echo "formatting: ok"
