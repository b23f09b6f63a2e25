#!/bin/sh
# Checks that the units of a folder include each other one way only: no unit
# reaches itself through the headers of the same folder. A unit is a .cpp
# and its .h; an edge is an include of "<folder>/<unit>.h".
# Usage: check_no_cycles.sh clean|refused DIR [PREFIX]
#   clean:   passes when the folder has no cycle
#   refused: passes when it has one (the check's own case)
#   PREFIX:  how includes name the folder (sim/numerics); its name by default
set -u
. "$(dirname "$0")/../support/check_outcome.sh"
expected=$1 dir=$2
folder=${3:-$(basename "$dir")}

if [ -z "$(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | head -n 1)" ]; then
  echo "no C++ sources in: $dir"
  exit 2
fi

# One "includer included" pair per include of a unit of the same folder.
edges=$(for file in "$dir"/*.cpp "$dir"/*.h; do
  [ -f "$file" ] || continue
  unit=$(basename "$file" | sed 's/\.[^.]*$//')
  sed -n "s|^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$folder/\([a-z0-9_]*\)\.h\".*|\1|p" \
    "$file" | while read -r header; do
    [ "$header" = "$unit" ] || echo "$unit $header"
  done
done)

loop=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null)
finish_check "$expected" "$loop" "units of $folder that include each other" \
  "a cycle to be found in: $dir"
