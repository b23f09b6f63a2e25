#!/bin/sh
# Checks that clang-tidy, with the .clang-tidy of a folder above the platform
# layer, refuses a source that includes a POSIX header.
# Usage: check_posix_header.sh CLANG_TIDY CONFIG_FOLDER SOURCE
# Exits 77 (skipped) when clang-tidy is not there.
set -u
tidy=$1 config_folder=$2 source=$3
if ! command -v "$tidy" >/dev/null 2>&1; then
  echo "skipped: clang-tidy is not installed ($tidy)"
  exit 77
fi
folder=$(mktemp -d) || exit 2
trap 'rm -rf "$folder"' EXIT
# The folder's own configuration, beside a copy of the source.
cp "$config_folder/.clang-tidy" "$folder/.clang-tidy" && cp "$source" "$folder/sample.cpp" || exit 2
output=$("$tidy" --quiet "$folder/sample.cpp" -- -std=c++20 2>&1)
if echo "$output" | grep -q "not allowed \[portability-restrict-system-includes\]"; then
  exit 0
fi
echo "expected clang-tidy to refuse the header of $source:"
echo "$output"
exit 1
