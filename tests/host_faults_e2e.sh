#!/usr/bin/env bash
# The Linux installer when things go wrong, end to end: a damaged byte, a cut
# installer, a full disk, kills part-way, a read-only directory, links and a
# FIFO planted in the target, execute bits. Each case checks the exit status,
# the lines on standard error and what is on the disk afterwards: every
# product name either as it was or complete, nothing outside the target.
#
#   tests/host_faults_e2e.sh MKINSTALLER PRODUCT_DIR
#
# The full disk uses a small tmpfs and the read-only directory another user:
# both need root (CI runs as root) and are skipped with a message otherwise.
set -euo pipefail
mk=$1
product=$(cd "$2" && pwd)
work=$(mktemp -d)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
root=0
[ "$(id -u)" -eq 0 ] && root=1

# The installer: the demo product, with integrity records (the default).
setup=$work/setup
"$mk" pack "$product" -o "$setup" --keep CONFIG.DAT --keep 'DATA/SAMPLES/**' --quiet
size=$(stat -c %s "$setup")

# run DIR [ARGS...]: runs the installer in DIR with output to files; sets
# status, and out/err hold what it printed.
run() {
  local dir=$1
  shift
  set +e
  (cd "$dir" && timeout 20 "$@" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  set -e
}

# Every product file under DIR is missing, complete, or (given OLD) as it
# was before; no temporary file is left unless allowed.
check_names() {  # check_names NAME DIR [allow-temp]; PRODUCT overrides the product tree
  local name=$1 dir=$2 allow=${3:-}
  local tree=${PRODUCT:-$product}
  local bad=0
  while IFS= read -r -d '' f; do
    local rel=${f#"$dir"/}
    case $rel in
      *'~KITTMP.$'?? | *'~KITCFG.$$$')
        [ -n "$allow" ] || { fail "$name: temporary file $rel left"; bad=1; }
        continue ;;
      OLD.TXT) continue ;;
    esac
    if [ -f "$tree/$rel" ]; then
      cmp -s "$f" "$tree/$rel" || { [ "$(cat "$f")" = "old" ] || { fail "$name: $rel is neither old nor complete"; bad=1; }; }
    else
      fail "$name: $rel is no product file"
      bad=1
    fi
  done < <(find "$dir" -type f -print0)
  return $bad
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

# --- A full disk: the files that fit, nothing cut short, status 1 ----------
if [ $root = 1 ] && mkdir -p "$work/small" && mount -t tmpfs -o size=256k tmpfs "$work/small" 2>/dev/null; then
  mounts+=("$work/small")
  run "$work/small" "$setup"
  if [ $status -eq 1 ] && grep -q "not written: disk full" "$work/err" &&
     check_names "full disk" "$work/small" && [ ! -e "$work/small/CONFIG.DAT" ]; then
    pass "full disk: status 1, $(grep -c 'not written' "$work/err") lines, no name cut short, CONFIG.DAT held back"
  else
    fail "full disk: status $status, stderr: $(cat "$work/err")"
  fi
else
  echo "skip: full disk (needs root to mount a small tmpfs)"
fi

# --- Killed part-way, then a second run completes ---------------------------
# Kills the installer the moment a given temporary name appears: while a file
# of the keep section is being decoded, while one of the replace section is,
# and while CONFIG.DAT waits for the others. Large files in both sections
# keep each of those moments long enough to be caught.
big=$work/big-product
cp -r "$product" "$big"
head -c 40000000 < <(yes "a line of a large sample file, long enough to take a moment") >"$big/DATA/SAMPLES/LARGE.TXT"
head -c 40000000 < <(yes "a line of a large program file, long enough to take a moment") >"$big/LARGE.BIN"
big_setup=$work/big-setup
"$mk" pack "$big" -o "$big_setup" --keep CONFIG.DAT --keep 'DATA/SAMPLES/**' --quiet 2>/dev/null
for point in 'DATA/SAMPLES/~KITTMP.$$$' '~KITTMP.$$$' '~KITCFG.$$$'; do
  dir=$work/t-kill && rm -rf "$dir" && mkdir "$dir"
  echo old >"$dir/README.TXT"
  (cd "$dir" && exec "$big_setup" </dev/null >/dev/null 2>&1) &
  pid=$!
  for _ in $(seq 1 4000); do
    [ -e "$dir/$point" ] && break
    kill -0 $pid 2>/dev/null || break
  done
  kill -9 $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  if [ ! -e "$dir/$point" ] && [ ! -e "$dir/CONFIG.DAT" ] && ! find "$dir" -name '~KIT*' | grep -q .; then
    fail "killed at $point: the run was not caught there"
  elif PRODUCT=$big check_names "killed at $point" "$dir" allow-temp && [ ! -e "$dir/CONFIG.DAT" ]; then
    run "$dir" "$big_setup"
    if [ $status -eq 0 ] && grep -q "^.*fresh installation" "$work/err" &&
       diff -r -q "$big" "$dir" >/dev/null; then
      pass "killed at $point: names old or complete, no CONFIG.DAT; the second run is fresh and completes"
    else
      fail "killed at $point: the second run: status $status, $(cat "$work/err"); $(diff -r -q "$big" "$dir" | head -3)"
    fi
  else
    fail "killed at $point: what the kill left"
  fi
done

# --- A read-only directory: nothing written, every file reported -----------
dir=$work/t-readonly && rm -rf "$dir" && mkdir "$dir"
chmod 555 "$dir"
if [ $root = 1 ]; then
  chmod 755 "$work"
  run "$dir" setpriv --reuid=65534 --regid=65534 --clear-groups "$setup"
else
  run "$dir" "$setup"
fi
if [ $status -eq 1 ] && [ -z "$(ls -A "$dir")" ] && grep -q "not written: permission denied" "$work/err"; then
  pass "read-only directory: status 1, nothing written: $(tail -1 "$work/err")"
else
  fail "read-only directory: status $status, stderr: $(cat "$work/err")"
fi
chmod 755 "$dir"

# --- Links and a FIFO planted in the target ---------------------------------
dir=$work/t-links && rm -rf "$dir" && mkdir -p "$dir" "$work/elsewhere"
echo "not yours" >"$work/elsewhere/README.TXT"
echo "hard" >"$work/elsewhere/LINKED"
ln -s "$work/elsewhere/README.TXT" "$dir/README.TXT"   # a file name that is a symlink
ln "$work/elsewhere/LINKED" "$dir/DEMO.OVL"            # a second name of another file
mkfifo "$dir/CONFIG.DAT"                                # a FIFO under a product name
ln -s "$work/elsewhere" "$dir/DATA"                     # a directory that is a symlink
if [ $root = 1 ]; then chown -h 65534:65534 "$dir/DATA"; fi
before=$(cd "$work/elsewhere" && md5sum ./*)
run "$dir" "$setup"
after=$(cd "$work/elsewhere" && md5sum ./*)
if [ $status -ne 124 ] && [ "$before" = "$after" ] && [ ! -L "$dir/README.TXT" ] &&
   cmp -s "$dir/README.TXT" "$product/README.TXT" && cmp -s "$dir/DEMO.OVL" "$product/DEMO.OVL" &&
   [ "$(cat "$work/elsewhere/LINKED")" = hard ]; then
  if [ $root = 1 ]; then
    if [ $status -eq 1 ] && grep -q "DATA.*not written: a link or special file is in the way" "$work/err"; then
      pass "planted links: nothing outside changed, links and FIFO replaced, another user's DATA link refused"
    else
      fail "planted links: status $status, stderr: $(cat "$work/err")"
    fi
  else
    pass "planted links: nothing outside changed, links and FIFO replaced (own DATA link followed)"
  fi
else
  fail "planted links: status $status; outside changed: $([ "$before" = "$after" ] && echo no || echo yes); stderr: $(cat "$work/err")"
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
