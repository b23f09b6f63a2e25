#!/bin/sh
# Checks that C++ sources speak no POSIX: no errno or its values, no signal or
# its codes, no file descriptor, and not the platform table nor a backend's
# own declarations: the layers above call platform.h's functions. Only
# the platform layer reaches the system; the layers above use its handles,
# error kinds, events and fault records. (Their POSIX headers are refused by
# clang-tidy's portability-restrict-system-includes, set in each folder's
# .clang-tidy.)
# Usage: check_no_posix.sh clean|refused DIR...
#   clean:   passes when no source under the folders names any of these
#   refused: passes when some source does (the check's own cases)
set -u
. "$(dirname "$0")/../support/check_outcome.sh"
expected=$1
shift

# The error numbers are the ones this system's <errno.h> defines, so that
# names such as EOF, EXIT_FAILURE or EVEX are not taken for them.
errno_names=$(printf '#include <errno.h>\n' | ${CPP:-cpp} -dM 2>/dev/null |
  sed -n 's/^#define \(E[A-Z0-9]*\) .*/\1/p' | paste -sd'|' -)
if [ -z "$errno_names" ]; then
  echo "cannot read the error numbers from <errno.h> (set CPP to a C preprocessor)"
  exit 2
fi
errors='\berrno\b|\b('"$errno_names"')\b'
signals='\bSIG[A-Z0-9]+\b|\b(SEGV|BUS|ILL|FPE|TRAP|SI|SA)_[A-Z0-9]+\b'
signals="$signals"'|\b(sigaction|sigsetjmp|siglongjmp|sigwait|pthread_sigmask|raise|kill)\b'
descriptors='\b(STDIN|STDOUT|STDERR)_FILENO\b|\bfds?\b|\b(O|F|LOCK|SEEK|POLL)_[A-Z0-9]+\b'
descriptors="$descriptors"'|::(open|read|write|close|lseek|dup2?|pipe|fcntl|ftruncate|flock|poll)\('
backend='platform/([a-z_]*_linux|backend|platform_table)\.h|\b(live|default)_table\(\)'

# A check over no sources would pass for nothing.
if [ -z "$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) | head -n 1)" ]; then
  echo "no C++ sources under: $*"
  exit 2
fi

found=$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) \
  -exec grep -nHE "$errors|$signals|$descriptors|$backend" {} +)
finish_check "$expected" "$found" "POSIX names where only the platform layer may have them" \
  "a POSIX name to be found under: $*"
