#!/bin/sh
# SPDX-License-Identifier: MIT
# refused-command-line.sh GUI EXPECTED ARGS...: the window started with ARGS, without a display
# (the caller's environment has none), exits with code 2, the reason EXPECTED and the usage on
# its error output, and nothing on its standard output.
set -u
gui=$1
expected=$2
shift 2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$gui" "$@" >"$out" 2>"$err"
code=$?
status=0
if [ "$code" -ne 2 ]; then
    echo "exit code $code, expected 2" >&2
    status=1
fi
if ! grep -qF -- "$expected" "$err"; then
    echo "the error output does not say: $expected" >&2
    status=1
fi
if ! grep -q '^Usage: norvane-gui' "$err"; then
    echo "the error output holds no usage" >&2
    status=1
fi
if [ -s "$out" ]; then
    echo "unexpected standard output:" >&2
    cat "$out" >&2
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "--- error output:" >&2
    cat "$err" >&2
fi
exit "$status"
