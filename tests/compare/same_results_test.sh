#!/usr/bin/env bash
# Other builds against this Linux one: whole runs (standard output, standard
# error, exit status and Result.txt, byte for byte) for the levels of the
# result-file tests and a few hundred random levels, then the initial-grid
# digests for 10^5 random levels.
#
#   same_results_test.sh LINUX_WAVEBOX LINUX_GRID_DIGEST BUILD...
#
# A Windows BUILD folder holds wavebox.exe and tests/compare/grid_digest.exe,
# run under wine; an ARM one wavebox and tests/compare/grid_digest, run
# under qemu-aarch64.
# RUN_LEVELS and DIGEST_LEVELS change how many random levels each part takes,
# JOBS how many levels run at once (2). LEVELS, a list of levels, replaces
# the whole runs' levels (the digests take them and DIGEST_LEVELS random ones).
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 LINUX_WAVEBOX LINUX_GRID_DIGEST BUILD..." >&2
  exit 2
fi
# wine through the loader this machine can run (tools/wine).
wine=$(realpath "$(dirname "$0")/../../tools/wine")
linux_wavebox=$(realpath "$1")
linux_digest=$(realpath "$2")
shift 2
other_builds=()
for build in "$@"; do other_builds+=("$(realpath "$build")"); done
set -- "${other_builds[@]}"
run_levels=${RUN_LEVELS:-300}
digest_levels=${DIGEST_LEVELS:-100000}

# How each build's programs run: a Windows build's under wine, an ARM
# build's under qemu. Sets `runner` (the words before the program) and
# `suffix` (of its file names).
runner_of() {
  if [ -e "$1/wavebox.exe" ]; then
    export WINEDEBUG=-all
    command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 1; }
    runner=("$wine")
    suffix=.exe
  else
    runner=("$(command -v qemu-aarch64)" -L /usr/aarch64-linux-gnu) ||
      { echo "qemu-aarch64 is not installed" >&2; exit 1; }
    suffix=
  fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/wavebox-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The levels of the result-file tests, both signs, the four levels whose grid
# the C library's sine once got wrong on Windows, the ends of the range, and
# random levels from a fixed seed; or those of LEVELS alone.
if [ -n "${LEVELS:-}" ]; then
  # shellcheck disable=SC2086 # one level a word
  printf '%s\n' $LEVELS >"$work/run-levels"
else
  {
    printf '%s\n' 0 1 2 7 123456 -1 -2 -7 -123456 \
      1759979401 -1871356777 2081895576 754658654 2147483647 -2147483647 -2147483648
    "$linux_digest" --levels 20240612 "$run_levels"
  } >"$work/run-levels"
fi

# One run in an empty folder: standard output, standard error, the exit
# status and Result.txt (or a note that there was none) in folder $2.
run_one() {
  local level=$1 out=$2
  shift 2
  mkdir -p "$out"
  (cd "$out" && printf '%s\n1\n' "$level" | "$@" >stdout 2>stderr; echo $? >status)
  [ -e "$out/Result.txt" ] || echo "no Result.txt" >"$out/no-result"
}

# Whether the runs in folders $1 and $2 left the same outputs.
same_run() {
  local part
  for part in stdout stderr status Result.txt no-result; do
    if [ -e "$1/$part" ] || [ -e "$2/$part" ]; then
      cmp -s "$1/$part" "$2/$part" || return 1
    fi
  done
}

failures=0
report() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Every level of file $1 in its own folders under $2; prints how many
# differences it met.
compare_runs() {
  local level build part
  failures=0
  while read -r level; do
    rm -rf "$2/linux"
    run_one "$level" "$2/linux" "$linux_wavebox"
    for build in "${other_builds[@]}"; do
      runner_of "$build"
      rm -rf "$2/other"
      run_one "$level" "$2/other" "${runner[@]}" "$build/wavebox$suffix"
      # wavebox's first act is its prompt: a run that printed nothing was
      # never started (wine, now and then, fails to start a program). Such a
      # run is made once more, and said so; a second one like it counts.
      if [ ! -s "$2/other/stdout" ]; then
        echo "note: level $level: $build/wavebox$suffix printed nothing, status" \
          "$(cat "$2/other/status"); its emulator never started it: run again" >&2
        rm -rf "$2/other"
        run_one "$level" "$2/other" "${runner[@]}" "$build/wavebox$suffix"
      fi
      # A whole run that ended otherwise than its twin (seen once in a few
      # hundred thousand runs on a loaded machine, on either side, not yet
      # explained) is made again on both sides, and said so with both
      # statuses; a second difference counts.
      if ! same_run "$2/linux" "$2/other"; then
        echo "note: level $level: $build/wavebox$suffix ended with status" \
          "$(cat "$2/other/status") ($(wc -c <"$2/other/stdout") bytes out)," \
          "Linux with $(cat "$2/linux/status") ($(wc -c <"$2/linux/stdout") bytes out):" \
          "both run again" >&2
        rm -rf "$2/linux" "$2/other"
        run_one "$level" "$2/linux" "$linux_wavebox"
        run_one "$level" "$2/other" "${runner[@]}" "$build/wavebox$suffix"
      fi
      for part in stdout stderr status Result.txt no-result; do
        if [ -e "$2/linux/$part" ] || [ -e "$2/other/$part" ]; then
          cmp -s "$2/linux/$part" "$2/other/$part" ||
            report "level $level: $part of $build/wavebox$suffix differs from Linux"
        fi
      done
    done
  done <"$1"
  echo "$failures"
}

# The runs share out among JOBS workers (an emulator's start is mostly
# waiting).
jobs=${JOBS:-2}
split -n "l/$jobs" -d "$work/run-levels" "$work/share-"
for share in "$work"/share-*; do
  mkdir "$share.d"
  compare_runs "$share" "$share.d" >"$share.failures" &
done
wait
for share in "$work"/share-*[0-9]; do
  failures=$((failures + $(cat "$share.failures")))
done
echo "whole runs: $(wc -l <"$work/run-levels") levels, each Linux run against $# other build(s)"

# The digests: one process per build for every level.
{
  cat "$work/run-levels"
  "$linux_digest" --levels 20240613 "$digest_levels"
} >"$work/digest-levels"
expected_lines=$(wc -l <"$work/digest-levels")
"$linux_digest" <"$work/digest-levels" >"$work/linux-digests" ||
  report "the Linux grid_digest failed"
[ "$(wc -l <"$work/linux-digests")" -eq "$expected_lines" ] ||
  report "the Linux grid_digest printed $(wc -l <"$work/linux-digests") lines for $expected_lines levels"
for build in "$@"; do
  runner_of "$build"
  "${runner[@]}" "$build/tests/compare/grid_digest$suffix" <"$work/digest-levels" \
    >"$work/other-digests" || report "$build/tests/compare/grid_digest$suffix failed"
  if ! cmp -s "$work/linux-digests" "$work/other-digests"; then
    report "initial grids of $build differ from Linux; first differences:"
    diff "$work/linux-digests" "$work/other-digests" | head -n 10 >&2
  fi
done
echo "initial grids: $expected_lines levels, each against $# other build(s)"

if [ "$failures" -ne 0 ]; then
  echo "$failures difference(s)" >&2
  exit 1
fi
echo "every other build agrees with Linux"
