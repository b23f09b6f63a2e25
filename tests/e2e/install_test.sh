#!/bin/sh
# Installs wavebox into a fresh prefix, runs the installed program, and
# renders the installed manual page with every warning on.
set -eu
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/wavebox"
test -f "$prefix/share/man/man1/wavebox.1"

cd "$prefix"
printf '1\n1\n' | "$prefix/bin/wavebox" >/dev/null
test "$(wc -c < Result.txt)" -eq 4961

page="$prefix/share/man/man1/wavebox.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >/dev/null
warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf 'manual page warnings:\n%s\n' "$warnings"
  exit 1
fi
