#!/usr/bin/env bash
# The Windows installer, end to end under wine: the demo product packed by
# mkinstaller with the Windows stub and, from the same product, with the
# Linux stub (the payloads must be the same bytes), then run as a user would
# run them, in tmux panes where wine's console draws into the terminal:
#
#   - a fresh installation and an update on an 80x25 console: the final
#     screen cell for cell and the cursor as the Linux installer leaves
#     them on the same payload, the files' bytes, their times (TZ set: the
#     stored local times become the same instants as on Linux) and the
#     read-only attribute of a file packed without write permission, which
#     an update replaces all the same; the keep and replace rules;
#   - stored times in the hour that a clock change repeats and in the one it
#     skips: the instants of format/dos_time.h's rule, as on Linux;
#   - a 60x20 console: the one-line display, as on Linux;
#   - started alone in its console (as from Explorer): the prompt for a key,
#     and no exit before the key; through cmd (a command prompt): none;
#   - no console at all (output into files): the summary line only;
#   - an update stopped by Ctrl-C: status 4, the cursor visible, the old
#     installation exactly as it was; a second run while the first holds
#     the directory: status 7, nothing touched; a run killed outright (the
#     nearest wine comes to a closed window, for which it sends no event):
#     the next run takes it back;
#   - exit statuses of a good, a damaged and a cut installer, --list,
#     --check, /?, an unknown option, --target;
#   - names that only Windows takes for devices (CONIN$, COM0) installed as
#     files; a file where a directory must be;
#   - on a small tmpfs (where root can mount one): too little free space
#     refused before anything is written (status 6), and a full disk met by
#     the writes of a payload without file records leaving the old
#     installation as it was (status 1);
#   - a directory link planted in the target is not followed (the run stops
#     and changes nothing), a file link is replaced, not written through (as
#     far as wine shows links: it reports a directory link through its name,
#     a file link not at all);
#   - the dos+windows installer (given when the build packed one: the same
#     file that the DOSBox test installs): the Windows program in it installs
#     what the plain Windows installer of the same product installs, the
#     same files, times and screen; a PE reader of binutils finds the
#     Windows stub's sections in it.
#
# One wine prefix per run, made fresh in the build directory (about 8 s) and
# removed at the end (it takes some 600 MB).
#
# usage: wine_installer.sh MKINSTALLER PRODUCT_DIR WINDOWS_STUB LINUX_STUB PREFIX_DIR
#                          [DUAL_INSTALLER]

mkinstaller=$(realpath "$1")
product_src=$(realpath "$2")
windows_stub=$(realpath "$3")
linux_stub=$(realpath "$4")
prefix=$(realpath -m "$5")
dual=${6:+$(realpath "$6")}
source "$(dirname "$0")/../e2e/tmux_lib.sh"
export LC_ALL=C.UTF-8 # this script counts characters, not bytes

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Wine runs 32-bit Windows programs as 32-bit Linux processes; a kernel
# without IA-32 emulation (some virtual machines turn it off) cannot start
# them at all. That is the machine's limit, not the stub's: skip, and say so.
if ! wine_says=$(wine --version 2>&1) && [[ $wine_says == *"Exec format error"* ]]; then
  echo "wine.installer: SKIPPED: this kernel runs no 32-bit programs, so wine cannot start ($wine_says)"
  exit 77
fi
unset DISPLAY WAYLAND_DISPLAY
export TZ=Europe/Berlin

mounts=()
wine_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$prefix"
  e2e_cleanup
}
trap wine_cleanup EXIT

rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
wineboot -i >/dev/null 2>&1

# --- The product and its two installers -------------------------------------
# The demo product with times of its own: the hour that the change back to
# standard time repeats (02:30 on 2021-10-31 in Berlin), the first minute of
# daylight time, a winter and a summer day; one file without write
# permission.
product=$e2e_work/product
cp -r "$product_src" "$product"
find "$product" -type f -exec touch -d "1995-06-30 12:00:00" {} +
touch -d "2021-10-31 02:30:00 CEST" "$product/README.TXT"
touch -d "2021-03-28 03:00:00 CEST" "$product/DEMO.OVL"
touch -d "1994-01-15 08:00:00" "$product/DATA/TAB/SINE.TAB"
chmod a-w "$product/DOCS/MANUAL.TXT"
files=$(find "$product" -type f | wc -l)

pack() { # pack STUB OUTPUT
  "$mkinstaller" pack "$product" -o "$2" --stub "$1" --manifest "$product_src/../product.toml" \
    --quiet
}
pack "$windows_stub" "$e2e_work/setup.exe"
pack "$linux_stub" "$e2e_work/setup"
stub_bytes=$(stat -c %s "$windows_stub")
linux_stub_bytes=$(stat -c %s "$linux_stub")
# entries: the records and streams after the payload info record (whose
# length and CRC-32 cover the stub too) and before the trailer.
entries() { # entries INSTALLER STUB_BYTES
  tail -c +$(($2 + 27)) "$1" | head -c -4 | md5sum
}
check "the entries of both installers are the same bytes" \
  "$(entries "$e2e_work/setup" "$linux_stub_bytes")" "$(entries "$e2e_work/setup.exe" "$stub_bytes")"

# fresh_dir NAME: an empty directory holding a copy of both installers.
fresh_dir() {
  local dir=$e2e_work/$1
  mkdir -p "$dir"
  cp "$e2e_work/setup.exe" "$e2e_work/setup" "$dir/"
  echo "$dir"
}

# windows_path DIR: DIR as wine shows it (drive Z: is the root).
windows_path() {
  echo "Z:${1//\//\\}"
}

# writable FILE: "rw" when the file has a write permission bit, "ro" when
# it has none (as wine shows the read-only attribute). The bits, not
# test -w: the tests may run as root.
writable() {
  [ $((0$(stat -c %a "$1") & 0222)) -ne 0 ] && echo rw || echo ro
}

# installed_listing DIR: the installed files with their bytes, times and
# write permission, one line each (the installers excluded).
installed_listing() {
  local file
  (cd "$1" && find . -type f ! -name 'setup*' ! -name '.status-*' ! -name '*.txt' -printf '%P\n' |
    sort | while read -r file; do
      echo "$file $(md5sum <"$file" | cut -c1-32) $(stat -c %Y "$file") $(writable "$file")"
    done)
}

# summary KIND DIR WRITTEN KEPT PASSED: the summary line as the Windows
# installer prints it.
summary() {
  echo "setup: $1 installation in $(windows_path "$2"): $3 files written, $4 kept, $5 passed over"
}

# --- Fresh installation and update on 80x25: the same screen as on Linux ---
# Both installers with their summary in a file, so that the pane holds
# exactly what each drew; the Windows one through cmd, as from a command
# prompt.
win=$(fresh_dir fresh-win)
lin=$(fresh_dir fresh-linux)
for round in fresh update; do
  pane_start "$round-win" 80 25 "$win" bash -c 'wine cmd /c setup.exe 2>summary.txt'
  pane_start "$round-linux" 80 25 "$lin" bash -c './setup 2>summary.txt'
  check "$round: exit status" 0 "$(pane_wait "$round-win" "$win")"
  check "$round: the Linux installer's exit status" 0 "$(pane_wait "$round-linux" "$lin")"
  check "$round: the final screen, cell for cell as on Linux" "$(pane_capture "$round-linux")" \
    "$(pane_capture "$round-win")"
  check "$round: the cursor visible below the display, as on Linux" \
    "$(pane_cursor "$round-linux")" "$(pane_cursor "$round-win")"
  check "$round: the cursor at column 1 of row 25" "1 25 1" "$(pane_cursor "$round-win")"
  if [ $round = fresh ]; then
    check "fresh: summary" "$(summary fresh "$win" "$files" 0 0)" \
      "$(tr -d '\r' <"$win/summary.txt")"
    check "fresh: the files' bytes, times and write permission as on Linux" \
      "$(installed_listing "$lin")" "$(installed_listing "$win")"
    check "fresh: the product's files, byte for byte" "" \
      "$(diff -r -x 'setup*' -x '.status-*' -x summary.txt "$product" "$win" 2>&1)"
    check "fresh: README.TXT at 00:30 UTC (02:30 on 2021-10-31 in Berlin, the first occurrence)" \
      1635640200 "$(stat -c %Y "$win/README.TXT")"
    check "fresh: DEMO.OVL at 01:00 UTC (03:00 CEST on 2021-03-28)" 1616893200 \
      "$(stat -c %Y "$win/DEMO.OVL")"
    check "fresh: SINE.TAB at 07:00 UTC (08:00 CET)" "$(date -d '1994-01-15 07:00:00Z' +%s)" \
      "$(stat -c %Y "$win/DATA/TAB/SINE.TAB")"
    check "fresh: MANUAL.TXT read-only" ro "$(writable "$win/DOCS/MANUAL.TXT")"
    # Before the update: the user's settings and a sample changed, a
    # product file damaged, the read-only one changed too.
    for dir in "$win" "$lin"; do
      echo "user's settings" >"$dir/CONFIG.DAT"
      echo "user's letter" >"$dir/DATA/SAMPLES/LETTER.TXT"
      echo "damaged" >"$dir/README.TXT"
      chmod u+w "$dir/DOCS/MANUAL.TXT"
      echo "changed" >"$dir/DOCS/MANUAL.TXT"
      chmod a-w "$dir/DOCS/MANUAL.TXT"
    done
  else
    check "update: summary" "$(summary update "$win" $((files - 3)) 0 3)" \
      "$(tr -d '\r' <"$win/summary.txt")"
    check "update: the product's files as on Linux" "$(installed_listing "$lin")" \
      "$(installed_listing "$win")"
    check "update: the user's settings kept" "user's settings" "$(cat "$win/CONFIG.DAT")"
    check "update: the user's sample kept" "user's letter" "$(cat "$win/DATA/SAMPLES/LETTER.TXT")"
    check "update: the product file replaced" "" "$(cmp "$product/README.TXT" "$win/README.TXT")"
    check "update: the read-only product file replaced, still read-only" "ro" \
      "$(cmp -s "$product/DOCS/MANUAL.TXT" "$win/DOCS/MANUAL.TXT" && writable "$win/DOCS/MANUAL.TXT")"
  fi
done

# The summary on the console, where a user sees it: below the display's
# lower rule, the cursor below it.
name=summary-on-console
dir=$(fresh_dir "$name")
pane_start "$name" 80 25 "$dir" bash -c 'wine cmd /c setup.exe'
check "$name: exit status" 0 "$(pane_wait "$name" "$dir")"
shown=$(pane_capture "$name" | grep -v '^$')
check "$name: the rule, then the summary" "$(repeat '─' 80)
$(summary fresh "$dir" "$files" 0 0 | fold -w 80 | sed "s/ *$//")" "$(tail -n 3 <<<"$shown")"
check "$name: the cursor visible on the line below" 1 "$(pane_cursor "$name" | cut -d' ' -f3)"

# --- The hours of a clock change -------------------------------------------------
# Packed where the clock is UTC, so that the stored local times are 02:30 on
# the day Berlin skips that hour and on the day it repeats it; installed in
# Berlin. The repeated hour is its first occurrence (still daylight time),
# the skipped hour is read with the offset before the change: as the Linux
# installer stamps them, and as format/dos_time.h says.
times=$e2e_work/times
mkdir -p "$times"
echo "skipped" >"$times/SKIPPED.TXT"
echo "repeated" >"$times/REPEATED.TXT"
echo "winter" >"$times/WINTER.TXT"
TZ=UTC touch -d "2021-03-28 02:30:00" "$times/SKIPPED.TXT"
TZ=UTC touch -d "2021-10-31 02:30:00" "$times/REPEATED.TXT"
TZ=UTC touch -d "2020-01-15 12:00:00" "$times/WINTER.TXT"
for stub in "$windows_stub" "$linux_stub"; do
  TZ=UTC "$mkinstaller" pack "$times" -o "$e2e_work/times-$(basename "$stub")" --stub "$stub" \
    --quiet 2>/dev/null
done
win=$e2e_work/times-win
lin=$e2e_work/times-linux
mkdir -p "$win" "$lin"
status=0
(cd "$win" && wine "$e2e_work/times-$(basename "$windows_stub")" </dev/null >/dev/null 2>&1) ||
  status=$?
check "times: exit status" 0 "$status"
(cd "$lin" && "$e2e_work/times-$(basename "$linux_stub")" </dev/null >/dev/null 2>&1)
stamps() { # stamps DIR: each file's name and time, as seconds since 1970 UTC
  (cd "$1" && for f in *.TXT; do echo "$f $(stat -c %Y "$f")"; done)
}
check "times: the instants of the rule" "REPEATED.TXT $(date -d '2021-10-31 00:30:00Z' +%s)
SKIPPED.TXT $(date -d '2021-03-28 01:30:00Z' +%s)
WINTER.TXT $(date -d '2020-01-15 11:00:00Z' +%s)" "$(stamps "$win")"
check "times: the same as the Linux installer's" "$(stamps "$lin")" "$(stamps "$win")"

# --- 60x20: one progress line, as on Linux -------------------------------------
win=$(fresh_dir small-win)
lin=$(fresh_dir small-linux)
pane_start small-win 60 20 "$win" bash -c 'echo "before the run"; wine cmd /c setup.exe 2>summary.txt'
pane_start small-linux 60 20 "$lin" bash -c 'echo "before the run"; ./setup 2>summary.txt'
check "small: exit status" 0 "$(pane_wait small-win "$win")"
pane_wait small-linux "$lin" >/dev/null
check "small: the progress line at 100 %" "before the run
100% $(repeat '█' 54)" "$(pane_capture small-win | grep -v '^$')"
check "small: the screen as on Linux" "$(pane_capture small-linux)" "$(pane_capture small-win)"
check "small: the cursor as on Linux" "$(pane_cursor small-linux)" "$(pane_cursor small-win)"
check "small: installed" "" "$(diff -r -x 'setup*' -x '.status-*' -x summary.txt "$product" "$win")"

# --- Alone in its console, as started from Explorer ----------------------------
name=alone
dir=$(fresh_dir "$name")
pane_start "$name" 80 25 "$dir" wine setup.exe
waited=0
until tm capture-pane -p -t "e2e:$name" | grep -q 'Press any key to close this window.'; do
  [ $waited -ge 300 ] && break
  sleep 0.1
  waited=$((waited + 1))
done
check "$name: asks for a key after the summary" "$(summary fresh "$dir" "$files" 0 0 | fold -w 80 | sed "s/ *$//")
Press any key to close this window." "$(pane_capture "$name" | grep -v '^$' | tail -n 3)"
sleep 0.5
check "$name: still waiting" "" "$(cat "$dir/.status-$name" 2>/dev/null)"
tm send-keys -t "e2e:$name" Enter
check "$name: exit status after the key" 0 "$(pane_wait "$name" "$dir")"

# --- An update stopped by Ctrl-C, and a second run meanwhile ------------------------
# A product large enough to be caught mid-run (12 MB that do not compress),
# in two versions. Version 1 is installed; version 2's update is started
# (directly: wine's cmd.exe reports 0 for a child that Ctrl-C ended) and
# paused while it stages, holding the directory. A second run then finds
# the directory busy: status 7, its message, nothing touched. Version 2,
# continued and stopped by Ctrl-C, takes back what it staged: status 4, the
# cursor visible below the display, the old installation exactly (bytes
# and times), nothing of the run left. The next run installs version 2.
name=interrupted
dir=$e2e_work/$name
mkdir -p "$e2e_work/big1" "$e2e_work/big2"
for version in 1 2; do
  head -c 12000000 /dev/urandom >"$e2e_work/big$version/BIG.DAT"
  echo "settings $version" >"$e2e_work/big$version/CONFIG.DAT"
  "$mkinstaller" pack "$e2e_work/big$version" -o "$e2e_work/big$version.exe" \
    --stub "$windows_stub" --keep CONFIG.DAT --level fast --quiet 2>/dev/null
done
snapshot() { # snapshot DIR: every name below DIR with its bytes and time
  (cd "$1" && find . -mindepth 1 ! -name '.status-*' -printf '%P %y %T@\n' | sort |
    while read -r f kind t; do
      echo "$f $kind $t $([ "$kind" = f ] && md5sum <"$f" | cut -c1-32)"
    done)
}
# stage_version2 NAME DIR: installs version 1 into DIR and keeps what it
# left in $before, then starts version 2's update in the pane NAME and
# waits until it stages, its display up; its process is $pid (empty if it
# was not found).
stage_version2() {
  local name=$1 dir=$2 status=0 waited=0
  mkdir -p "$dir"
  (cd "$dir" && wine "$e2e_work/big1.exe" </dev/null >/dev/null 2>&1) || status=$?
  check "$name: version 1 installed" 0 "$status"
  before=$(snapshot "$dir")
  pane_start "$name" 80 25 "$dir" wine "$e2e_work/big2.exe"
  until [ -f "$dir/~KITTMP.\$\$\$/00000000" ] &&
    tm capture-pane -p -t "e2e:$name" | grep -q 'SOFTWARE INSTALLATION'; do
    [ $waited -ge 300 ] && break
    sleep 0.05
    waited=$((waited + 1))
  done
  pid=$(pgrep -xf "$e2e_work/big2.exe" || true)
}
stage_version2 "$name" "$dir"
check "$name: caught while it stages" "yes" "$([ -n "$pid" ] && kill -STOP $pid && echo yes)"
status=0
(cd "$dir" && wine "$e2e_work/big1.exe" </dev/null >/dev/null 2>"$e2e_work/$name-busy.err") ||
  status=$?
check "busy: exit status" 7 "$status"
check "busy: message" \
  "setup: installation in $(windows_path "$dir"): another installation is running in this directory; nothing was written" \
  "$(tr -d '\r' <"$e2e_work/$name-busy.err" | sed 's/^big1:/setup:/')"
[ -n "$pid" ] && kill -CONT $pid
tm send-keys -t "e2e:$name" C-c
check "$name: exit status" 4 "$(pane_wait "$name" "$dir")"
check "$name: the cursor visible at column 1 of row 25" "1 25 1" "$(pane_cursor "$name")"
said="big2: update installation in $(windows_path "$dir"): interrupted; nothing was changed"
check "$name: says so" "$(fold -w 80 <<<"$said" | sed 's/ *$//')" \
  "$(pane_capture "$name" | grep -v '^$' | tail -n $(fold -w 80 <<<"$said" | wc -l))"
check "$name: the old installation exactly, nothing of the run left" "$before" "$(snapshot "$dir")"
status=0
(cd "$dir" && wine "$e2e_work/big2.exe" </dev/null >/dev/null 2>&1) || status=$?
check "$name: the next run: exit status" 0 "$status"
check "$name: the next run: version 2 installed, the user's settings kept" "settings 1" \
  "$(cmp "$e2e_work/big2/BIG.DAT" "$dir/BIG.DAT" && cat "$dir/CONFIG.DAT")"

# Killed outright while it stages (as by the task manager, or a power
# loss but for the disk's cache): the staging directory stays; the next run
# takes it back before anything else, and installs.
name=killed
dir=$e2e_work/$name
stage_version2 "$name" "$dir"
[ -n "$pid" ] && kill -KILL $pid
waited=0
while pgrep -xf "$e2e_work/big2.exe" >/dev/null && [ $waited -lt 100 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
check "$name: the staging directory left" yes "$([ -d "$dir/~KITTMP.\$\$\$" ] && echo yes)"
status=0
(cd "$dir" && wine "$e2e_work/big1.exe" </dev/null >/dev/null 2>&1) || status=$?
check "$name: the next run takes it back and installs: exit status" 0 "$status"
check "$name: the next run takes it back and installs" "$before" "$(snapshot "$dir")"

# --- No console: output into files ------------------------------------------------
# run_without_console NAME ARGS...: runs setup.exe in a fresh directory with
# standard input, output and error redirected; sets status, out and err.
run_without_console() {
  local name=$1
  shift
  dir=$(fresh_dir "$name")
  status=0
  (cd "$dir" && wine setup.exe "$@" </dev/null >"$e2e_work/$name.out" 2>"$e2e_work/$name.err") ||
    status=$?
  out=$(tr -d '\r' <"$e2e_work/$name.out")
  err=$(tr -d '\r' <"$e2e_work/$name.err")
}

run_without_console redirected
check "redirected: exit status" 0 "$status"
check "redirected: nothing on standard output" "" "$out"
check "redirected: the summary alone" "$(summary fresh "$dir" "$files" 0 0)" "$err"
check "redirected: installed" "" "$(diff -r -x 'setup*' "$product" "$dir")"

# --- Damaged and cut installers ------------------------------------------------------
size=$(stat -c %s "$e2e_work/setup.exe")
cp "$e2e_work/setup.exe" "$e2e_work/damaged.exe"
printf '\xA5' | dd of="$e2e_work/damaged.exe" bs=1 seek=$((stub_bytes + (size - stub_bytes) / 2)) \
  conv=notrunc status=none
head -c $((size - 1000)) "$e2e_work/setup.exe" >"$e2e_work/cut.exe"
# name installer status message
cases=(
  "damaged damaged.exe 3 setup: the installer is damaged or incomplete (its contents differ from what was packed); nothing was written"
  "cut cut.exe 3 setup: the installer is damaged or incomplete (it is cut short or has something appended); nothing was written"
)
for c in "${cases[@]}"; do
  read -r name installer want message <<<"$c"
  dir=$(fresh_dir "$name")
  cp "$e2e_work/$installer" "$dir/setup.exe"
  status=0
  (cd "$dir" && wine setup.exe </dev/null >/dev/null 2>"$e2e_work/$name.err") || status=$?
  check "$name: exit status" "$want" "$status"
  check "$name: message" "$message" "$(tr -d '\r' <"$e2e_work/$name.err")"
  check "$name: nothing written" "setup setup.exe" "$(ls "$dir" | tr '\n' ' ' | sed 's/ $//')"
done

# --- The command line -----------------------------------------------------------------
run_without_console list --list
check "--list: exit status" 0 "$status"
check "--list: the Linux listing with backslashes (a fresh directory)" \
  "$(cd "$dir" && ./setup --list | tr '/' '\\')" "$out"

run_without_console check --check
check "--check: exit status" 0 "$status"
check "--check: result" "$files files decode soundly" "$out"
cp "$e2e_work/damaged.exe" "$dir/setup.exe"
status=0
(cd "$dir" && wine setup.exe --check </dev/null >/dev/null 2>"$e2e_work/check-damaged.err") ||
  status=$?
check "--check, damaged: exit status" 3 "$status"
check "--check, damaged: message" \
  "setup: the installer is damaged or incomplete (its contents differ from what was packed)" \
  "$(tr -d '\r' <"$e2e_work/check-damaged.err")"

run_without_console help '/?'
check "/?: exit status" 0 "$status"
check "/?: usage" "Usage: setup [--target DIR] [--list | --check]" "$(head -n 1 <<<"$out")"
check "/?: the product's title" "Installs Demo Product 1.0" "$(sed -n 2p <<<"$out")"

run_without_console unknown --frobnicate
check "unknown option: exit status" 2 "$status"
check "unknown option: message" "setup: unknown option '--frobnicate'; try 'setup /?'" "$err"
check "unknown option: nothing written" "setup setup.exe" "$(ls "$dir" | tr '\n' ' ' | sed 's/ $//')"

run_without_console target --target 'new\sub dir'
check "--target: exit status" 0 "$status"
check "--target: summary" "$(summary fresh "$dir/new/sub dir" "$files" 0 0)" "$err"
check "--target: installed" "" "$(diff -r "$product" "$dir/new/sub dir")"

# --- Names that only Windows takes for devices -------------------------------------------
# CONIN$ and COM0 pass the MS-DOS name rules; Windows would open the console
# or a port for them in any directory, but the installer names every file by
# its extended path, so they are files like any other.
name=device-names
mkdir -p "$e2e_work/devices"
echo "a file, not the console" >"$e2e_work/devices/CONIN\$"
echo "a file, not a port" >"$e2e_work/devices/COM0.TXT"
dir=$e2e_work/$name
mkdir -p "$dir"
"$mkinstaller" pack "$e2e_work/devices" -o "$e2e_work/devices.exe" --stub "$windows_stub" --quiet \
  2>/dev/null
status=0
(cd "$dir" && wine "$e2e_work/devices.exe" </dev/null >/dev/null 2>&1) || status=$?
check "$name: exit status" 0 "$status"
check "$name: written as files" "" "$(diff -r "$e2e_work/devices" "$dir" 2>&1)"

# --- A file where a directory must be ---------------------------------------------
name=data-is-a-file
dir=$(fresh_dir "$name")
echo "the user's" >"$dir/DATA"
status=0
(cd "$dir" && wine setup.exe </dev/null >/dev/null 2>"$e2e_work/$name.err") || status=$?
check "$name: exit status" 1 "$status"
check "$name: messages" "setup: DATA is a file, not a directory
setup: fresh installation in $(windows_path "$dir"): stopped; nothing was changed" \
  "$(tr -d '\r' <"$e2e_work/$name.err")"
check "$name: nothing written" "DATA setup setup.exe" "$(ls "$dir" | tr '\n' ' ' | sed 's/ $//')"

# --- Too little room, and a full disk ------------------------------------------------
# A tmpfs of 256 KiB (where root may mount one), which the demo product does
# not fit. With file records the run adds up what it needs and refuses at
# once: status 6, both figures, nothing written. Packed --plain it cannot
# know: over an earlier installation (CONFIG.DAT and a few files of its own)
# its writes run out of room, and the run stops and takes itself back:
# status 1, the disk full reported, the earlier installation as it was.
small=$e2e_work/small
if [ "$(id -u)" = 0 ] && mkdir -p "$small" && mount -t tmpfs -o size=256k tmpfs "$small" 2>/dev/null; then
  mounts+=("$small")
  status=0
  (cd "$small" && wine "$e2e_work/setup.exe" </dev/null >/dev/null 2>"$e2e_work/room.err") ||
    status=$?
  check "too little room: exit status" 6 "$status"
  check "too little room: message" yes \
    "$(tr -d '\r' <"$e2e_work/room.err" |
      grep -qxE "setup: fresh installation in $(windows_path "$small" | sed 's/\\/\\\\/g'): needs [0-9,]+ KB, [0-9,]+ KB free: nothing was written" &&
      echo yes)"
  check "too little room: nothing written" "" "$(ls -A "$small")"
  # The same figures as the Linux installer's on the same volume.
  (cd "$small" && "$e2e_work/setup" </dev/null >/dev/null 2>"$e2e_work/room-linux.err") || true
  check "too little room: the figures of the Linux installer" \
    "$(sed 's/.*: needs/needs/' "$e2e_work/room-linux.err")" \
    "$(tr -d '\r' <"$e2e_work/room.err" | sed 's/.*: needs/needs/')"

  "$mkinstaller" pack "$product" -o "$e2e_work/plain.exe" --stub "$windows_stub" --plain --quiet \
    2>/dev/null
  echo "the user's settings" >"$small/CONFIG.DAT"
  echo "an older readme" >"$small/README.TXT"
  before=$(snapshot "$small")
  status=0
  (cd "$small" && wine "$e2e_work/plain.exe" </dev/null >/dev/null 2>"$e2e_work/full.err") ||
    status=$?
  check "disk full: exit status" 1 "$status"
  check "disk full: reported" yes \
    "$(tr -d '\r' <"$e2e_work/full.err" | grep -qE '^plain: .*: not written: disk full$' && echo yes)"
  check "disk full: the earlier installation as it was" "$before" "$(snapshot "$small")"
else
  echo "skip: too little room, full disk (needs root to mount a small tmpfs)"
fi

# --- Links planted in the target ---------------------------------------------------------
# DATA is a link to a directory outside: nothing is written through it; the
# run stops there and changes nothing, a file link under a product file's
# name included. Without the directory link, a run replaces the file link
# with the product's file and leaves the file outside as it was.
name=links
dir=$(fresh_dir "$name")
outside=$e2e_work/outside
mkdir -p "$outside/SAMPLES" "$outside/TAB/MORE"
echo "not the installer's" >"$outside/victim.txt"
ln -s "$outside" "$dir/DATA"
ln -s "$outside/victim.txt" "$dir/README.TXT"
status=0
(cd "$dir" && wine setup.exe </dev/null >/dev/null 2>"$e2e_work/$name.err") || status=$?
check "$name: exit status" 1 "$status"
check "$name: the outside directory untouched" "SAMPLES TAB victim.txt" \
  "$(ls "$outside" | tr '\n' ' ' | sed 's/ $//')"
check "$name: nothing written below it" "" "$(find "$outside" -type f ! -name victim.txt)"
check "$name: the link named" "setup: DATA: not created: a link or special file is in the way" \
  "$(tr -d '\r' <"$e2e_work/$name.err" | head -n 1)"
check "$name: nothing changed" "DATA README.TXT setup setup.exe" \
  "$(ls "$dir" | tr '\n' ' ' | sed 's/ $//')"
rm "$dir/DATA"
status=0
(cd "$dir" && wine setup.exe </dev/null >/dev/null 2>&1) || status=$?
check "$name: without the directory link: exit status" 0 "$status"
check "$name: the outside file untouched" "not the installer's" "$(cat "$outside/victim.txt")"
check "$name: README.TXT now the product's own file" "regular file" \
  "$(stat -c %F "$dir/README.TXT" | sed 's/regular empty file/regular file/')"

# --- One file for MS-DOS and Windows --------------------------------------------------
# The dos+windows installer of the demo product as the build packed it, and
# the plain Windows installer of the same product: the same entries after
# the payload info record, the same run under wine.
if [ -n "$dual" ]; then
  plain=$e2e_work/plain-windows.exe
  # Packed as the build packs the dos+windows one: its times in UTC.
  TZ=UTC "$mkinstaller" pack "$product_src" -o "$plain" --stub "$windows_stub" \
    --manifest "$product_src/../product.toml" --quiet
  # first_entry_offset FILE: where its payload starts (the trailer).
  first_entry_offset() {
    od -An -tu4 -j $(($(stat -c %s "$1") - 4)) -N4 "$1" | tr -d ' '
  }
  dual_program=$(first_entry_offset "$dual")
  check "dual: the same entries as the plain Windows installer" \
    "$(entries "$plain" "$(first_entry_offset "$plain")")" "$(entries "$dual" "$dual_program")"
  for kind in dual plain; do
    mkdir -p "$e2e_work/$kind-run"
    cp "${!kind}" "$e2e_work/$kind-run/setup.exe"
    pane_start "$kind" 80 25 "$e2e_work/$kind-run" bash -c 'wine cmd /c setup.exe 2>summary.txt'
  done
  check "dual: exit status" 0 "$(pane_wait dual "$e2e_work/dual-run")"
  pane_wait plain "$e2e_work/plain-run" >/dev/null
  check "dual: the final screen as the plain Windows installer's" "$(pane_capture plain)" \
    "$(pane_capture dual)"
  check "dual: the cursor as the plain Windows installer leaves it" "$(pane_cursor plain)" \
    "$(pane_cursor dual)"
  check "dual: summary" "$(summary fresh "$e2e_work/dual-run" "$(find "$product_src" -type f | wc -l)" 0 0)" \
    "$(tr -d '\r' <"$e2e_work/dual-run/summary.txt")"
  check "dual: the files' bytes, times and write permission as the plain Windows installer's" \
    "$(installed_listing "$e2e_work/plain-run")" "$(installed_listing "$e2e_work/dual-run")"
  check "dual: the product's files, byte for byte" "" \
    "$(diff -r -x 'setup*' -x '.status-*' -x summary.txt "$product_src" "$e2e_work/dual-run" 2>&1)"
  # binutils' own PE reader finds the plain installer's sections in it:
  # the same names as the stub's, and the same code, with the product text
  # block that goes with it, but for the offset of the payload in the block
  # (at byte 156), put in here.
  if objcopy=$(command -v i686-w64-mingw32-objcopy); then
    sections() { i686-w64-mingw32-objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}' | tr '\n' ' '; }
    check "dual: the Windows stub's sections" "$(sections "$windows_stub")" "$(sections "$dual")"
    for file in plain dual; do
      "$objcopy" -O binary -j .text "${!file}" "$e2e_work/$file.text"
    done
    at=$(grep -obUa 'KIT:PRODUCT:TEXT' "$e2e_work/plain.text" | cut -d: -f1)
    printf "$(printf '\\x%02x' $((dual_program & 255)) $((dual_program >> 8 & 255)) \
      $((dual_program >> 16 & 255)) $((dual_program >> 24 & 255)))" |
      dd of="$e2e_work/plain.text" bs=1 seek=$((at + 156)) conv=notrunc status=none
    check "dual: objcopy reads the plain installer's code from it, the payload's offset its own" \
      "$(md5sum <"$e2e_work/plain.text")" "$(md5sum <"$e2e_work/dual.text")"
  fi
else
  echo "skip: the dos+windows installer (the build packs one where the MS-DOS stub is built too)"
fi

e2e_finish
