# The end of a check that looks for something, sourced by the check scripts.
#   clean:   passes when nothing was found, else shows what was
#   refused: passes when something was found (the check's own cases)
# Usage: finish_check clean|refused FOUND WHAT_WAS_FOUND WHAT_WAS_EXPECTED
finish_check() {
  case $1 in
    clean)
      [ -z "$2" ] && exit 0
      echo "$3:"
      echo "$2"
      exit 1 ;;
    refused)
      [ -n "$2" ] && exit 0
      echo "expected $4"
      exit 1 ;;
  esac
  echo "unknown outcome: $1"
  exit 2
}
