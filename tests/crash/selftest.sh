#!/usr/bin/env bash
# The crash-state checker tested on itself: fake installers
# (fake_installer.sh) that write an update well or badly, each recorded and
# checked like the real one. The checker must name what each bad one leaves
# (in-place writes, unsynced data behind a rename, an unsynced directory
# after the summary, a mixed update, a journal whose contents may be lost)
# and pass the sound ones (one file with
# temporary file, fsync, rename and directory fsync; several behind a
# journal). Each case gives the expected exit status and lines the report
# must hold.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (scripts/setup.sh installs it; ptrace must be allowed)"
  exit 77
fi
fake=$here/fake_installer.sh
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
umask 022

# Two products in an old and a new version. one: a file that changes.
# several: two files in two directories that change and one that is added.
version() {  # version DIR STAMP FILE=TEXT...
  local dir=$1 stamp=$2
  shift 2
  mkdir -p "$dir"
  for pair in "$@"; do
    mkdir -p "$dir/$(dirname "${pair%%=*}")"
    printf '%s\n' "${pair#*=}" >"$dir/${pair%%=*}"
    touch -d "$stamp" "$dir/${pair%%=*}"
  done
}
version "$work/one-old" 2024-01-01 "A/X.TXT=old text"
version "$work/one-new" 2025-06-01 "A/X.TXT=new text, a little longer"
version "$work/several-old" 2024-01-01 "A/X.TXT=old x" "B/Y.TXT=old y"
version "$work/several-new" 2025-06-01 "A/X.TXT=new x" "B/Y.TXT=new y, longer" "B/Z.TXT=added z"
mkdir "$work/empty"

# mode | product | exit status | lines the report must hold ('~'-separated)
cases=(
  "in-place|one|1|a mix of versions that the next run does not complete~neither: A/X.TXT (0 bytes"
  "no-fsync|one|1|a mix of versions~neither: A/X.TXT (0 bytes~unsynced data lost"
  "no-dir-sync|one|1|after the summary line, not the new installation~A/X.TXT.tmp: extra"
  "per-file|one|0|every state passed"
  "per-file|several|1|a mix of versions~new: A/X.TXT; old: B/Y.TXT, B/Z.TXT (absent)"
  "journal|several|0|every state passed"
  "journal-unsynced|several|1|a mix of versions~new: A/X.TXT; old: B/Y.TXT~unsynced data lost"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r mode product want texts <<<"$c"
  inst=$work/inst-$mode-$product
  mkdir "$inst"
  (cd "$inst" && sh "$fake" journal "$work/$product-old" 2>/dev/null)
  status=0
  python3 -B "$here/crash_check.py" --target "$inst" --probe "sh $fake $mode $work/empty" \
    -- sh "$fake" "$mode" "$work/$product-new" >"$work/report" 2>&1 || status=$?
  problem=""
  [ "$status" -eq "$want" ] || problem="exit status $status, expected $want"
  IFS='~' read -r -a lines <<<"$texts"
  for line in "${lines[@]}"; do
    grep -qF -- "$line" "$work/report" || problem="${problem:+$problem; }no line with '$line'"
  done
  if [ -n "$problem" ]; then
    echo "FAIL: $mode, $product: $problem"
    sed 's/^/    /' "$work/report"
    failed=1
  else
    echo "ok: $mode, $product: $(grep -E 'distinct|FAILED|every state' "$work/report" | head -2 | tr -s ' ' | tr '\n' ' ')"
  fi
done
exit "$failed"
