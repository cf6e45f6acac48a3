#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the manual page of PROGRAM misses a subcommand or an option that the program's
# --help lists, at any depth: each subcommand must appear with its usage line, and each of its
# options after that line.
#   manual-page-covers-help.sh PROGRAM PAGE
set -euo pipefail
program=$1
page=$2

# The page as a reader sees it: plain ASCII, one paragraph per line (no wrapping or
# hyphenation that could split an option name).
text=$(LC_ALL=C MANWIDTH=2000 MAN_KEEP_FORMATTING= man --no-hyphenation --no-justification \
    -l "$page" 2>/dev/null | col -b)
[ -n "$text" ] || { echo "$page: renders to nothing" >&2; exit 1; }

subcommands_of() {
    awk '/^Subcommands:$/ { inside = 1; next }
         /^$/ { inside = 0 }
         inside && /^  [a-z]/ { print $1 }'
}
# The option names a help text lists (lines that start with two blanks and a dash), short
# and long forms apart, without their value hints.
options_of() {
    awk '/^  -/ { print $1 }' | tr ',' '\n' | sed 's/[:=].*//'
}

failures=0
checked=0
fail() {
    echo "$page: $*" >&2
    failures=$((failures + 1))
}

# Checks the options of one help text in the page text that follows its usage line.
check() {
    local command=$1 help=$2 usage rest option
    usage=$(printf '%s\n' "$help" | sed -n 's/^[Uu]sage: //p' | head -n1)
    if [ -n "$usage" ] && ! grep -qF -- "$usage" <<<"$text"; then
        fail "no usage line '$usage' for '$command'"
        return
    fi
    # The command's own part of the page: from its usage line to the next command's usage
    # line or the sections after the commands. Fed as a here-string, not a pipe: awk stops
    # reading early, which would kill a writer still feeding it (SIGPIPE under pipefail).
    rest=$(awk -v u="$usage" '
        found && (/Usage: / || /^(EXAMPLES|FILES|SEE ALSO|AUTHOR|COPYRIGHT)$/) { exit }
        !found && index($0, u) { found = 1; next }
        found' <<<"$text")
    while read -r option; do
        [ -n "$option" ] || continue
        checked=$((checked + 1))
        grep -qF -- "$option" <<<"$rest" || fail "'$command' lacks option $option"
    done < <(printf '%s\n' "$help" | options_of)
}

walk() {
    local prefix=$1 help=$2 sub subhelp
    for sub in $(printf '%s\n' "$help" | subcommands_of); do
        # shellcheck disable=SC2086
        subhelp=$("$program" $prefix "$sub" --help)
        check "${prefix:+$prefix }$sub" "$subhelp"
        walk "${prefix:+$prefix }$sub" "$subhelp"
    done
}

top=$("$program" --help)
check "$(basename "$program")" "$top"
walk "" "$top"

if [ "$checked" -eq 0 ]; then
    fail "$(basename "$program") --help lists no option: nothing was checked"
fi
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "$page covers the $checked options of every command of $(basename "$program") --help"
