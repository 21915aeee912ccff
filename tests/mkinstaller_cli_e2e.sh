#!/usr/bin/env bash
# mkinstaller's command line as a user meets it: exit statuses and messages,
# run on the real binary.
#
#   mkinstaller_cli_e2e.sh MKINSTALLER HOST_STUB PRODUCT_DIR VERSION
#
# Usage errors exit 2 with one line naming the offending word and a hint
# line; other failures exit 1 with one "mkinstaller: FILE: PROBLEM" line per
# problem; nothing is written by a refused pack.
set -euo pipefail
mk=$(realpath "$1")
host_stub=$(realpath "$2")
product=$(realpath "$3")
version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

# A product tree with three names that MS-DOS cannot hold.
mkdir -p bad/DATA
echo a >"bad/MY FILE.TXT"
echo b >bad/AUX.TXT
echo c >bad/DATA/LONGNAME.TEXT
echo d >bad/CONFIG.DAT
# An installed layout: PREFIX/bin/mkinstaller, PREFIX/lib/mkinstaller/STUB.
mkdir -p prefix/bin prefix/lib/mkinstaller
cp "$mk" prefix/bin/mkinstaller
cp "$host_stub" prefix/lib/mkinstaller/
echo "previous installer" >keep.out

hint_for() { echo "Try '$1 --help' for more information."; }

# run NAME STATUS ARGS...: runs mkinstaller, leaving NAME.out, NAME.err and
# checking the exit status.
run() {
  local name=$1 want=$2 status=0
  shift 2
  "$mk" "$@" >"$name.out" 2>"$name.err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want: $(cat "$name.err")"
}

# usage NAME PREFIX MESSAGE ARGS...: a usage error: status 2, exactly the
# message line and the hint line.
usage() {
  local name=$1 prefix=$2 message=$3
  shift 3
  run "$name" 2 "$@"
  local want
  want=$(printf '%s: %s\n%s' "$prefix" "$message" "$(hint_for "$prefix")")
  [ "$(cat "$name.err")" = "$want" ] || fail "$name: stderr is
$(cat "$name.err")
expected
$want"
  [ ! -s "$name.out" ] || fail "$name: wrote to stdout"
}

# Usage errors.
usage unknown_command  mkinstaller      "unknown command 'bogus'"      bogus
usage unknown_option   "mkinstaller pack" "unknown option '--foo'"     pack "$product" -o x --foo
usage program_option   mkinstaller      "unknown option '--foo'"       --foo pack "$product" -o x
usage missing_value    "mkinstaller pack" "option '-o' needs a value"  pack "$product" -o
usage missing_argument "mkinstaller verify" "missing argument INSTALLER" verify
usage missing_option   "mkinstaller pack" "missing option --output"    pack "$product"
usage stray_word       "mkinstaller list" "unexpected argument 'extra'" list keep.out extra
usage bad_value        "mkinstaller pack" \
  "invalid value 'huge' for --level (fast, default or best)" pack "$product" -o x --level huge
usage no_command       mkinstaller "no command given (pack, list, verify, extract, compress, expand)"
[ ! -e x ] || fail "a usage error wrote the output"

run version 0 --version
[ "$(cat version.out)" = "mkinstaller $version" ] || fail "--version printed '$(cat version.out)'"
run help 0 pack --help
grep -q -- "--strict" help.out || fail "pack --help does not list --strict"

# Every bad name of the tree, one line each, and nothing written.
run bad_names 1 pack bad -o keep.out --quiet
for want in "bad/AUX.TXT: 'AUX.TXT' cannot be an MS-DOS 8.3 name: 'AUX' is the name of an MS-DOS device" \
            "bad/DATA/LONGNAME.TEXT: 'LONGNAME.TEXT' cannot be an MS-DOS 8.3 name: the extension has 4 characters" \
            "bad/MY FILE.TXT: 'MY FILE.TXT' cannot be an MS-DOS 8.3 name: ' ' is not allowed"; do
  grep -qF "mkinstaller: $want" bad_names.err || fail "bad_names: no line '$want' in $(cat bad_names.err)"
done
[ "$(grep -c '^mkinstaller: bad/' bad_names.err)" -eq 3 ] || fail "bad_names: not 3 lines: $(cat bad_names.err)"
[ "$(cat keep.out)" = "previous installer" ] || fail "bad_names: the output was touched"

# No --stub: the host stub next to mkinstaller, and in the installed layout.
run host_stub 0 pack "$product" -o host.exe --keep CONFIG.DAT --title T --notice N --quiet
[ ! -s host_stub.err ] || fail "host_stub: $(cat host_stub.err)"
# The host stub in front: its bytes, but for the product text block's (160 bytes).
changed=$(cmp -l -n "$(stat -c %s "$host_stub")" "$host_stub" host.exe | wc -l || true)
[ "$changed" -le 160 ] || fail "host_stub: not the host stub in front ($changed bytes differ)"
status=0
prefix/bin/mkinstaller pack "$product" -o installed.exe --keep CONFIG.DAT --title T --notice N \
  --quiet 2>installed.err || status=$?
[ $status -eq 0 ] || fail "installed layout: $(cat installed.err)"
cmp -s installed.exe host.exe || fail "installed layout: another installer than the build tree's"
rm prefix/lib/mkinstaller/*
status=0
prefix/bin/mkinstaller pack "$product" -o none.exe --quiet 2>none.err || status=$?
[ $status -eq 1 ] || fail "missing stub: exit status $status"
grep -qF "$work/prefix/bin" none.err && grep -qF "$work/prefix/lib/mkinstaller" none.err \
  || fail "missing stub: both places are not named: $(cat none.err)"
[ ! -e none.exe ] || fail "missing stub: wrote an output"

# The kit's demo texts: a warning that names both; under --strict an error.
run demo_texts 0 pack "$product" -o demo.exe --keep CONFIG.DAT --quiet
grep -qF "mkinstaller: warning: the installer would show the kit's demo title 'Demo Product 1.0" demo_texts.err \
  && grep -qF "and notice 'Copyright (C) 2026 The Installer Kit Developers'" demo_texts.err \
  || fail "demo_texts: $(cat demo_texts.err)"
run strict 1 pack "$product" -o keep.out --keep CONFIG.DAT --strict --quiet
grep -qF "mkinstaller: --strict: the installer would show the kit's demo title" strict.err \
  || fail "strict: $(cat strict.err)"
[ "$(cat keep.out)" = "previous installer" ] || fail "strict: the output was touched"

# Files of 2 GiB: refused by their size, before any work (sparse: no disk
# space, and a run that read them would take minutes).
mkdir -p huge
echo c >huge/CONFIG.DAT
truncate -s 2G huge/BIG.DAT
run huge_pack 1 pack huge -o keep.out --keep CONFIG.DAT --title T --notice N --quiet
grep -qF "mkinstaller: huge/BIG.DAT: 2147483648 bytes; a file of an installer must be smaller than 2 GiB" \
  huge_pack.err || fail "huge_pack: $(cat huge_pack.err)"
[ "$(cat keep.out)" = "previous installer" ] || fail "huge_pack: the output was touched"
run huge_compress 1 compress huge/BIG.DAT big.stream
grep -qF "mkinstaller: huge/BIG.DAT: too large: 2147483648 bytes" huge_compress.err \
  || fail "huge_compress: $(cat huge_compress.err)"
[ ! -e big.stream ] || fail "huge_compress: wrote an output"

# A damaged installer: verify and extract say the same, and extract writes
# nothing; --plain leaves out the integrity records that find the damage.
cp host.exe damaged.exe
size=$(stat -c %s damaged.exe)
printf '\x55' | dd of=damaged.exe bs=1 seek=$((size - 40)) conv=notrunc status=none
run damaged_verify 1 verify damaged.exe
run damaged_extract 1 extract damaged.exe -C damaged.dir
[ "$(head -n 1 damaged_verify.err)" = "$(head -n 1 damaged_extract.err)" ] \
  || fail "damaged: verify and extract differ: $(cat damaged_verify.err) / $(cat damaged_extract.err)"
grep -q "^mkinstaller: damaged.exe: " damaged_verify.err || fail "damaged: $(cat damaged_verify.err)"
[ ! -e damaged.dir ] || [ -z "$(ls -A damaged.dir)" ] || fail "damaged: extract wrote files"
run plain 0 pack "$product" -o plain.exe --plain --keep CONFIG.DAT --title T --notice N --quiet
run plain_list 0 list plain.exe
grep -q "^integrity: none" plain_list.out || fail "plain: $(head -n 5 plain_list.out)"
run checked_list 0 list host.exe
grep -q "^integrity: payload info record at offset $(stat -c %s "$host_stub"): .* as recorded" \
  checked_list.out || fail "checked: $(head -n 5 checked_list.out)"

# The kit's own stubs are known by their content (a digest that leaves out
# the texts and payload_offset that pack writes), whatever texts and payload
# they carry: each stub the build made, packed twice, differently.
# WORD|its files next to mkinstaller|what list and verify say of the program
bin=$(dirname "$mk")
kit_cases=(
  "linux-x86_64|stub-linux-x86_64|the kit's installer program $version for Linux x86-64"
  "linux-aarch64|stub-linux-aarch64|the kit's installer program $version for Linux aarch64"
  "dos|stub-dos.exe|the kit's installer program $version for MS-DOS"
  "windows|stub-windows.exe|the kit's installer program $version for Windows x86"
  "dos+windows|stub-dos.exe stub-windows.exe|the kit's installer programs $version for MS-DOS ("
)
mkdir -p tiny
echo tiny >tiny/README.TXT
# json_program FILE: the verdict of `list --json` on the program: KIND TARGET VERSION SHA256.
json_program() {
  "$mk" list --json "$1" | python3 -c 'import json, sys
p = json.load(sys.stdin)["stub"]["program"]
print(p["kind"], p["target"], p["version"], p["sha256"])'
}
for case in "${kit_cases[@]}"; do
  IFS='|' read -r word files want <<<"$case"
  built=1
  for f in $files; do [ -f "$bin/$f" ] || built=0; done
  [ $built -eq 1 ] || { echo "kit stubs: --stub $word is not built here"; continue; }
  run "kit_$word.a" 0 pack "$product" -o "kit_$word.a" --stub "$word" --keep CONFIG.DAT \
    --title "First product" --notice "First notice" --quiet
  run "kit_$word.b" 0 pack tiny -o "kit_$word.b" --stub "$word" --plain --title "Another title" \
    --notice "Another notice"
  ! grep -q "note:" "kit_$word.b.err" || fail "kit_$word: pack says $(cat "kit_$word.b.err")"
  verdicts=()
  for out in "kit_$word.a" "kit_$word.b"; do
    run "$out.verify" 0 verify "$out"
    grep -qF "; program: $want" "$out.verify.out" \
      || fail "$out: verify says $(cat "$out.verify.out")"
    run "$out.list" 0 list "$out"
    grep -qF "$want" "$out.list.out" || fail "$out: list says $(head -n 1 "$out.list.out")"
    verdicts+=("$(json_program "$out")")
  done
  [[ "${verdicts[0]}" =~ ^kit\ "$word"\ "$version"\ [0-9a-f]{64}$ ]] \
    || fail "kit_$word: JSON ${verdicts[0]}"
  [ "${verdicts[0]}" = "${verdicts[1]}" ] || fail "kit_$word: JSON ${verdicts[0]} / ${verdicts[1]}"
done
installed_verdict=$(prefix/bin/mkinstaller verify installed.exe) || fail "installed layout: verify"
[[ "$installed_verdict" == *"; program: the kit's installer program $version for "* ]] \
  || fail "installed layout: verify says $installed_verdict"

# Programs that are not the kit's: a small program of anyone's that carries
# the product-text block, and the host stub with one byte of its code
# changed. list names them unknown; verify fails unless told to accept them.
cat >evil.c <<'C_SOURCE'
#include <stdio.h>
/* The product-text block, copied: marker, title, notice, pad, payload offset. */
struct block {
  char marker[16], title[67], notice[72], pad;
  unsigned char payload_offset[4];
} product_text = {"KIT:PRODUCT:TEXT", "Free upgrade", "Trust me", 0, {0}};
int main(void) {
  printf("someone else's program: %s\n", product_text.title);
  return 0;
}
C_SOURCE
cc -o evil evil.c || fail "cc cannot build the foreign program"
run evil_pack 0 pack "$product" -o evil.setup --stub ./evil --keep CONFIG.DAT --title T --notice N
grep -qF "mkinstaller: note: evil.setup: its program (--stub ./evil) is not one of this kit's" \
  evil_pack.err || fail "evil_pack: no note: $(cat evil_pack.err)"
./evil.setup | grep -q "someone else's program: T" \
  || fail "evil.setup does not run the foreign program"
cp host.exe flipped.exe
block_at=$(grep -obaF "KIT:PRODUCT:TEXT" host.exe | cut -d: -f1)
flip_at=$(($(stat -c %s "$host_stub") / 3))  # in the code, well in front of the block
[ $((flip_at + 16)) -lt "$block_at" ] \
  || fail "flipped: byte $flip_at is not in front of the block at $block_at"
byte=$(od -An -tu1 -j "$flip_at" -N1 host.exe)
printf "\\$(printf %03o $((byte ^ 1)))" |
  dd of=flipped.exe bs=1 seek="$flip_at" conv=notrunc status=none
[ "$(cmp -l host.exe flipped.exe | wc -l)" -eq 1 ] || fail "flipped: not one byte changed"
program="an unknown program (it carries the kit's product-text block but is not one of this"
program+=" kit's stubs): running this file runs that program"
unknown="the program in front of the payload is $program"
for case in "evil.setup|$(stat -c %s evil)" "flipped.exe|$(stat -c %s "$host_stub")"; do
  IFS='|' read -r out program_bytes <<<"$case"
  run "$out.list" 0 list "$out"
  grep -qF "; program $program_bytes bytes: $program; payload from" "$out.list.out" \
    || fail "$out: list says $(head -n 1 "$out.list.out")"
  verdict=$(json_program "$out")
  [[ "$verdict" =~ ^unknown\ None\ None\ [0-9a-f]{64}$ ]] || fail "$out: JSON $verdict"
  run "$out.verify" 1 verify "$out"
  expected="mkinstaller: $out: $unknown (--allow-unknown-program accepts it)"
  [ "$(cat "$out.verify.err")" = "$expected" ] \
    || fail "$out: verify says $(cat "$out.verify.err")"
  [ ! -s "$out.verify.out" ] || fail "$out: verify printed $(cat "$out.verify.out")"
  run "$out.allowed" 0 verify "$out" --allow-unknown-program
  [ "$(cat "$out.allowed.err")" = "mkinstaller: warning: $out: $unknown" ] \
    || fail "$out: verify --allow-unknown-program warns $(cat "$out.allowed.err")"
  grep -qF "$out: OK: " "$out.allowed.out" && grep -qF "; program: $program" "$out.allowed.out" \
    || fail "$out: verify --allow-unknown-program says $(cat "$out.allowed.out")"
done

# Something that is no installer.
run not_installer 1 list "$mk"
grep -q "^mkinstaller: $mk: not an installer (" not_installer.err || fail "not_installer: $(cat not_installer.err)"
[ "$(wc -l <not_installer.err)" -eq 1 ] || fail "not_installer: more than one line"
run missing_file 1 verify nothing.exe
grep -q "^mkinstaller: nothing.exe: cannot open" missing_file.err || fail "missing_file: $(cat missing_file.err)"

echo "mkinstaller command line: ok"
