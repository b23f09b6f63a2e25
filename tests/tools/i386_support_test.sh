#!/usr/bin/env bash
# tools/i386-support from outside: its probe is a valid i386 program, and its
# answer agrees with what starting that program directly does here.
#
#   i386_support_test.sh TOOLS_FOLDER
set -uo pipefail
tools=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wavebox-i386-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$tools/i386-support" --probe "$work/probe" || fail "--probe failed"
[ "$(wc -c <"$work/probe")" -eq 93 ] || fail "the probe is not 93 bytes"
# ELF, 32-bit, little-endian; an executable for the 386.
[ "$(od -An -tx1 -N5 "$work/probe" | tr -d ' ')" = 7f454c4601 ] || fail "no 32-bit ELF header"
[ "$(od -An -tx1 -j16 -N4 "$work/probe" | tr -d ' ')" = 02000300 ] || fail "not an i386 executable"

# Whatever the kernel says, qemu-i386 runs the probe to its exit status 0.
chmod +x "$work/probe"
if command -v qemu-i386 >/dev/null; then
  qemu-i386 "$work/probe" || fail "qemu-i386 does not run the probe to status 0"
else
  echo "skipped: the probe under qemu-i386 (package qemu-user is not installed)"
fi

answer=$("$tools/i386-support")
why=$("$tools/i386-support" --why)
[ -n "$why" ] && [ "$(printf '%s\n' "$why" | wc -l)" -eq 1 ] || fail "--why is not one line: $why"
cp /bin/true "$work/control"
if ! "$work/control"; then
  echo "skipped: the answer against a direct start ($work allows no programs to run)"
elif "$work/probe" 2>/dev/null; then
  case $answer in
    native | emulated) ;;
    *) fail "the probe starts here, but the answer is '$answer'" ;;
  esac
else
  [ "$answer" = none ] || fail "the probe does not start here, but the answer is '$answer'"
fi
echo "answer here: $answer ($why)"

"$tools/i386-support" --probe 2>/dev/null
[ $? -eq 2 ] || fail "a missing file name is not a usage error"
"$tools/i386-support" extra 2>/dev/null
[ $? -eq 2 ] || fail "an unknown argument is not a usage error"

[ "$failures" -eq 0 ]
