#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the newest entry of the Debian changelog is not the release CMake builds: the
# version and the release date must be the same in both.
#   changelog-matches-version.sh CHANGELOG VERSION DATE(YYYY-MM-DD)
set -euo pipefail
changelog=$1
version=$2
date=$3

entry_version=$(sed -n '1s/^[a-z0-9.+-]* (\([^)]*\)).*/\1/p' "$changelog")
entry_date=$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n1)
entry_day=$(date -u -d "$entry_date" +%Y-%m-%d)
status=0
if [ "$entry_version" != "$version" ]; then
    echo "$changelog: newest entry is $entry_version, the build is $version" >&2
    status=1
fi
if [ "$entry_day" != "$date" ]; then
    echo "$changelog: newest entry is dated $entry_day, the release date is $date" >&2
    status=1
fi
exit $status
