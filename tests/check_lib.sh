# The end-to-end scripts' way of checking: `check WHAT EXPECTED ACTUAL`
# counts a check, and on a mismatch counts a failure and shows both values
# as a diff. Sourced; the script reports $checks and $failures at its end.
failures=0
checks=0
check() {
  checks=$((checks + 1))
  if [ "$2" != "$3" ]; then
    failures=$((failures + 1))
    echo "FAIL: $1" >&2
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
  fi
}
