#!/usr/bin/env bash
# tools/wine-test runs a test program once more only after wine's crash at
# exit (every test passed, the status failed) or when wine did not start it
# (it failed without printing a line of its own), says so, and passes every
# other outcome on as it came. tools/wine is replaced by a stand-in that runs
# the program itself.
#
#   wine_test_repeat_test.sh TOOLS_FOLDER
set -uo pipefail
tools=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wavebox-wine-test-repeat.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

cp "$tools/wine-test" "$work/wine-test"
printf '#!/bin/sh\nexec "$@"\n' >"$work/wine"
chmod +x "$work/wine" "$work/wine-test"

# A test program whose first run prints $1 and ends with status $2, and
# whose later runs pass.
program() {
  cat >"$work/program" <<PROGRAM
#!/bin/sh
if [ -e "$work/ran" ]; then echo "[  PASSED  ] 1 test."; exit 0; fi
touch "$work/ran"
printf '%b' '$1'
exit $2
PROGRAM
  chmod +x "$work/program"
  rm -f "$work/ran"
}

# what the first run prints | its status | the status expected | repeated?
while IFS='|' read -r what output status expected repeated; do
  program "$output" "$status"
  result=$("$work/wine-test" "$work/program")
  got=$?
  said=no
  grep -q '^tools/wine-test: repeat 1 of 1: program ' <<<"$result" && said=yes
  if [ "$got" -ne "$expected" ] || [ "$said" != "$repeated" ]; then
    echo "FAIL $what: status $got (expected $expected), repeat said: $said (expected $repeated)"
    echo "$result"
    failures=$((failures + 1))
  fi
done <<'ROWS'
passed, then crashed at its exit|[  PASSED  ] 1 test.\n|3|0|yes
passed|[  PASSED  ] 1 test.\n|0|0|no
a test failed|[  FAILED  ] 1 test\n[  PASSED  ] 0 tests.\n|1|1|no
crashed before its summary|[ RUN      ] A.B\n|5|5|no
never started|wine: could not load the program\n|1|0|yes
started, then crashed at once|Running main() from gtest_main.cc\n|3|3|no
ROWS

exit $((failures > 0))
