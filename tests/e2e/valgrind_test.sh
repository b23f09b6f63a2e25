#!/bin/sh
# A whole run of level 1 under memcheck: no error, no leak.
set -eu
wavebox=$1
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
printf '1\n1\n' | valgrind --quiet --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect,possible --suppressions="$here/valgrind.supp" \
  "$wavebox" >/dev/null
test "$(wc -c < Result.txt)" -eq 4961
