#!/usr/bin/env bash
# End to end on the host: pack the demo product into a host installer, run
# it in an empty directory, compare every file and modification time with
# the product tree, then run it again as an update installation. Each run
# ends with its summary line on standard error.
#
#   host_install_e2e.sh MKINSTALLER PRODUCT_DIR STUB
set -euo pipefail
mkinstaller=$1
product=$2
stub=$3
export TZ=UTC  # packed MS-DOS times are local time; keep the arithmetic simple

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$mkinstaller" pack "$product" -o "$work/setup" --stub "$stub" --quiet \
  --keep CONFIG.DAT --keep 'DATA/SAMPLES/**'
"$mkinstaller" verify "$work/setup" >/dev/null || fail "verify refused the fresh installer"

mkdir "$work/inst"
(cd "$work/inst" && "$work/setup" >"$work/screen1.txt" 2>"$work/summary1.txt") \
  || fail "first run exited with $?"
files=$(find "$product" -type f | wc -l)
summary() {  # summary FILE EXPECTED
  [ "$(cat "$1")" = "setup: $2" ] || fail "summary: '$(cat "$1")', expected 'setup: $2'"
}
summary "$work/summary1.txt" "fresh installation in $work/inst: $files files written, 0 kept, 0 passed over"

# Every file, byte for byte, and nothing else.
diff -r "$product" "$work/inst" >/dev/null || fail "installed tree differs: $(diff -rq "$product" "$work/inst")"

# Every modification time: the stored MS-DOS time has two-second steps.
while IFS= read -r -d '' f; do
  rel=${f#"$product"/}
  want=$(stat -c %Y "$f")
  want=$((want - want % 2))
  got=$(stat -c %Y "$work/inst/$rel")
  [ "$got" -eq "$want" ] || fail "$rel: modification time $got, expected $want"
done < <(find "$product" -type f -print0)

# The log shows the final display: title on row 1, the full bar on row 14.
head -n 1 "$work/screen1.txt" | grep -q "Demo Product" || fail "no title in the printed display"
sed -n 14p "$work/screen1.txt" | grep -q "│ ████████████████████████████████████████████████████████████████████████████ │\|| ############################################################################ |" \
  || fail "row 14 is not a full bar: $(sed -n 14p "$work/screen1.txt")"

# Second run: an update installation. A kept file changed by the user and
# the settings stay; a replaced file that was removed comes back.
echo "edited by the user" >"$work/inst/DATA/SAMPLES/HELLO.TXT"
echo "user settings" >"$work/inst/CONFIG.DAT"
rm "$work/inst/README.TXT"
rm -r "$work/inst/DATA/TAB"
(cd "$work/inst" && "$work/setup" >"$work/screen2.txt" 2>"$work/summary2.txt") \
  || fail "second run exited with $?"
summary "$work/summary2.txt" "update installation in $work/inst: $((files - 3)) files written, 0 kept, 3 passed over"
[ "$(cat "$work/inst/DATA/SAMPLES/HELLO.TXT")" = "edited by the user" ] || fail "a kept file was overwritten"
[ "$(cat "$work/inst/CONFIG.DAT")" = "user settings" ] || fail "CONFIG.DAT was overwritten"
cmp -s "$product/README.TXT" "$work/inst/README.TXT" || fail "README.TXT was not restored"
cmp -s "$product/DATA/TAB/MORE/GAMMA.TAB" "$work/inst/DATA/TAB/MORE/GAMMA.TAB" \
  || fail "a replace-section directory was not recreated"

# A fresh directory without CONFIG.DAT but with a former sample: kept.
mkdir -p "$work/former/DATA/SAMPLES"
echo "older sample" >"$work/former/DATA/SAMPLES/LETTER.TXT"
(cd "$work/former" && "$work/setup" >/dev/null 2>"$work/summary3.txt") \
  || fail "run over a former installation failed"
summary "$work/summary3.txt" "fresh installation in $work/former: $((files - 1)) files written, 1 kept, 0 passed over"
[ "$(cat "$work/former/DATA/SAMPLES/LETTER.TXT")" = "older sample" ] || fail "a non-empty kept file was replaced"
cmp -s "$product/CONFIG.DAT" "$work/former/CONFIG.DAT" || fail "CONFIG.DAT was not written"

# The hour that comes twice when clocks go back: 02:30 on 2021-10-31 in
# Berlin is stored as such, and the installer and mkinstaller extract both
# take it as its first occurrence, 00:30 UTC (format/dos_time.h).
mkdir -p "$work/dst/product"
echo "twice" >"$work/dst/product/TWICE.TXT"
touch -d @1635640200 "$work/dst/product/TWICE.TXT"
TZ=Europe/Berlin "$mkinstaller" pack "$work/dst/product" -o "$work/dst/setup" --stub "$stub" --quiet
mkdir "$work/dst/inst"
(cd "$work/dst/inst" && TZ=Europe/Berlin "$work/dst/setup" >/dev/null 2>&1) || fail "the DST run failed"
TZ=Europe/Berlin "$mkinstaller" extract "$work/dst/setup" -C "$work/dst/out" >/dev/null
for where in inst out; do
  got=$(stat -c %Y "$work/dst/$where/TWICE.TXT")
  [ "$got" -eq 1635640200 ] || fail "$where: 02:30 of the repeated hour stamped $got, expected 1635640200"
done

echo "host installer end to end: ok"
