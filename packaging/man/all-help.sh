#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints what help2man reads to write a manual page: the program's --help, then the --help of
# every subcommand, nested ones included, each under a heading of its own. --version passes
# through. Usage: all-help.sh PROGRAM --help|--version
set -euo pipefail
program=$1
shift
if [ "${1:-}" != "--help" ]; then
    exec "$program" "$@"
fi

# The names listed under "Subcommands:" of a help text.
subcommands_of() {
    awk '/^Subcommands:$/ { inside = 1; next }
         /^$/ { inside = 0 }
         inside && /^  [a-z]/ { print $1 }'
}

# The help text without the footer, which every subcommand repeats after the last blank line
# that follows its options.
top=$("$program" --help)
footer=$(printf '%s\n' "$top" | awk 'BEGIN { RS = ""; } { last = $0 } END { print last }')
without_footer() {
    local text
    text=$(cat)
    printf '%s\n' "${text%"$footer"}" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

printf '%s\n' "$top" | without_footer
walk() {
    local sub help
    for sub in $(printf '%s\n' "$2" | subcommands_of); do
        help=$("$program" $1 "$sub" --help | without_footer)
        printf '\nCommand %s:\n' "${1:+$1 }$sub"
        printf '%s\n' "$help" | sed -e '1s/^/  /' -e '/^[A-Z][a-z]*:$/s/:$/ of '"${1:+$1 }$sub"':/'
        walk "${1:+$1 }$sub" "$help"
    done
}
walk "" "$top"
printf '\n%s\n' "$footer"
