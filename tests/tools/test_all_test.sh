#!/usr/bin/env bash
# tools/test-all, the loop of `make test`: it runs every part in order, one
# line each, stops at a failing part with its status, and reports a part
# that was skipped, or ran without a piece, as such in its line and the
# summary, never as passed, and a test that tools/wine-test ran again as
# flaky. make and tools/i386-support are replaced by stand-ins that say what
# each part does.
#
#   test_all_test.sh TOOLS_FOLDER
set -uo pipefail
tools=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wavebox-test-all.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

mkdir "$work/tools"
cp "$tools/test-all" "$work/tools/test-all"
# The stand-in for make: records each part, fails the one FAIL_PART names
# with status 3, prints deb-test's line where DEB_SKIP gives a reason, and
# leaves CTest's log of a Windows part's run, where the tests REPEATED_X64
# or REPEATED_X86 names were run again by tools/wine-test and one other was
# not.
cat >"$work/make" <<'MAKE'
#!/bin/bash
echo "$1" >>"$PARTS"
[ "$1" != "${FAIL_PART:-}" ] || exit 3
if [ "$1" = check-deb ] && [ -n "${DEB_SKIP:-}" ]; then
  echo "deb-test: install and removal SKIPPED: $DEB_SKIP"
fi
case $1 in
  check-windows-x64) folder=build-windows-x64 repeated=${REPEATED_X64:-} ;;
  check-windows-x86) folder=build-windows-x86 repeated=${REPEATED_X86:-} ;;
  *) exit 0 ;;
esac
mkdir -p "$folder/Testing/Temporary"
{
  echo "Start testing: Jan 01 00:00 UTC"
  number=0
  for test in Steady/0 $repeated; do
    number=$((number + 1))
    echo "$number/9 Testing: $test"
    echo "$number/9 Test: $test"
    echo "Output:"
    echo "----------------------------------------------------------"
    echo "[  PASSED  ] 3 tests."
    [ "$test" = Steady/0 ] ||
      echo "tools/wine-test: repeat 1 of 1: $test passed every test but ended with status 3"
    echo "[  PASSED  ] 3 tests."
    echo "<end of output>"
    echo "Test Passed."
  done
} >"$folder/Testing/Temporary/LastTest.log"
MAKE
cat >"$work/tools/i386-support" <<'SUPPORT'
#!/bin/sh
if [ "${1:-}" = --why ]; then echo "the kernel says no"; else echo "$I386"; fi
SUPPORT
chmod +x "$work/make" "$work/tools/test-all" "$work/tools/i386-support"

all="check check-windows-x64 check-windows-x86 check-arm check-sanitized static-checks"
all="$all tidy-windows tidy-arm fuzz-short plain-build check-hardening check-web check-deb"
advice="to run it under qemu instead: sudo tools/i386-emulation on (and off afterwards)"
no_chromium="no Chromium at $work/none (Debian's chromium package)"
no_firefox="no Firefox at $work/none (Debian's firefox-esr package)"

# The lines expected: "make PART: passed in N s" for each part in turn but
# those the row's lines ($1, ";;" between them) give, up to a part that
# failed, then the summary ($2).
expected_lines() {
  local part line
  for part in $all; do
    line=$(grep "^make ${part}[:,]" <<<"${1//;;/$'\n'}")
    echo "${line:-make $part: passed in N s}"
    [[ $line != *FAILED* ]] || break
  done
  echo "$2"
}

# what | environment | status | parts run | its own lines | the summary
while IFS='|' read -r what env status parts lines summary; do
  [ "$parts" = all ] && parts=$all
  rm -f "$work/parts"
  # shellcheck disable=SC2086 # the row's words, one variable setting each
  output=$(cd / && env PARTS="$work/parts" MAKE="$work/make" CHROMIUM=/bin/sh FIREFOX=/bin/sh I386=native \
    $env "$work/tools/test-all" 2>&1)
  got=$?
  said=$(grep '^make ' <<<"$output" | sed 's/ [0-9][0-9]* s\b/ N s/g')
  want=$(expected_lines "$lines" "$summary")
  ran=$(tr '\n' ' ' <"$work/parts" 2>/dev/null | sed 's/ $//')
  if [ "$got" -ne "$status" ] || [ "$ran" != "$parts" ] || [ "$said" != "$want" ]; then
    echo "FAIL $what: status $got (expected $status)"
    echo "  parts run: $ran"
    echo "  expected:  $parts"
    diff <(echo "$want") <(echo "$said") | sed 's/^/  /'
    failures=$((failures + 1))
  fi
done <<ROWS
every part passes||0|all||make test: every part passed
no 32-bit programs: built, not run|I386=none|0|check check-windows-x64 windows-x86 ${all#check check-windows-x64 check-windows-x86 }|make check-windows-x86: SKIPPED, built in N s but not run: the kernel says no; $advice|make test: every part passed but the skipped: check-windows-x86
32-bit programs emulated|I386=emulated|0|all|make check-windows-x86: passed (its brief set, under emulation) in N s|make test: every part passed; run as a brief set under emulation: check-windows-x86
no Chromium|CHROMIUM=$work/none|0|all|make check-web: passed without the page in Chromium (SKIPPED: $no_chromium) in N s|make test: every part passed; the page was not tested in a browser ($no_chromium)
no Firefox|FIREFOX=$work/none|0|all|make check-web: passed without the page in Firefox (SKIPPED: $no_firefox) in N s|make test: every part passed; the page was not tested in a browser ($no_firefox)
no browser at all|CHROMIUM=$work/none FIREFOX=$work/none|0|all|make check-web: passed without the page in Chromium and Firefox (SKIPPED: $no_chromium; $no_firefox) in N s|make test: every part passed; the page was not tested in a browser ($no_chromium; $no_firefox)
the package not installed|DEB_SKIP=not-root|0|all|make check-deb: passed without its install and removal (SKIPPED: not-root) in N s|make test: every part passed; the Debian package was not installed (not-root)
all three at once|I386=none CHROMIUM=$work/none DEB_SKIP=not-root|0|check check-windows-x64 windows-x86 ${all#check check-windows-x64 check-windows-x86 }|make check-windows-x86: SKIPPED, built in N s but not run: the kernel says no; $advice;;make check-web: passed without the page in Chromium (SKIPPED: $no_chromium) in N s;;make check-deb: passed without its install and removal (SKIPPED: not-root) in N s|make test: every part passed but the skipped: check-windows-x86; the page was not tested in a browser ($no_chromium); the Debian package was not installed (not-root)
a failing part stops the run|FAIL_PART=check-arm|3|check check-windows-x64 check-windows-x86 check-arm|make check-arm: FAILED with status 3 after N s|make test: FAILED in make check-arm
the first part fails|FAIL_PART=check|3|check|make check: FAILED with status 3 after N s|make test: FAILED in make check
a 64-bit test run again|REPEATED_X64=numbers_tests|0|all|make check-windows-x64: passed, FLAKY: passed only when run again: numbers_tests in N s|make test: every part passed; FLAKY, passed only when run again: numbers_tests (check-windows-x64)
tests of both run again|REPEATED_X64=sim_tests/1 REPEATED_X86=brief/sim_tests|0|all|make check-windows-x64: passed, FLAKY: passed only when run again: sim_tests/1 in N s;;make check-windows-x86: passed, FLAKY: passed only when run again: brief/sim_tests in N s|make test: every part passed; FLAKY, passed only when run again: sim_tests/1 (check-windows-x64) brief/sim_tests (check-windows-x86)
emulated and run again|I386=emulated REPEATED_X86=brief/numbers_tests|0|all|make check-windows-x86: passed (its brief set, under emulation), FLAKY: passed only when run again: brief/numbers_tests in N s|make test: every part passed; run as a brief set under emulation: check-windows-x86; FLAKY, passed only when run again: brief/numbers_tests (check-windows-x86)
ROWS

exit $((failures > 0))
