#!/usr/bin/env bash
# mkinstaller expand: results and errors as a user sees them.
#   expand_cli_e2e.sh MKINSTALLER
set -euo pipefail
mk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
hex() { printf "$(printf '%s' "$1" | sed 's/../\\x&/g')" > "$2"; }

# expect NAME STREAM_HEX STATUS OUTPUT_HEX MESSAGE_PATTERN
expect() {
  local name=$1 stream=$2 want_status=$3 want_out=$4 pattern=$5 status=0
  hex "$stream" "$work/$name.in"
  "$mk" expand "$work/$name.in" "$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, expected $want_status"
  got=$(od -An -tx1 -v "$work/$name.out" | tr -d ' \n')
  [ "$got" = "$want_out" ] || fail "$name: output '$got', expected '$want_out'"
  if [ -n "$pattern" ]; then
    grep -q -- "$pattern" "$work/$name.err" || fail "$name: message '$(cat "$work/$name.err")'"
    grep -q -- "$name.in" "$work/$name.err" || fail "$name: the message does not name the file"
    [ "$(wc -l < "$work/$name.err")" -eq 1 ] || fail "$name: more than one line on stderr"
  else
    [ ! -s "$work/$name.err" ] || fail "$name: unexpected message $(cat "$work/$name.err")"
  fi
}

expect ok           0006c23e10f00f  0 61616161 ""
expect ascii        0106ce0702fe01  0 61616161 ""
expect bad_dict     0007c202fe01    1 ""       "dictionary"
expect bad_mode     0206c202fe01    1 ""       "literal mode"
expect short        0006c2ff        1 ""       "too short"
expect empty        000601ff        0 ""       ""   # the stream of an empty file
# "abcd", then a length code whose distance is cut: the 4 bytes are written.
expect aborted      0006c2881943560100 1 61626364 "truncated"
# 'a', then the end code cut off inside its length code: the decoder ends
# normally, but the stream is cut short.
expect cut_end_code 0006c202fe      1 61       "truncated"
# A byte after the end code belongs to no stream: the output is whole.
expect spare_byte   0006c202fe0100  0 61       "follow the stream's end code"

status=0
"$mk" expand "$work/missing.in" "$work/x.out" 2>"$work/missing.err" || status=$?
[ "$status" -ne 0 ] && grep -q "missing.in" "$work/missing.err" || fail "missing input not reported"
status=0
"$mk" expand "$work/ok.in" "$work/no/such/dir/x.out" 2>"$work/nodir.err" || status=$?
[ "$status" -ne 0 ] && grep -q "x.out" "$work/nodir.err" || fail "unwritable output not reported"
"$mk" expand --help | grep -q "IN" || fail "expand --help"
status=0
"$mk" expand "$work/ok.in" 2>/dev/null || status=$?
[ "$status" -ne 0 ] || fail "a missing argument must fail"
echo "mkinstaller expand: ok"
