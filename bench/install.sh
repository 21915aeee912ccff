#!/usr/bin/env bash
# bench/install.sh [RUNS] [PART_BYTES]
#
# The host installer at work: packs the bench's 8.3 tree into an installer
# with the static stub of this machine, runs it RUNS times (default 5), each
# time into a fresh empty directory, and reports the time per run, the
# installed megabytes per second and the peak resident memory (the largest
# of all runs). Next to it, in the same run and on the same files: tar
# extracting a gzip -6 tarball of the tree, the usual way to ship a tree,
# and tar extracting the same tree uncompressed (what writing the files alone
# costs: the floor).
# CPU time (user + system) is shown apart: the installer puts every file's
# data on the disk (fsync) before it moves it into place, tar does not, so
# on a slow disk the wall clock mostly measures those waits.
#
# The 8.3 tree is the benchmark corpus (bench/make_corpus.sh, 69 MB) laid out
# as a product: one directory per corpus file (TEXT, SOURCE, BINARY,
# DATABASE, DICT, XZ, MGC), each file cut into parts of PART_BYTES (default
# 1 MiB: 69 files; 32768 gives 2,114 files, where the cost per file shows)
# PART0000.DAT, PART0001.DAT, ..., and a CONFIG.DAT in a keep section. The corpus is built
# into a cache directory when it is not there yet (KIT_CORPUS_DIR, default
# ~/.cache/kit-bench-corpus; needs apt-get download); the programs are built
# in build-bench/ (or KIT_BENCH_BUILD: the stub's flags are fixed, whatever
# the build type; KIT_BENCH_STUB names another stub, e.g. an older build's,
# to measure it on the same tree). The peak memory is GNU time's %M (maximum resident set
# size, KiB); the budget is 1024 KiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIT_BENCH_BUILD:-$root/build-bench}
corpus=${KIT_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kit-bench-corpus}
runs=${1:-5}
part_bytes=${2:-1048576}
arch=$(uname -m)
rss_budget_kib=1024

[ -x /usr/bin/time ] || { echo "install.sh: needs GNU time (/usr/bin/time, package time)" >&2; exit 1; }

layout=(text.pod:TEXT source.cxx:SOURCE binary.x86-64:BINARY database.sqlite:DATABASE
        dict.txt:DICT compressed.xz:XZ repetitive.mgc:MGC)
missing=0
for entry in "${layout[@]}"; do [ -f "$corpus/${entry%%:*}" ] || missing=1; done
if [ $missing = 1 ]; then
  echo "install.sh: building the corpus in $corpus" >&2
  "$root/bench/make_corpus.sh" "$corpus" >&2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIT_BENCH=ON -DKIT_DOS=OFF \
  >/dev/null
cmake --build "$build" --target mkinstaller "stub-linux-$arch" >/dev/null
mkinstaller=$build/bin/mkinstaller
stub=${KIT_BENCH_STUB:-$build/bin/stub-linux-$arch}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
for entry in "${layout[@]}"; do
  mkdir "$tree/${entry#*:}"
  split -b "$part_bytes" -d -a 4 --additional-suffix=.DAT "$corpus/${entry%%:*}" "$tree/${entry#*:}/PART"
done
echo "settings of the benchmark product" >"$tree/CONFIG.DAT"
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
files=$(find "$tree" -type f | wc -l)

TZ=UTC "$mkinstaller" pack "$tree" -o "$work/setup" --stub "$stub" --keep CONFIG.DAT --quiet
tar -czf "$work/tree.tgz" -C "$tree" .
tar -cf "$work/tree.tar" -C "$tree" .

# measure NAME COMMAND...: runs COMMAND in a fresh empty directory RUNS
# times; prints "NAME best median peak-KiB cpu", the times in seconds of
# wall clock, cpu the median of user + system time.
measure() {
  local name=$1 i start end times=() cpus=() peak=0 rss user sys
  shift
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/inst"
    mkdir "$work/inst"
    start=$EPOCHREALTIME
    (cd "$work/inst" && /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >/dev/null 2>"$work/err") || {
      cat "$work/err" >&2
      echo "install.sh: $name failed" >&2
      exit 1
    }
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
    read -r rss user sys < <(tail -n 1 "$work/rss")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
    [ -n "${BENCH_VERBOSE:-}" ] && echo "$name run $i: $rss KiB, cpu ${cpus[-1]} s" >&2
    [ "$rss" -gt "$peak" ] && peak=$rss
    if [ "$i" -eq 0 ]; then
      diff -r "$tree" "$work/inst" >/dev/null || {
        echo "install.sh: $name did not lay out the tree" >&2
        exit 1
      }
    fi
  done
  local cpu
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }')
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" -v peak="$peak" -v cpu="$cpu" '
    { t[NR] = $1 } END { printf "%s %s %s %s %s\n", name, t[1], t[int((NR + 1) / 2)], peak, cpu }'
}

installer=$(measure installer "$work/setup")
peer=$(measure "tar xzf" tar -xzf "$work/tree.tgz")
floor=$(measure "tar xf" tar -xf "$work/tree.tar")
read -r _ best median peak cpu <<<"$installer"
read -r _ _ peer_best peer_median peer_peak peer_cpu <<<"$peer"
read -r _ _ floor_best floor_median floor_peak floor_cpu <<<"$floor"

echo "# $(date -u +%Y-%m-%dT%H:%MZ) $(git -C "$root" rev-parse --short HEAD) on $(nproc) cores, $arch"
echo "# tree: $files files, $bytes bytes; installer $(stat -c %s "$work/setup") bytes" \
     "(stub $(stat -c %s "$stub")), tarball $(stat -c %s "$work/tree.tgz") bytes; $runs runs each"
awk -v b="$bytes" -v best="$best" -v med="$median" -v peak="$peak" -v cpu="$cpu" \
    -v pb="$peer_best" -v pm="$peer_median" -v pp="$peer_peak" -v pc="$peer_cpu" \
    -v fb="$floor_best" -v fm="$floor_median" -v fp="$floor_peak" -v fc="$floor_cpu" \
    -v budget="$rss_budget_kib" 'BEGIN {
  printf "| program | best s | median s | MB/s (median) | CPU s (median) | CPU vs tar xzf | peak RSS KiB |\n"
  printf "|---|---:|---:|---:|---:|---:|---:|\n"
  over = peak > budget ? " (over the budget of " budget ")" : ""
  printf "| installer | %.3f | %.3f | %.0f | %.2f | **%.2fx** | %d%s |\n", best, med, b / med / 1e6,
         cpu, cpu / pc, peak, over
  printf "| tar xzf | %.3f | %.3f | %.0f | %.2f | 1.00x | %d |\n", pb, pm, b / pm / 1e6, pc, pp
  printf "| tar xf (floor) | %.3f | %.3f | %.0f | %.2f | %.2fx | %d |\n", fb, fm, b / fm / 1e6, fc,
         fc / pc, fp
}'
[ "$peak" -le "$rss_budget_kib" ]
