#!/usr/bin/env bash
# The host installer's command line, end to end: a table of command lines,
# each run by a fresh copy of an installer packed from the demo product, in
# an empty directory of its own, with standard output in a file. Every case
# checks the exit status, what came out on standard output and standard
# error, and which directories hold what afterwards: nothing is written
# anywhere by a refused command line, --help, --version, --list or --check.
# Then what a run and --check say when files were not written or do not
# decode (read-only files in the way, a damaged stream).
#
#   host_cli_e2e.sh MKINSTALLER PRODUCT_DIR STUB KIT_VERSION
set -euo pipefail
mkinstaller=$(realpath "$1")
product=$(realpath "$2")
stub=$(realpath "$3")
kit_version=$4
export TZ=UTC LC_ALL=C.UTF-8

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/check_lib.sh
source "$(dirname "$0")/check_lib.sh"

title="Demo Product 2.5 - the command-line test"
notice="(C) 1995 The Test Author"
installer=$work/setup
"$mkinstaller" pack "$product" -o "$installer" --stub "$stub" --quiet \
  --keep CONFIG.DAT --keep 'DATA/SAMPLES/**' --title "$title" --notice "$notice"
files=$(find "$product" -type f | wc -l)

# What --list must print, from mkinstaller's own listing of the installer:
# the same sections, directories, files, sizes and times, as a run in a
# directory without CONFIG.DAT (fresh) or with it (update) would treat them.
expected_listing() {
  "$mkinstaller" list "$installer" | awk -v update="$1" '
    $2 == "keep" && /section/ { keep = 1; print "-- keep section --"; next }
    $2 == "replace" && /section/ { keep = 0; print "-- replace section --"; next }
    $2 == "dir" {
      path = $3; gsub(/\\/, "/", path); if (path != ".") path = path "/"
      printf "%-7s%33s%s\n", (keep && update ? "skip" : "create"), "", path; next }
    $2 == "file" {
      path = $NF; gsub(/\\/, "/", path)
      printf "%-7s%10d  %s %s  %s\n", (keep && update ? "skip" : "write"), $3, $6, $7, path }'
}

# The first lines of --help, and the version text.
usage_line="Usage: setup [--target DIR] [--list | --check]"
version_text="$title
$notice
installer kit $kit_version"
hint="; try 'setup --help'"

# A copy of the product as a run leaves it, minus nothing: diff -r against it.
installed() {  # installed DIR: empty when DIR holds exactly the product
  diff -r "$product" "$1" 2>&1 || true
}

# Fields: name | arguments (words, @W@ = the case's directory) | status |
# standard output | standard error | where the product is afterwards.
#   output:  empty, display (the 25-line final display), help, version,
#            listing-fresh, listing-update, checked, or "=TEXT" exactly
#   written: run (the current directory), target:PATH, none (nothing anywhere)
cases=(
  "no arguments ||0|display|=setup: fresh installation in @W@/run: $files files written, 0 kept, 0 passed over|run"
  "help |--help|0|help||none"
  "help, short |-h|0|help||none"
  "help wins over other options |--list --help|0|help||none"
  "version |--version|0|version||none"
  "target, created with its parents |--target @W@/a/b/c|0|display|=setup: fresh installation in @W@/a/b/c: $files files written, 0 kept, 0 passed over|target:@W@/a/b/c"
  "target with = |--target=@W@/t|0|display|=setup: fresh installation in @W@/t: $files files written, 0 kept, 0 passed over|target:@W@/t"
  "target, relative |--target sub/dir|0|display|=setup: fresh installation in @W@/run/sub/dir: $files files written, 0 kept, 0 passed over|target:@W@/run/sub/dir"
  "target, existing update |--target @W@/old|0|display|=setup: update installation in @W@/old: $((files - 3)) files written, 0 kept, 3 passed over|update:@W@/old"
  "target below a file |--target @W@/file/x|5|empty|=setup: cannot create @W@/file/x: a file is in the way|none"
  "list |--list|0|listing-fresh||none"
  "list in an update target |--target @W@/old --list|0|listing-update||none"
  "list, target missing |--list --target @W@/missing|5|empty|=setup: cannot enter @W@/missing: no such directory|none"
  "check |--check|0|=$files files decode soundly||none"
  "unknown option |--bogus|2|empty|=setup: unknown option '--bogus'$hint|none"
  "unknown short option |-x|2|empty|=setup: unknown option '-x'$hint|none"
  "unknown option after a valid one |--list --bogus|2|empty|=setup: unknown option '--bogus'$hint|none"
  "stray word |/opt/prod|2|empty|=setup: unexpected argument '/opt/prod' (the installer takes options only)$hint|none"
  "stray word after an option |--list extra|2|empty|=setup: unexpected argument 'extra' (the installer takes options only)$hint|none"
  "missing value |--target|2|empty|=setup: option '--target' needs a directory$hint|none"
  "empty value |--target=|2|empty|=setup: option '--target' needs a directory$hint|none"
  "missing value before an option |--target --list|2|empty|=setup: option '--target' needs a directory$hint|none"
  "a directory named like an option |--target=-odd|0|display|=setup: fresh installation in @W@/run/-odd: $files files written, 0 kept, 0 passed over|target:@W@/run/-odd"
  "target twice |--target @W@/a --target @W@/b|2|empty|=setup: option '--target' given twice$hint|none"
  "list and check |--list --check|2|empty|=setup: options '--list' and '--check' exclude each other$hint|none"
  "control bytes are not echoed |--$(printf '\033')[2J|2|empty|=setup: unknown option '--?[2J'$hint|none"
)

n=0
for c in "${cases[@]}"; do
  n=$((n + 1))
  IFS='|' read -r name args status out err written <<<"$c"
  name=${name% }
  w=$work/case$n
  mkdir -p "$w/run"
  touch "$w/file"
  # An earlier installation, for the update cases.
  mkdir "$w/old"
  (cd "$w/old" && "$installer" >/dev/null 2>&1)
  echo "user settings" >"$w/old/CONFIG.DAT"
  find "$w" | sort >"$w.before"
  read -r -a words <<<"${args//@W@/$w}"
  got_status=0
  (cd "$w/run" && exec -a setup "$installer" "${words[@]}" >"$w.out" 2>"$w.err") || got_status=$?
  check "$name: exit status" "$status" "$got_status"

  case $out in
    empty) check "$name: standard output" "" "$(cat "$w.out")" ;;
    display)
      check "$name: the final display, 25 lines" 25 "$(wc -l <"$w.out")"
      check "$name: the display's title" "             $title" "$(head -n 1 "$w.out")" ;;
    help) check "$name: usage" "$usage_line" "$(head -n 1 "$w.out")"
      grep -q -- "--target DIR" "$w.out" || check "$name: help names --target" "yes" "no" ;;
    version) check "$name: version" "$version_text" "$(cat "$w.out")" ;;
    listing-fresh) check "$name: listing" "$(expected_listing 0)" "$(cat "$w.out")" ;;
    listing-update) check "$name: listing" "$(expected_listing 1)" "$(cat "$w.out")" ;;
    =*) check "$name: standard output" "${out#=}" "$(cat "$w.out")" ;;
  esac
  check "$name: standard error" "$(printf '%s' "${err#=}" | sed "s|@W@|$w|g")" "$(cat "$w.err")"

  # Where the product went, and that nothing else appeared.
  find "$w" | sort >"$w.after"
  written=${written//@W@/$w}
  case $written in
    run)
      check "$name: installed in the current directory" "" "$(installed "$w/run")"
      check "$name: nothing outside it" "" "$(comm -13 "$w.before" "$w.after" | grep -v "^$w/run/" || true)" ;;
    target:*)
      dir=${written#target:}
      check "$name: installed in the target" "" "$(installed "$dir")"
      check "$name: nothing outside it" "" \
        "$(comm -13 "$w.before" "$w.after" | grep -v "^$dir/" | grep -v -x -F "$(
          d=$dir; while [ "$d" != "$w" ] && [ "$d" != / ]; do echo "$d"; d=$(dirname "$d"); done)" || true)" ;;
    update:*)
      dir=${written#update:}
      check "$name: the settings kept" "user settings" "$(cat "$dir/CONFIG.DAT")"
      check "$name: nothing new anywhere" "" "$(comm -13 "$w.before" "$w.after")" ;;
    none)
      check "$name: nothing written anywhere" "" "$(comm -13 "$w.before" "$w.after")"
      check "$name: the update target untouched" "user settings" "$(cat "$w/old/CONFIG.DAT")" ;;
  esac
done

# --- What a run says when something stands in its way ------------------------
# Each case prepares the directory (something where a product file or
# directory goes) or the installer (one stream's header broken), runs it and
# checks the status, the lines on standard error (the obstacle, then the
# summary, or what stands in its place, or --check's result) and the files:
# a run is all or nothing, so either every product file is there or none of
# them is, and what the case put there is as it was (a file packed writable
# replaces even a read-only one, which is the product's own).
# One stream's header broken: in an installer without integrity records, so
# that the run meets it (with them, the installer refuses itself as a whole
# before it starts: the cases after these).
plain=$work/setup-plain
"$mkinstaller" pack "$product" -o "$plain" --stub "$stub" --quiet --plain \
  --keep CONFIG.DAT --keep 'DATA/SAMPLES/**' --title "$title" --notice "$notice"
damaged=$work/setup-damaged
readme_record=$("$mkinstaller" list "$plain" | awk '$2 == "file" && $NF == "README.TXT" { print $1 }')
cp "$plain" "$damaged"
printf '\xff\xff' | dd of="$damaged" bs=1 seek=$((readme_record + 26)) conv=notrunc 2>/dev/null

stopped="setup: fresh installation in @RUN@: stopped; nothing was changed"
# name | installer | arguments | prepare (in the run directory) | status |
# standard error | standard output | product afterwards (all, none)
failure_cases=(
  "read-only product files are replaced|$installer||echo mine >README.TXT; mkdir DATA; echo mine >DATA/LIST.TXT; chmod a-w README.TXT DATA/LIST.TXT DATA|0|setup: fresh installation in @RUN@: $files files written, 0 kept, 0 passed over|display|all"
  "a file where a directory goes|$installer||echo mine >DATA|1|setup: DATA is a file, not a directory
$stopped|display|none"
  "a directory where a file goes|$installer||mkdir -p README.TXT/SUB|1|setup: README.TXT: not written: a directory is in the way
$stopped|display|none"
  "a damaged stream|$damaged|||1|setup: README.TXT: not written: damaged in the installer
$stopped|display|none"
  "check finds a damaged stream|$damaged|--check||3|setup: the installer is damaged or incomplete (a file in it does not decode)
setup: README.TXT: damaged in the installer|=$((files - 1)) files decode soundly, 1 damaged|none"
)
for c in "${failure_cases[@]}"; do
  IFS='|' read -r -d '' name setup args prepare status err out after <<<"$c" || true
  after=${after%$'\n'}
  n=$((n + 1))
  w=$work/case$n
  mkdir -p "$w/run"
  (cd "$w/run" && eval "$prepare")
  before=$(cd "$w/run" && find . ! -name . -printf '%p %s %m\n' | sort)
  got_status=0
  read -r -a words <<<"$args"
  (cd "$w/run" && exec -a setup "$setup" "${words[@]}" >"$w.out" 2>"$w.err") || got_status=$?
  check "$name: exit status" "$status" "$got_status"
  check "$name: standard error" "${err//@RUN@/$w/run}" "$(cat "$w.err")"
  if [ "$out" = display ]; then
    check "$name: the final display" 25 "$(wc -l <"$w.out")"
  else
    check "$name: standard output" "${out#=}" "$(cat "$w.out")"
  fi
  if [ "$after" = all ]; then
    check "$name: the product, whole" "" "$(diff -r -x LIST.TXT "$product" "$w/run" 2>&1 || true)"
    check "$name: the user's own file kept" "mine" "$(cat "$w/run/DATA/LIST.TXT")"
  else
    check "$name: nothing changed" "$before" "$(cd "$w/run" && find . ! -name . -printf '%p %s %m\n' | sort)"
  fi
done

# --- An installer with integrity records that is damaged, cut or extended ---
# It refuses itself before it draws or writes anything.
size=$(stat -c %s "$installer")
whole_cases=(
  "a changed byte|flip|its contents differ from what was packed"
  "cut by one byte|cut|it is cut short or has something appended"
  "bytes appended|append|it is cut short or has something appended"
)
for c in "${whole_cases[@]}"; do
  IFS='|' read -r name how why <<<"$c"
  n=$((n + 1))
  w=$work/case$n
  mkdir -p "$w/run"
  cp "$installer" "$w/setup"
  case $how in
    flip) printf '\x5a' | dd of="$w/setup" bs=1 seek=$((size - 3000)) conv=notrunc 2>/dev/null ;;
    cut) truncate -s $((size - 1)) "$w/setup" ;;
    append) printf 'tail' >>"$w/setup" ;;
  esac
  for args in "" --check --list; do
    got_status=0
    (cd "$w/run" && exec -a setup "$w/setup" $args >"$w.out" 2>"$w.err") || got_status=$?
    check "$name ${args:-run}: exit status" 3 "$got_status"
    suffix="; nothing was written"
    [ "$args" = --check ] && suffix=""
    check "$name ${args:-run}: standard error" \
      "setup: the installer is damaged or incomplete ($why)$suffix" "$(cat "$w.err")"
    check "$name ${args:-run}: standard output" "" "$(cat "$w.out")"
    check "$name ${args:-run}: nothing written" "" "$(ls -A "$w/run")"
  done
done

# A time zone the C library cannot read makes every stamp UTC: said once,
# before the summary. A zone it reads (a file, a rule of TZ's own) says
# nothing.
zone_cases=(
  "Europe/Berln|setup: time zone 'Europe/Berln' cannot be read: file times are set as UTC"
  "/no/such/zone|setup: time zone '/no/such/zone' cannot be read: file times are set as UTC"
  "Europe/Berlin|"
  "CET-1CEST,M3.5.0,M10.5.0/3|"
)
for c in "${zone_cases[@]}"; do
  IFS='|' read -r zone said <<<"$c"
  n=$((n + 1))
  w=$work/case$n
  mkdir -p "$w/run"
  got_status=0
  (cd "$w/run" && TZ=$zone exec -a setup "$installer" >/dev/null 2>"$w.err") || got_status=$?
  check "TZ=$zone: exit status" 0 "$got_status"
  check "TZ=$zone: standard error" \
    "$(printf '%s%ssetup: fresh installation in %s: %s files written, 0 kept, 0 passed over' \
        "$said" "${said:+$'\n'}" "$w/run" "$files")" "$(cat "$w.err")"
done

echo "host installer command line: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
