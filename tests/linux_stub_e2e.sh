#!/usr/bin/env bash
# The static Linux installers where users run them: machines the vendor has
# never seen. Each stub must be one static executable (no program
# interpreter, no shared library) of at most 64 KiB, and an installer packed
# with it must lay out the product byte for byte, with every file's stored
# time:
#   - x86-64 in an empty root file system: a chroot holding nothing but the
#     installer (no /proc, so the program finds itself from argv[0]; no /etc,
#     so stored times are UTC), started by absolute path, through PATH, and
#     with --target; and once more with an /etc/localtime of UTC+9;
#   - aarch64 under qemu-user, with /etc hidden (a private mount namespace),
#     so its times are UTC too.
# The chroot needs root, the aarch64 run qemu-aarch64 and the aarch64 stub:
# a part that cannot run says so and is skipped; with nothing to run the
# test is skipped (status 77).
#
#   linux_stub_e2e.sh MKINSTALLER PRODUCT_DIR STUB_X86_64 [STUB_AARCH64]
set -euo pipefail
mkinstaller=$(realpath "$1")
product=$(realpath "$2")
stub_x86_64=$(realpath "$3")
stub_aarch64=${4:+$(realpath "$4")}

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/check_lib.sh
source "$(dirname "$0")/check_lib.sh"
ran=0
skip() { echo "SKIP: $*"; }

# The stubs themselves.
for stub in "$stub_x86_64" $stub_aarch64; do
  name=$(basename "$stub")
  check "$name: no dynamic section" "There is no dynamic section in this file." \
    "$(readelf -d "$stub" | sed '/^$/d')"
  check "$name: no program interpreter" "" "$(readelf -lW "$stub" | grep -i interp || true)"
  size=$(stat -c %s "$stub")
  check "$name: at most 64 KiB ($size bytes)" yes "$([ "$size" -le 65536 ] && echo yes || echo no)"
done
check "stub-linux-x86_64: machine" "Advanced Micro Devices X86-64" \
  "$(readelf -h "$stub_x86_64" | sed -n 's/^ *Machine: *//p')"
if [ -n "$stub_aarch64" ]; then
  check "stub-linux-aarch64: machine" "AArch64" \
    "$(readelf -h "$stub_aarch64" | sed -n 's/^ *Machine: *//p')"
fi

# Packed with the packing machine's local time set to UTC: each stored time
# is the product file's UTC time, which an installer without TZ and without
# /etc/localtime gives back.
pack() {  # pack STUB OUT
  TZ=UTC "$mkinstaller" pack "$product" -o "$2" --stub "$1" --quiet --keep CONFIG.DAT
}

# check_tree NAME DIR SHIFT: DIR holds the product byte for byte (files
# other than the product's are listed), each file with the product file's
# time, rounded down to the two-second step of the stored times, minus
# SHIFT seconds.
check_tree() {
  local name=$1 dir=$2 shift=$3 f rel want got times=""
  check "$name: the product, byte for byte" "" \
    "$(diff -r -x setup -x bin -x etc "$product" "$dir" 2>&1 || true)"
  while IFS= read -r -d '' f; do
    rel=${f#"$product"/}
    want=$(stat -c %Y "$f")
    want=$((want - want % 2 - shift))
    got=$(stat -c %Y "$dir/$rel" 2>/dev/null || echo missing)
    [ "$got" = "$want" ] || times+="$rel: $got, expected $want"$'\n'
  done < <(find "$product" -type f -print0)
  check "$name: stored times" "" "${times%$'\n'}"
}

# --- x86-64 in an empty chroot ------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  skip "x86-64 in an empty chroot needs root (chroot(2))"
elif ! [ -x /usr/sbin/chroot ]; then
  skip "x86-64 in an empty chroot needs /usr/sbin/chroot"
else
  ran=1
  pack "$stub_x86_64" "$work/setup"
  # name | how it is started (in the chroot) | where the product lands | /etc/localtime
  cases=(
    "absolute path|/setup||"
    "found through PATH|bin/setup||"
    "--target|/setup --target /opt/prod/1.0|opt/prod/1.0|"
    "local time UTC+9|/setup||Asia/Tokyo"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name how where zone <<<"$c"
    root=$work/root-${name//[^a-z0-9]/_}
    mkdir -p "$root"
    shift=0
    if [ -n "$zone" ]; then
      mkdir "$root/etc"
      cp "/usr/share/zoneinfo/$zone" "$root/etc/localtime"
      shift=$((9 * 3600))
    fi
    status=0
    if [ "$how" = bin/setup ]; then
      mkdir "$root/bin"
      cp "$work/setup" "$root/bin/setup"
      env -i PATH=/bin /usr/sbin/chroot "$root" setup >"$work/out" 2>"$work/err" || status=$?
    else
      cp "$work/setup" "$root/setup"
      read -r -a words <<<"$how"
      env -i /usr/sbin/chroot "$root" "${words[@]}" >"$work/out" 2>"$work/err" || status=$?
    fi
    check "x86-64, $name: exit status" 0 "$status"
    check "x86-64, $name: summary" \
      "setup: fresh installation in /$where: $(find "$product" -type f | wc -l) files written, 0 kept, 0 passed over" \
      "$(cat "$work/err")"
    check "x86-64, $name: the final display" 25 "$(wc -l <"$work/out")"
    check_tree "x86-64, $name" "$root/$where" "$shift"
    [ -n "$zone" ] && rm -r "$root/etc"
    [ -z "$where" ] || check "x86-64, $name: nothing beside the target" "$(printf '%s\n' opt setup)" \
      "$(ls "$root")"
  done
fi

# --- aarch64 under qemu-user ----------------------------------------------------
# /etc is hidden by a tmpfs in a private mount namespace; where that is not
# allowed (a container without the capability), a machine whose own local
# time is UTC shows the same, and any other is skipped.
hide_etc=(unshare --mount --propagation private sh -c 'mount -t tmpfs none /etc && exec "$@"' _)
hide_etc_works=1
"${hide_etc[@]}" true 2>/dev/null || hide_etc_works=0
if [ -z "$stub_aarch64" ]; then
  skip "aarch64: no stub-linux-aarch64 was built (its toolchain is missing)"
elif ! command -v qemu-aarch64 >/dev/null; then
  skip "aarch64: qemu-aarch64 (Debian's qemu-user) is not installed"
elif [ "$hide_etc_works" -eq 0 ] && [ "$(env -u TZ date +%z)" != +0000 ]; then
  skip "aarch64: /etc cannot be hidden here (no mount namespace) and local time is not UTC"
else
  ran=1
  [ "$hide_etc_works" -eq 1 ] || hide_etc=()
  pack "$stub_aarch64" "$work/setup-aarch64"
  mkdir "$work/aarch64"
  status=0
  (cd "$work/aarch64" && env -i PATH="$PATH" "${hide_etc[@]}" qemu-aarch64 "$work/setup-aarch64" \
    >"$work/out" 2>"$work/err") || status=$?
  check "aarch64: exit status" 0 "$status"
  check "aarch64: summary" \
    "setup-aarch64: fresh installation in $work/aarch64: $(find "$product" -type f | wc -l) files written, 0 kept, 0 passed over" \
    "$(cat "$work/err")"
  check "aarch64: the final display" 25 "$(wc -l <"$work/out")"
  check_tree "aarch64" "$work/aarch64" 0
fi

[ "$ran" -eq 1 ] || exit 77
echo "Linux stubs: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
