#!/usr/bin/env bash
# tools/wine's choice of loader, with stand-ins for `wine` and wine's 64-bit
# loader that print what they were given: a 32-bit program always goes
# through `wine`; anything else through `wine` only where 32-bit programs run
# natively, else through the 64-bit loader, with WINELOADER naming it.
#
#   wine_loader_test.sh TOOLS_FOLDER
set -uo pipefail
tools=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wavebox-wine-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

mkdir "$work/bin"
for name in wine wine64; do
  printf '#!/bin/sh\necho "%s $* loader=${WINELOADER:-}"\n' "$name" >"$work/bin/$name"
  chmod +x "$work/bin/$name"
done

# The least of a PE image that tells its machine: the MZ header pointing at
# offset 64, the PE signature there, and the machine field after it.
pe_image() {
  {
    printf 'MZ'
    head -c 58 /dev/zero
    printf '\100\000\000\000PE\000\000'
    printf "$2"
  } >"$1"
}
pe_image "$work/x86.exe" '\114\001'
pe_image "$work/x64.exe" '\144\206'
printf 'not a program\n' >"$work/notes.txt"

wine64="$work/bin/wine64"
# support   program          what must start
rows="
native    x86.exe          wine
emulated  x86.exe          wine
none      x86.exe          wine
native    x64.exe          wine
emulated  x64.exe          wine64+
none      x64.exe          wine64+
native    cmd              wine
none      cmd              wine64+
none      notes.txt        wine64+
"
while read -r support program expected; do
  [ -n "$support" ] || continue
  case $program in *.*) path="$work/$program" ;; *) path=$program ;; esac
  got=$(cd "$work" && PATH="$work/bin:$PATH" WAVEBOX_I386=$support WINELOADER= \
    "$tools/wine" "$path" /c exit)
  case $expected in
    wine) want="wine $path /c exit loader=" ;;
    wine64+) want="wine64 $path /c exit loader=$wine64" ;;
  esac
  if [ "$got" != "$want" ]; then
    echo "FAIL: $program where 32-bit support is $support: got '$got', want '$want'" >&2
    failures=$((failures + 1))
  fi
done <<<"$rows"

[ "$failures" -eq 0 ]
