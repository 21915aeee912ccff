#!/usr/bin/env bash
# Runs of the Linux installer at the same time in one directory, end to end
# on the real static stub. A run locks the directory: a second one says that
# another installation is running there and exits 7 without touching
# anything, so whatever the timing every file is the product's, no staging
# directory is left, and each exit status is honest (0, or 7; never 1).
#
#   two copies started together, 20 times (fresh installations and
#     updates in turn), on a product of some 70 files and 1 MB, large
#     enough for the runs to overlap;
#   20 copies started together;
#   a run stopped (SIGSTOP) while it stages, another run, then the first
#     continued.
#
#   tests/host_concurrent_e2e.sh MKINSTALLER PRODUCT_DIR STUB
set -euo pipefail
mk=$1
product=$(cd "$2" && pwd)
stub=$3
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/check_lib.sh
source "$(dirname "$0")/check_lib.sh"

big=$work/product
cp -r "$product" "$big"
mkdir -p "$big/MANY"
for i in $(seq 1 60); do printf 'file %d of many\n' "$i" >"$big/MANY/F$i.TXT"; done
head -c 1000000 < <(yes "a line of a large file, for runs that overlap") >"$big/LARGE.BIN"
setup=$work/setup
"$mk" pack "$big" -o "$setup" --stub "$stub" --keep CONFIG.DAT --keep 'DATA/SAMPLES/**' --quiet 2>/dev/null

busy_line() {  # busy_line DIR: what a run that found DIR busy says
  echo "setup: installation in $1: another installation is running in this directory; nothing was written"
}

# start DIR TAG: starts a run in DIR in the background, as from a terminal
# (SIGINT not ignored); its status goes to $work/TAG.status.
start() {
  (
    cd "$1"
    set +e
    env --default-signal=INT,QUIT "$setup" </dev/null >/dev/null 2>"$work/$2.err"
    echo $? >"$work/$2.status"
  ) &
}

# the_product NAME DIR: DIR holds the product exactly, nothing else.
the_product() {
  check "$1: every file the product's, nothing else" "" "$(diff -r "$big" "$2" 2>&1 | head -5 || true)"
}

# --- Two at once, 20 times -----------------------------------------------------
dir=$work/pair
overlapped=0
for round in $(seq 1 20); do
  [ $((round % 2)) -eq 0 ] || { rm -rf "$dir" && mkdir "$dir"; }
  start "$dir" a
  start "$dir" b
  wait
  a=$(cat "$work/a.status") b=$(cat "$work/b.status")
  statuses=$(printf '%s\n' "$a" "$b" | sort | tr '\n' ' ')
  case $statuses in
    "0 0 ") ;;
    "0 7 ")
      overlapped=$((overlapped + 1))
      loser=a && [ "$a" = 7 ] || loser=b
      check "round $round: what the second run says" "$(busy_line "$dir")" "$(cat "$work/$loser.err")" ;;
    *) check "round $round: exit statuses 0 and 7 (or 0 and 0)" "0 7" "$statuses" ;;
  esac
  the_product "round $round" "$dir"
done
echo "two at once: 20 rounds, $overlapped of them overlapped (one run exited 7)"
check "two at once: the runs overlapped at least once" yes "$([ $overlapped -gt 0 ] && echo yes || echo no)"

# --- Twenty at once ----------------------------------------------------------------
dir=$work/twenty
mkdir "$dir"
for i in $(seq 1 20); do start "$dir" "r$i"; done
wait
zero=0 busy=0
for i in $(seq 1 20); do
  case $(cat "$work/r$i.status") in
    0) zero=$((zero + 1)) ;;
    7) busy=$((busy + 1))
       check "twenty at once: what a run that found the directory busy says" "$(busy_line "$dir")" \
         "$(cat "$work/r$i.err")" ;;
    *) check "twenty at once: run $i's exit status" "0 or 7" "$(cat "$work/r$i.status"): $(cat "$work/r$i.err")" ;;
  esac
done
echo "twenty at once: $zero exited 0, $busy exited 7"
check "twenty at once: every run 0 or 7, at least one 0" "20 yes" \
  "$((zero + busy)) $([ $zero -ge 1 ] && echo yes || echo no)"
the_product "twenty at once" "$dir"

# --- A run stopped while it stages, another run, the first continued ---------------
# The first run stages a product with a large file; it is stopped the moment
# its staging directory is there (tried again, up to five times, should it
# have finished before the signal came).
cp -r "$big" "$work/larger"
head -c 40000000 < <(yes "a line of a large file, for a run to be stopped in") >"$work/larger/LARGE.BIN"
"$mk" pack "$work/larger" -o "$setup" --stub "$stub" --keep CONFIG.DAT --quiet 2>/dev/null
dir=$work/paused
caught=0
for attempt in 1 2 3 4 5; do
  rm -rf "$dir" "$work/first.status" && mkdir "$dir"
  start "$dir" first
  shell=$(jobs -p | tail -n 1)
  for _ in $(seq 1 20000); do
    [ -d "$dir/~KITTMP.\$\$\$" ] || [ -e "$work/first.status" ] && break
  done
  pid=$(pgrep -P "$shell" || true)
  [ -n "$pid" ] && kill -STOP "$pid" 2>/dev/null || true
  if [ -n "$pid" ] && [ -d "$dir/~KITTMP.\$\$\$" ] && [ ! -e "$work/first.status" ]; then
    caught=1
    break
  fi
  [ -z "$pid" ] || kill -CONT "$pid" 2>/dev/null || true
  wait
done
check "paused: the first run caught while staging (in $attempt attempts)" 1 "$caught"
if [ $caught = 1 ]; then
  before=$(cd "$dir" && find . | sort)
  status=0
  (cd "$dir" && "$setup" </dev/null >/dev/null 2>"$work/second.err") || status=$?
  check "paused: the second run's exit status" 7 "$status"
  check "paused: what the second run says" "$(busy_line "$dir")" "$(cat "$work/second.err")"
  check "paused: the second run changed nothing" "$before" "$(cd "$dir" && find . | sort)"
  kill -CONT "$pid"
  wait
  check "paused: the first run, continued, exit status" 0 "$(cat "$work/first.status")"
  big=$work/larger the_product "paused" "$dir"
fi

echo "concurrent runs: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
