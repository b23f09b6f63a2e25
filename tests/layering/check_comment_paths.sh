#!/bin/sh
# Checks that every source path a comment names is a file or folder of the
# tree, so that a comment cannot go on pointing at a file that was renamed or
# split. A name with a folder (`sim/driver/driver.h`, `tools/wine-test`,
# `numerics/time_step.cpp`, `../support/check_outcome.sh`) must lie under ROOT, under the
# commenting file's own folder, or at the end of a path of the tree; one
# without a suffix may also name a unit (`runtime/environment` for its .h or
# .cpp). A bare file name with a source suffix (`diagnostic_codes.h`) must be
# the name of some file of the tree.
# Only names whose first folder is a folder of the tree are taken for its
# paths, so `sys/stat.h`, `/dev/stdout` and web addresses are no concern;
# names in angle brackets are system headers, and the few bare names of the
# system's own files that comments use are listed in `outside` below.
# Usage: check_comment_paths.sh clean|refused ROOT DIR...
#   clean:   passes when every path named in a comment under the folders exists
#   refused: passes when some path does not (the check's own cases)
set -u
. "$(dirname "$0")/../support/check_outcome.sh"
expected=$1 root=${2%/}
shift 2

# The sources with comments: C-like ones (// and /* */) and those whose
# comments begin with # (shell, CMake, Python, and scripts without a suffix
# that start with #!). The fuzzers' inputs are data, not sources, and the
# packages npm installs for the page's tests are other projects' code.
sources() {
  find "$@" -name node_modules -prune -o -type f ! -path '*/fuzz/corpus/*' -print |
    while read -r file; do
      case ${file##*/} in
        *.cpp | *.h | *.c | *.js | *.mjs | *.css | *.sh | *.cmake | *.py | CMakeLists.txt)
          echo "$file" ;;
        *.*) ;;
        *) [ "$(head -c 2 "$file")" = '#!' ] && echo "$file" ;;
      esac
    done
}

files=$(sources "$@")
if [ -z "$files" ]; then
  echo "no sources under: $*"
  exit 2
fi

# Every file and folder of the tree as a path below ROOT ("d " before a
# folder), without git's folder and the build folders kept inside the tree.
tree=$(mktemp) || exit 2
trap 'rm -f "$tree"' EXIT
(cd "$root" && find . \( -name .git -o -name build -o -name 'build-*' -o -name node_modules \) -prune -o \
  \( -type d -printf 'd %P\n' \) -o -printf 'f %P\n') >"$tree"

# FILE LINE NAME for every path-like name in a comment.
named_paths() {
  printf '%s\n' "$files" | while read -r file; do
    awk -v file="${file#"$root"/}" '
      FNR == 1 {
        hash = file ~ /\.(sh|cmake|py)$/ || file ~ /(^|\/)CMakeLists\.txt$/ || file !~ /\./
        in_block = 0
      }
      {
        line = $0
        gsub(/\047([^\047\\]|\\.)\047/, "\047\047", line)  # character literals
        gsub(/"([^"\\]|\\.)*"/, "\"\"", line)               # string literals
        text = ""
        if (hash) {
          if (match(line, /(^|[ \t])#/)) text = substr(line, RSTART)
        } else {
          while (line != "") {
            if (in_block) {
              end = index(line, "*/")
              if (end == 0) { text = text " " line; line = "" }
              else { text = text " " substr(line, 1, end - 1); line = substr(line, end + 2); in_block = 0 }
            } else {
              slash = index(line, "//"); opening = index(line, "/*")
              if (slash && (!opening || slash < opening)) { text = text " " substr(line, slash + 2); line = "" }
              else if (opening) { line = substr(line, opening + 2); in_block = 1 }
              else line = ""
            }
          }
        }
        # A name starts after a character that cannot be part of a path, a
        # system header, a variable or an address.
        while (match(text, /(^|[^A-Za-z0-9_.\/<$~@%:-])(\.\.?|[A-Za-z0-9_.-]*[A-Za-z0-9_])(\/[A-Za-z0-9_.*-]+)*\/?/)) {
          name = substr(text, RSTART, RLENGTH)
          text = substr(text, RSTART + RLENGTH)
          sub(/^[^A-Za-z0-9_.-]/, "", name)
          sub(/[.\/]+$/, "", name)
          if (text ~ /^>/ || name ~ /[*]/) continue
          # A source by its suffix, or a folder, a unit or a script without one;
          # a bare suffix (".h") is no name.
          if (name ~ /^\.[A-Za-z]/) continue
          leaf = name; sub(/.*\//, "", leaf)
          source = leaf ~ /\.(cpp|h|c|js|mjs|css|html|sh|cmake|py|md|json)$/
          if (source || (name ~ /\// && leaf !~ /\./)) print file, FNR, name
        }
      }' "$file"
  done
}

# The system's headers that comments name without angle brackets.
outside="immintrin.h x86intrin.h arm_neon.h wasm_simd128.h unistd.h errno.h fcntl.h signal.h
  windows.h winternl.h dbghelp.h imagehlp.h"

found=$(named_paths | awk -v outside="$outside" '
  function normal(path,    parts, count, kept, i, out) {
    count = split(path, parts, "/"); kept = 0
    for (i = 1; i <= count; ++i) {
      if (parts[i] == "." || parts[i] == "") continue
      if (parts[i] == "..") { if (kept > 0) --kept; continue }
      out[++kept] = parts[i]
    }
    path = ""
    for (i = 1; i <= kept; ++i) path = path (i > 1 ? "/" : "") out[i]
    return path
  }
  function present(path,    p) {
    if (path in entry) return 1
    for (p in entry) if (length(p) > length(path) && substr(p, length(p) - length(path)) == "/" path) return 1
    return 0
  }
  function known(name, file,    folder, first, suffixes, i) {
    if (name !~ /\//) return (name in outside_name) || (name in base)
    first = name; sub(/\/.*/, "", first)
    if (first != "." && first != ".." && !(first in folder_name)) return 1  # not a path of the tree
    folder = file; if (!sub(/\/[^\/]*$/, "", folder)) folder = "."
    split(" .h .cpp", suffixes, " ")
    for (i = 0; i <= 2; ++i) {
      if (i > 0 && name ~ /\.[a-z]+$/) break
      if (normal(name suffixes[i]) in entry || normal(folder "/" name suffixes[i]) in entry) return 1
      if (name !~ /^\.\.?\// && present(name suffixes[i])) return 1
    }
    return 0
  }
  BEGIN {
    count = split(outside, names, /[ \n]+/)
    for (i = 1; i <= count; ++i) outside_name[names[i]] = 1
  }
  FNR == NR {  # the tree
    path = substr($0, 3)
    if (path == "") next
    entry[path] = 1
    leaf = path; sub(/.*\//, "", leaf)
    if (substr($0, 1, 1) == "d") folder_name[leaf] = 1; else base[leaf] = 1
    next
  }
  !known($3, $1) { print $1 ":" $2 ": " $3 }' "$tree" -)
finish_check "$expected" "$found" "comments that name a path the tree does not have" \
  "a comment's path to be missing under: $*"
