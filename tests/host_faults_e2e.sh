#!/usr/bin/env bash
# The Linux installer when things go wrong, end to end on the real static
# stub: a damaged or cut installer, a full disk, too little free space, a
# kill, Ctrl-C and the other stop signals, a file size limit, a read-only
# directory, read-only product files, links and a FIFO planted in the
# target, the user's links in a keep section, what stands in the staging
# directory's place, the installer started by an odd path or from memory,
# execute bits. A run is all or nothing: each case checks the exit status,
# the lines on standard error and the directory afterwards, which is either
# the old installation exactly (every name, its bytes, mode and time) or
# the new one.
#
#   tests/host_faults_e2e.sh MKINSTALLER PRODUCT_DIR
#
# The full disk uses small tmpfs mounts, the other user's links and the
# read-only directory need root (CI runs as root); each is skipped with a
# message where that is not allowed.
set -euo pipefail
mk=$1
product=$(cd "$2" && pwd)
work=$(realpath "$(mktemp -d)")
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export TZ=UTC
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
root=0
[ "$(id -u)" -eq 0 ] && root=1

pack() {  # pack DIR SETUP [OPTIONS...]
  local dir=$1 out=$2
  shift 2
  "$mk" pack "$dir" -o "$out" --keep CONFIG.DAT --keep 'DATA/SAMPLES/**' --quiet "$@" 2>/dev/null
}

# The demo product (version 1) and a second version: README.TXT and a table
# changed, a file in a new directory, one large file (40 MB of text, so that
# a run can be caught while it stages it, and a small disk fills up).
setup=$work/setup
pack "$product" "$setup"
size=$(stat -c %s "$setup")
v2=$work/v2
cp -r "$product" "$v2"
printf 'Version 2.\n' >>"$v2/README.TXT"
head -c 2000 /dev/zero | tr '\0' 'x' >>"$v2/DATA/TAB/SINE.TAB"
mkdir "$v2/EXTRA"
printf 'new in version 2\n' >"$v2/EXTRA/NEW.TXT"
head -c 40000000 < <(yes "a line of a large program file, long enough to take a moment") >"$v2/LARGE.BIN"
setup2=$work/setup2
pack "$v2" "$setup2"

# run DIR [COMMAND...]: runs the installer (default: $setup) in DIR with
# output to files; sets status, and out/err hold what it printed.
run() {
  local dir=$1
  shift
  [ $# -gt 0 ] || set -- "$setup"
  set +e
  (cd "$dir" && timeout 60 "$@" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  set -e
}

# tree DIR: every name below DIR with its type, mode, size, time and, for
# files, an MD5 sum; links with their text.
tree() {
  (cd "$1" && find . ! -name . -printf '%p %y %m %s %T@ %l\n' | sort | while read -r p y rest; do
    if [ "$y" = f ]; then echo "$p $y $rest $(md5sum <"$p" | cut -c1-32)"; else echo "$p $y $rest"; fi
  done)
}

# A directory with version 1 installed and the user's settings.
installed_v1() {  # installed_v1 DIR
  rm -rf "$1" && mkdir -p "$1"
  run "$1"
  [ $status -eq 0 ] || fail "version 1 did not install in $1: $(cat "$work/err")"
  echo "the user's settings" >"$1/CONFIG.DAT"
}

# the_old NAME DIR BEFORE [staging]: DIR is exactly what BEFORE (a tree)
# says; with "staging", the staging directory aside.
the_old() {
  local now
  now=$(tree "$2")
  [ "${4:-}" != staging ] || now=$(grep -v '^\./~KITTMP\.\$\$\$' <<<"$now")
  if [ "$now" != "$3" ]; then
    fail "$1: the old installation changed: $(diff <(echo "$3") <(echo "$now") | head -5 | tr '\n' ' ')"
    return 1
  fi
}

# the_new NAME DIR PRODUCT: DIR holds PRODUCT exactly (CONFIG.DAT aside,
# which an update keeps), and nothing of the installer's.
the_new() {
  local differ
  differ=$(diff -r -x CONFIG.DAT "$3" "$2" 2>&1 || true)
  if [ -n "$differ" ]; then
    fail "$1: not the new installation: $(echo "$differ" | head -3 | tr '\n' ' ')"
    return 1
  fi
}

# --- A damaged byte and a cut installer: nothing written, status 3 ---------
for damage in "byte in the middle" "cut by one byte" "cut to half" "extended"; do
  bad=$work/damaged
  cp "$setup" "$bad"
  case $damage in
    "byte in the middle")
      printf '\x55' | dd of="$bad" bs=1 seek=$((size - 40000)) conv=notrunc status=none ;;
    "cut by one byte") truncate -s $((size - 1)) "$bad" ;;
    "cut to half") truncate -s $((size / 2)) "$bad" ;;
    extended) printf 'more' >>"$bad" ;;
  esac
  dir=$work/t-damaged && rm -rf "$dir" && mkdir "$dir"
  run "$dir" "$bad"
  if [ $status -eq 3 ] && [ -z "$(ls -A "$dir")" ] && grep -q "damaged or incomplete" "$work/err"; then
    pass "$damage: status 3, nothing written: $(head -1 "$work/err")"
  else
    fail "$damage: status $status, $(ls -A "$dir" | wc -l) names written, stderr: $(cat "$work/err")"
  fi
done

# --- An installer of 2 GiB or more is refused (a sparse file: no disk used) --
huge=$work/huge
cp "$setup" "$huge"
truncate -s 2200M "$huge"
dir=$work/t-huge && rm -rf "$dir" && mkdir "$dir"
run "$dir" "$huge"
rm -f "$huge"
if [ $status -eq 3 ] && [ -z "$(ls -A "$dir")" ] && grep -q "2 GiB or larger" "$work/err"; then
  pass "2 GiB or more: status 3, nothing written: $(head -1 "$work/err")"
else
  fail "2 GiB or more: status $status, stderr: $(cat "$work/err")"
fi

# --- Too little space, and a disk that fills up during an update -----------
# A fresh installation on a tmpfs too small for it is refused before the
# first write. Version 1 fits on a tmpfs of 1 MiB, version 2 does not: with
# file records its update is refused at once; without them (--plain, no
# sizes to add up) the disk fills up while it stages, and the run is taken
# back. Either way the old installation stays byte for byte.
mount_small() {  # mount_small DIR SIZE
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1" 2>/dev/null || return 1
  mounts+=("$1")
}
if [ $root = 1 ] && mount_small "$work/small" 256k; then
  run "$work/small"
  if [ $status -eq 6 ] && [ -z "$(ls -A "$work/small")" ] &&
     grep -Eq '^setup: fresh installation in .*: needs [0-9,]+ KB, [0-9,]+ KB free: nothing was written$' "$work/err"; then
    pass "too little space for a fresh installation: status 6, nothing written: $(cat "$work/err")"
  else
    fail "too little space: status $status, $(ls -A "$work/small" | wc -l) names, stderr: $(cat "$work/err")"
  fi
  plain2=$work/setup2-plain
  pack "$v2" "$plain2" --plain
  for how in "file records" "--plain"; do
    dir=$work/full-${how//[^a-z]/}
    mount_small "$dir" 1m
    installed_v1 "$dir"
    before=$(tree "$dir")
    if [ "$how" = --plain ]; then run "$dir" "$plain2"; else run "$dir" "$setup2"; fi
    if [ "$how" = --plain ]; then
      want=1 said='^setup2-plain: LARGE.BIN: not written: disk full$'
    else
      want=6 said='^setup2: update installation in .*: needs [0-9,]+ KB, [0-9,]+ KB free: nothing was written$'
    fi
    if [ $status -eq $want ] && grep -Eq "$said" "$work/err" && the_old "full disk, $how" "$dir" "$before"; then
      pass "update on a full disk ($how): status $status, the old installation byte for byte: $(tr '\n' ' ' <"$work/err")"
    else
      fail "update on a full disk ($how): status $status, stderr: $(cat "$work/err")"
    fi
  done
else
  echo "skip: too little space, full disk (needs root to mount a small tmpfs)"
fi

# --- Stopped part-way: a kill, the stop signals, a file size limit ----------
# The update to version 2 is stopped while it stages LARGE.BIN (the staging
# directory holds its first files). A kill leaves the old installation and
# the staging directory, which the next run takes back before it installs
# version 2 whole; a stop signal takes the run back at once and ends it by
# that signal; a file size limit (ulimit -f 50) fails the large file.
stop_while_staging() {  # stop_while_staging DIR SIGNAL: starts the update, signals it
  # A job started in the background of a script ignores SIGINT and
  # SIGQUIT; the installer would keep that. Started as from a terminal.
  (cd "$1" && exec env --default-signal=INT,QUIT "$setup2" </dev/null >"$work/out" 2>"$work/err") &
  local pid=$! waited=0
  while [ ! -e "$1/~KITTMP.\$\$\$/00000001" ] && kill -0 $pid 2>/dev/null && [ $waited -lt 20000 ]; do
    waited=$((waited + 1))
  done
  kill -s "$2" $pid 2>/dev/null || true
  set +e
  wait $pid
  status=$?
  set -e
}
for sig in KILL INT TERM HUP QUIT; do
  dir=$work/t-stop-$sig
  number=$(kill -l "$sig")
  # A run that finished before the signal came (a loaded machine) is tried
  # again, up to three times.
  for _ in 1 2 3; do
    installed_v1 "$dir"
    before=$(tree "$dir")
    stop_while_staging "$dir" $sig
    [ $status -ne 0 ] && break
  done
  if [ $status -ne $((128 + number)) ]; then
    fail "SIG$sig while staging: status $status, expected $((128 + number)) (not caught while staging?): $(cat "$work/err")"
    continue
  fi
  if [ $sig = KILL ]; then
    if [ -d "$dir/~KITTMP.\$\$\$" ] && the_old "killed" "$dir" "$before" staging; then
      run "$dir" "$setup2"
      if [ $status -eq 0 ] && the_new "killed, then run again" "$dir" "$v2"; then
        pass "killed while staging: the old installation and the staging directory; the next run installs version 2 whole"
      else
        fail "killed, then run again: status $status, $(cat "$work/err")"
      fi
    else
      fail "killed while staging: no staging directory, or the old installation changed"
    fi
  elif grep -qx "setup2: update installation in $dir: interrupted; nothing was changed" "$work/err" &&
       the_old "SIG$sig" "$dir" "$before"; then
    pass "SIG$sig while staging: status $status, the old installation exactly, no core file: $(cat "$work/err")"
  else
    fail "SIG$sig while staging: $(cat "$work/err")"
  fi
done
dir=$work/t-fsize
installed_v1 "$dir"
before=$(tree "$dir")
run "$dir" bash -c "ulimit -f 50 && exec '$setup2'"
if [ $status -eq 1 ] && grep -Eqx "setup2: [A-Z.]+: not written: file size limit" "$work/err" &&
   the_old "file size limit" "$dir" "$before"; then
  pass "file size limit (ulimit -f 50): status 1, the old installation exactly: $(tr '\n' ' ' <"$work/err")"
else
  fail "file size limit: status $status, stderr: $(cat "$work/err")"
fi

# --- A read-only directory: nothing written -----------------------------------
dir=$work/t-readonly && rm -rf "$dir" && mkdir "$dir"
chmod 555 "$dir"
if [ $root = 1 ]; then
  chmod 755 "$work"
  run "$dir" setpriv --reuid=65534 --regid=65534 --clear-groups "$setup"
else
  run "$dir" "$setup"
fi
if [ $status -eq 1 ] && [ -z "$(ls -A "$dir")" ] &&
   grep -qx 'setup: ~KITTMP.$$$: not created: permission denied' "$work/err"; then
  pass "read-only directory: status 1, nothing written: $(tr '\n' ' ' <"$work/err")"
else
  fail "read-only directory: status $status, stderr: $(cat "$work/err")"
fi
chmod 755 "$dir"

# --- Product files packed read-only: the next run and the next version ------
ro=$work/ro-product && cp -r "$product" "$ro" && chmod 444 "$ro/README.TXT" "$ro/DATA/TAB/SINE.TAB"
pack "$ro" "$work/ro-setup"
chmod u+w "$ro/README.TXT" && echo "Version 2." >>"$ro/README.TXT" && chmod 444 "$ro/README.TXT"
dir=$work/t-ro && rm -rf "$dir" && mkdir "$dir"
run "$dir" "$work/ro-setup"
first=$status
run "$dir" "$work/ro-setup"
second=$status
pack "$ro" "$work/ro-setup2"
run "$dir" "$work/ro-setup2"
if [ $first -eq 0 ] && [ $second -eq 0 ] && [ $status -eq 0 ] &&
   [ "$(stat -c %a "$dir/README.TXT")" = 444 ] && the_new "read-only files" "$dir" "$ro"; then
  pass "product files packed read-only: installed 444, replaced by the next run and by the next version"
else
  fail "read-only product files: statuses $first $second $status, stderr: $(cat "$work/err")"
fi

# --- Links and a FIFO planted in the target ---------------------------------
# Under replace-section names they are replaced, never written through;
# another user's link where a directory goes stops the run, and nothing
# outside the directory changes. (CONFIG.DAT, a keep-section name, is the
# next part's.)
mkdir -p "$work/elsewhere"
echo "not yours" >"$work/elsewhere/README.TXT"
echo "hard" >"$work/elsewhere/LINKED"
outside_before=$(cd "$work/elsewhere" && md5sum ./*)
dir=$work/t-links && rm -rf "$dir" && mkdir -p "$dir"
ln -s "$work/elsewhere/README.TXT" "$dir/README.TXT"  # a file name that is a symlink
ln "$work/elsewhere/LINKED" "$dir/DEMO.OVL"           # a second name of another file
mkdir "$dir/DOCS" && mkfifo "$dir/DOCS/MANUAL.TXT"  # a FIFO where a file goes
run "$dir"
if [ $status -eq 0 ] && [ "$outside_before" = "$(cd "$work/elsewhere" && md5sum ./*)" ] &&
   [ "$(cat "$work/elsewhere/LINKED")" = hard ] && the_new "planted links" "$dir" "$product"; then
  pass "planted links and a FIFO: replaced, never written through; nothing outside changed"
else
  fail "planted links: status $status; stderr: $(cat "$work/err")"
fi
if [ $root = 1 ]; then
  dir=$work/t-foreign && rm -rf "$dir" && mkdir -p "$dir"
  ln -s "$work/elsewhere" "$dir/DATA" && chown -h 65534:65534 "$dir/DATA"
  before=$(tree "$dir")
  run "$dir"
  if [ $status -eq 1 ] && grep -qx "setup: DATA: not created: a link or special file is in the way" "$work/err" &&
     the_old "another user's link" "$dir" "$before" &&
     [ "$outside_before" = "$(cd "$work/elsewhere" && md5sum ./*)" ]; then
    pass "another user's link where a directory goes: status 1, nothing written: $(head -1 "$work/err")"
  else
    fail "another user's directory link: status $status, stderr: $(cat "$work/err")"
  fi
else
  echo "skip: another user's directory link (needs root)"
fi

# --- The user's links in a keep section ----------------------------------------
# Run as root in a user's directory: CONFIG.DAT, the user's link to their
# real settings, counts as existing data (the run is an update and leaves
# the link alone); a sample that is a link is kept in a fresh installation.
if [ $root = 1 ]; then
  mkdir -p "$work/home"
  echo "my real settings" >"$work/home/settings"
  echo "my own letter" >"$work/home/letter"
  dir=$work/t-keep-config && rm -rf "$dir" && mkdir -p "$dir"
  ln -s "$work/home/settings" "$dir/CONFIG.DAT" && chown -h 65534:65534 "$dir/CONFIG.DAT"
  run "$dir"
  if [ $status -eq 0 ] && grep -q "^setup: update installation in $dir: 8 files written, 0 kept, 3 passed over$" "$work/err" &&
     [ "$(readlink "$dir/CONFIG.DAT")" = "$work/home/settings" ] &&
     [ "$(cat "$work/home/settings")" = "my real settings" ] && [ ! -e "$dir/DATA/SAMPLES" ]; then
    pass "CONFIG.DAT as the user's link: an update, the link and the settings untouched"
  else
    fail "CONFIG.DAT as a link: status $status, $(cat "$work/err"), link $(readlink "$dir/CONFIG.DAT")"
  fi
  dir=$work/t-keep-sample && rm -rf "$dir" && mkdir -p "$dir/DATA/SAMPLES"
  ln -s "$work/home/letter" "$dir/DATA/SAMPLES/LETTER.TXT"
  chown -h 65534:65534 "$dir/DATA/SAMPLES/LETTER.TXT"
  run "$dir"
  if [ $status -eq 0 ] && grep -q "fresh installation in $dir: 10 files written, 1 kept, 0 passed over" "$work/err" &&
     [ -L "$dir/DATA/SAMPLES/LETTER.TXT" ] && [ "$(cat "$work/home/letter")" = "my own letter" ]; then
    pass "a sample that is the user's link: kept, the link and the letter untouched"
  else
    fail "a keep-section link: status $status, $(cat "$work/err")"
  fi
else
  echo "skip: the user's links in a keep section (needs root to make links of another user)"
fi

# --- What stands in the staging directory's place ------------------------------
# A staging directory left by a killed run is taken back; a directory of an
# older installer's temporary name elsewhere is nothing to this run; a link
# under the staging name stops the run, named.
dir=$work/t-left && rm -rf "$dir" && mkdir -p "$dir/~KITTMP.\$\$\$" "$dir/DATA/~KITTMP.\$\$\$"
echo "half a file" >"$dir/~KITTMP.\$\$\$/00000000"
echo "another" >"$dir/~KITTMP.\$\$\$/00000001"
head -c 64 /dev/zero >"$dir/~KITTMP.\$\$\$/JOURNAL.NEW"
run "$dir"
if [ $status -eq 0 ] && [ ! -e "$dir/~KITTMP.\$\$\$" ] && [ -d "$dir/DATA/~KITTMP.\$\$\$" ] &&
   diff -r -x '~KITTMP.$$$' "$product" "$dir" >/dev/null; then
  pass "what a killed run left is taken back; an older installer's leftover directory is no obstacle"
else
  fail "leftovers: status $status, $(cat "$work/err")"
fi
dir=$work/t-taken && rm -rf "$dir" && mkdir -p "$dir"
ln -s /tmp "$dir/~KITTMP.\$\$\$"
run "$dir"
if [ $status -eq 1 ] && grep -qx 'setup: ~KITTMP.$$$: cannot be used: a link or special file is in the way' "$work/err" &&
   [ "$(ls -A "$dir")" = '~KITTMP.$$$' ]; then
  pass "a link under the staging name: status 1, named: $(head -1 "$work/err")"
else
  fail "a link under the staging name: status $status, $(cat "$work/err")"
fi

# --- The installer's own file, as the kernel gives it ---------------------------
# Started by a path with a backslash in it, and from a file in memory only
# (a memfd, run through /proc/self/fd).
odd=$work/'odd\dir'
mkdir -p "$odd" && cp "$setup" "$odd/se\\tup"
dir=$work/t-backslash && mkdir -p "$dir"
run "$dir" "$odd/se\\tup"
if [ $status -eq 0 ] && the_new "backslash" "$dir" "$product"; then
  pass "started by a path with backslashes: installed"
else
  fail "a path with backslashes: status $status, $(cat "$work/err")"
fi
dir=$work/t-memfd && mkdir -p "$dir"
run "$dir" python3 -c '
import os, sys
fd = os.memfd_create("setup", 0)
os.write(fd, open(sys.argv[1], "rb").read())
os.execv("/proc/self/fd/%d" % fd, ["setup"])' "$setup"
if [ $status -eq 0 ] && the_new "memfd" "$dir" "$product"; then
  pass "started from a memfd: installed"
else
  fail "a memfd: status $status, $(cat "$work/err")"
fi

# --- Execute bits ------------------------------------------------------------
src=$work/modes && mkdir -p "$src"
printf '#!/bin/sh\necho run\n' >"$src/RUN.SH" && chmod 755 "$src/RUN.SH"
printf 'data\n' >"$src/DATA.TXT" && chmod 640 "$src/DATA.TXT"
printf 'suid\n' >"$src/SUID.SH" && chmod 4755 "$src/SUID.SH"
"$mk" pack "$src" -o "$work/modes-setup" --quiet 2>/dev/null
dir=$work/t-modes && rm -rf "$dir" && mkdir "$dir"
(umask 022 && run "$dir" "$work/modes-setup")
got="$(stat -c '%n %a' "$dir"/RUN.SH "$dir"/DATA.TXT "$dir"/SUID.SH | sed "s|$dir/||" | tr '\n' ' ')"
if [ "$got" = "RUN.SH 755 DATA.TXT 640 SUID.SH 755 " ] && [ "$("$dir/RUN.SH")" = run ]; then
  pass "modes: $got(no setuid)"
else
  fail "modes: $got"
fi

[ $failures -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "all host fault cases passed"
