#!/bin/sh
# A stand-in installer for testing the crash-state checker itself.
#
#   fake_installer.sh MODE SOURCE_DIR
#
# Installs the files of SOURCE_DIR into the current directory, each with its
# bytes, permission bits and modification time, and ends with the summary
# line "fake: N files written" on standard error, as the real installer
# does. It is a POSIX shell script on purpose: every step is a process of
# its own (dd, chmod, touch, mv, sync, rm) and the shell moves descriptors
# around for its redirections, so the recorder's descriptor tracking across
# vfork, exec and dup2 is exercised too. MODE is how carefully it writes,
# from hopeless to sound:
#
#   in-place     writes each file over its final name (opened with O_TRUNC)
#   no-fsync     writes a temporary file and renames it over the final name
#                (its data never synced), then syncs the directory
#   no-dir-sync  writes a temporary file, fsyncs it and renames it; the
#                directory is never synced, so the rename may not be on the
#                disk when the summary says it is
#   per-file     temporary file, fsync, rename, fsync of the directory: each
#                file is safe, but an update of several files can be cut
#                between two of them, leaving some new and some old
#   journal      all or nothing: stages every file under a temporary name
#                (each synced), writes the list of files as a journal and
#                puts it in place (synced, directory synced), renames, syncs
#                the directories, removes the journal, syncs, then says it
#                is done. Every run first completes a journal it finds.
#   journal-unsynced  the same, but the journal's own data is not synced
#                before it is put in place: a crash can leave a journal
#                whose name is on the disk and whose contents are not
#
# Every mode but in-place also starts by removing temporary files left by
# an earlier run. With an empty SOURCE_DIR a run installs nothing: the
# probe. Names must not hold white space (this is a test fixture).
set -eu
usage() {
  echo "usage: fake_installer.sh in-place|no-fsync|no-dir-sync|per-file|journal|journal-unsynced SOURCE_DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
mode=$1
source=$2
case $mode in in-place | no-fsync | no-dir-sync | per-file | journal | journal-unsynced) ;; *) usage ;; esac
TEMP=.tmp
JOURNAL=JOURNAL.LST

# put SRC DST sync|nosync: DST gets SRC's bytes, bits and time.
put() {
  dd if="$1" of="$2" status=none
  chmod --reference="$1" "$2"
  touch -r "$1" "$2"
  if [ "$3" = sync ]; then sync "$2"; fi
}

# The directory of FILE exists (and its own entry is on the disk).
make_dirs() {
  d=$(dirname "$1")
  if [ ! -d "$d" ]; then
    mkdir -p "$d"
    sync "$(dirname "$d")"
  fi
}

# Completes a journal left by a run that was cut short, then removes
# staged files that no journal names.
recover() {
  if [ -e "$JOURNAL" ]; then
    while IFS= read -r f; do
      if [ -e "$f$TEMP" ]; then mv "$f$TEMP" "$f"; fi
    done <"$JOURNAL"
    for d in $(while IFS= read -r f; do dirname "$f"; done <"$JOURNAL" | sort -u); do
      sync "$d"
    done
    rm "$JOURNAL"
    sync .
  fi
  find . -name "*$TEMP" -type f | while IFS= read -r t; do
    rm "$t"
    sync "$(dirname "$t")"
  done
}

files=$(cd "$source" && find . -type f | sed 's|^\./||' | sort)
count=0
[ "$mode" = in-place ] || recover
for f in $files; do
  make_dirs "$f"
  count=$((count + 1))
  case $mode in
    in-place) put "$source/$f" "$f" nosync ;;
    no-fsync) put "$source/$f" "$f$TEMP" nosync ;;
    *) put "$source/$f" "$f$TEMP" sync ;;
  esac
  case $mode in
    no-fsync | per-file)
      mv "$f$TEMP" "$f"
      sync "$(dirname "$f")"
      ;;
    no-dir-sync) mv "$f$TEMP" "$f" ;;
  esac
done
if [ "$mode" = journal ] || [ "$mode" = journal-unsynced ]; then
  printf '%s\n' "$files" >"$JOURNAL$TEMP"
  [ "$mode" = journal-unsynced ] || sync "$JOURNAL$TEMP"
  mv "$JOURNAL$TEMP" "$JOURNAL"
  sync .
  recover # the switch is the completion's own code
fi
echo "fake: $count files written" >&2
