#!/usr/bin/env bash
# Crash states of an update by the Linux installer: a power loss at any
# point of the run must leave the old installation, or one that the next run
# completes into the new one; after the summary line, the new one only.
#
#   crash_states.sh MKINSTALLER STUB PRODUCT_DIR
#
# Two versions of a small product are made from files of PRODUCT_DIR (the
# demo product): files in three directories, two of them changed, one added,
# one dropped, one unchanged, a new directory with a file, a keep section
# with CONFIG.DAT and a sample.
# The old one is installed, the update is recorded under strace and every
# crash state is built and judged by crash_check.py (its header says how).
# The probe is an installer of the same kit whose only file is CONFIG.DAT
# in a keep section: in an update it writes nothing of its own. Exit status
# 0 when every state passes, 1 when some fail (listed), 2 when the harness
# could not record or model the run. CRASH_OPS=FILE keeps the recorded
# operation list.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 MKINSTALLER STUB PRODUCT_DIR" >&2
  exit 2
fi
mkinstaller=$1
stub=$2
product=$3
here=$(cd "$(dirname "$0")" && pwd)
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (scripts/setup.sh installs it; ptrace must be allowed)"
  exit 77
fi
export TZ=UTC  # packed times are local time
umask 022

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

old=$work/old new=$work/new probe=$work/probe
mkdir -p "$old/LANG" "$old/DATA/TAB" "$old/DATA/SAMPLES" "$probe"
cp "$product/CONFIG.DAT" "$product/README.TXT" "$old/"
cp "$product/LANG/ENGLISH.MNU" "$product/LANG/GERMAN.MNU" "$old/LANG/"
cp "$product/DATA/TAB/CRC32.TAB" "$product/DATA/TAB/MORE/GAMMA.TAB" "$old/DATA/TAB/"
cp "$product/DATA/SAMPLES/HELLO.TXT" "$old/DATA/SAMPLES/"
find "$old" -type f -exec touch -d '2024-01-01 00:00:00' {} +

cp -a "$old" "$new"
rm "$new/DATA/TAB/CRC32.TAB"
printf 'Version 2 of the demo product.\n' >>"$new/README.TXT"
printf '09=Undo\n' >>"$new/LANG/ENGLISH.MNU"
sed 's/^00=.*/00=Fichier/' "$product/LANG/ENGLISH.MNU" >"$new/LANG/FRENCH.MNU"
mkdir "$new/LANG/EXTRA"
printf 'A file in a directory of its own.\n' >"$new/LANG/EXTRA/NOTES.TXT"
printf 'version=2\n' >>"$new/CONFIG.DAT"
printf 'A newer sample.\n' >>"$new/DATA/SAMPLES/HELLO.TXT"
for f in README.TXT LANG/ENGLISH.MNU LANG/FRENCH.MNU LANG/EXTRA/NOTES.TXT CONFIG.DAT DATA/SAMPLES/HELLO.TXT; do
  touch -d '2025-06-01 12:00:00' "$new/$f"
done
cp "$old/CONFIG.DAT" "$probe/"

pack() {  # pack DIR SETUP [--keep PATTERN]...
  local dir=$1 setup=$2
  shift 2
  "$mkinstaller" pack "$dir" -o "$setup" --stub "$stub" --quiet --title "Crash test product" \
    --notice "crash states" "$@"
}
pack "$old" "$work/setup-old" --keep CONFIG.DAT --keep 'DATA/SAMPLES/**'
pack "$new" "$work/setup-new" --keep CONFIG.DAT --keep 'DATA/SAMPLES/**'
pack "$probe" "$work/probe-setup" --keep CONFIG.DAT

mkdir "$work/inst"
(cd "$work/inst" && "$work/setup-old" >/dev/null 2>"$work/old.txt") || {
  echo "the old version did not install: $(cat "$work/old.txt")" >&2
  exit 2
}

python3 -B "$here/crash_check.py" --target "$work/inst" --probe "$work/probe-setup" \
  ${CRASH_OPS:+--ops "$CRASH_OPS"} -- "$work/setup-new"
