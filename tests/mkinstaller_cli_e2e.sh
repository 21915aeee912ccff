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

# Something that is no installer.
run not_installer 1 list "$mk"
grep -q "^mkinstaller: $mk: not an installer (" not_installer.err || fail "not_installer: $(cat not_installer.err)"
[ "$(wc -l <not_installer.err)" -eq 1 ] || fail "not_installer: more than one line"
run missing_file 1 verify nothing.exe
grep -q "^mkinstaller: nothing.exe: cannot open" missing_file.err || fail "missing_file: $(cat missing_file.err)"

echo "mkinstaller command line: ok"
