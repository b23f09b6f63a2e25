#!/bin/sh
# Checks that an object file of a vector form defines, outside itself, only
# its entry points: a function it shared by name with files compiled for
# other instruction sets could leave the program a copy that a processor
# without that instruction set cannot run.
# Usage: check_form_symbols.sh clean|refused ENTRY_REGEX OBJECT...
#   clean:   passes when every external symbol matches ENTRY_REGEX
#   refused: passes when one does not (the check's own case)
set -u
. "$(dirname "$0")/../support/check_outcome.sh"
expected=$1 entries=$2
shift 2
symbols=$(nm -C --defined-only --extern-only "$@") || { echo "nm failed on: $*"; exit 2; }
if [ -z "$symbols" ]; then
  echo "no external symbols at all in: $*"
  exit 2
fi
others=$(printf '%s\n' "$symbols" | sed 's/^[0-9a-fA-F]* [A-Za-z] //' | grep -Ev "^($entries)\(")
finish_check "$expected" "$others" "defined outside the file beside its entry points" \
  "a symbol beside the entry points in: $*"
