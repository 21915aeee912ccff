#!/usr/bin/env bash
# bench/pack_threads.sh [MKINSTALLER]
#
# `mkinstaller pack` on 1 and 2 threads (--threads), at the default and the
# best level (auto literals, the default), on two products:
#
#   corpus  the seven files of the benchmark corpus (bench/make_corpus.sh,
#           built into KIT_CORPUS_DIR when missing) under MS-DOS names
#   big     one text-like file of KIT_THREADS_MIB MiB (default 256), made by
#           bench/text_file.sh (a fixed seed: the same bytes on every machine)
#
# Each configuration runs KIT_THREADS_RUNS times (default 3), and the run
# with the shortest wall time is shown (the others lost time to other
# work on the machine): its wall time, throughput (product bytes per wall
# second), CPU time (user + system), the peak memory (maximum resident set
# size, /usr/bin/time, the largest of the runs) and the speed-up over 1
# thread in the same script run.
# The installers of every thread count are compared with cmp: the script
# fails if any differs from the one-thread installer.
#
#   KIT_THREADS       the thread counts (default "1 2"; the first is the
#                     reference)
#   KIT_THREADS_PRODUCTS  which products (default "corpus big")
#   KIT_THREADS_DIR   where the products and installers are made and kept
#                     (default: a temporary directory, removed at the end)
#
# Needs /usr/bin/time (Debian package `time`). On a machine that other work
# shares, the wall times (and so the speed-ups) are noisy: the load average
# is printed with the table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mk=${1:-$root/build/bin/mkinstaller}
corpus=${KIT_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kit-bench-corpus}
mib=${KIT_THREADS_MIB:-256}
runs=${KIT_THREADS_RUNS:-3}
read -r -a products <<<"${KIT_THREADS_PRODUCTS:-corpus big}"
read -r -a counts <<<"${KIT_THREADS:-1 2}"
[ -x /usr/bin/time ] || { echo "pack_threads.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

if [ -n "${KIT_THREADS_DIR:-}" ]; then
  work=$KIT_THREADS_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# The corpus under MS-DOS names, hard-linked (or copied) into a product.
files=(text.pod source.cxx binary.x86-64 database.sqlite dict.txt compressed.xz repetitive.mgc)
names=(TEXT.POD SOURCE.CXX BINARY.X64 DATABASE.SQL DICT.TXT COMPRESS.XZ REPEAT.MGC)
for f in "${files[@]}"; do
  [ -f "$corpus/$f" ] && continue
  echo "pack_threads.sh: building the corpus in $corpus" >&2
  "$root/bench/make_corpus.sh" "$corpus" >&2
  break
done
rm -rf "$work/corpus" && mkdir -p "$work/corpus"
for i in "${!files[@]}"; do
  ln "$corpus/${files[$i]}" "$work/corpus/${names[$i]}" 2>/dev/null ||
    cp "$corpus/${files[$i]}" "$work/corpus/${names[$i]}"
done

bytes=$((mib << 20))
mkdir -p "$work/big"
"$root/bench/text_file.sh" "$bytes" "$work/big/TEXT.DAT"

echo "### pack on ${counts[*]} threads: $(date -u +%Y-%m-%dT%H:%MZ)," \
     "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| product | level | threads | wall s | MB/s | CPU s | peak RSS MiB | speed-up |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
failed=0
for product in "${products[@]}"; do
  product_bytes=$(find "$work/$product" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  for level in default best; do
    reference=
    for t in "${counts[@]}"; do
      out="$work/$product-$level-$t.exe"
      wall= rss=0
      for ((run = 0; run < runs; run++)); do
        # The product has no CONFIG.DAT: pack warns about it (a warning only).
        /usr/bin/time -o "$work/time.log" -f "%e %U %S %M" "$mk" pack "$work/$product" -o "$out" \
          --level "$level" --threads "$t" --title Bench --notice Bench --quiet 2>"$work/run.err" \
          || { echo "pack_threads.sh: pack failed: $(cat "$work/run.err")" >&2; exit 1; }
        read -r w u s r <"$work/time.log"
        [ "$r" -gt "$rss" ] && rss=$r
        if [ -z "$wall" ] || awk -v a="$w" -v b="$wall" 'BEGIN { exit !(a < b) }'; then
          wall=$w user=$u sys=$s
        fi
      done
      [ -n "$reference" ] || reference=$wall
      awk -v p="$product" -v l="$level" -v t="$t" -v w="$wall" -v u="$user" -v s="$sys" \
          -v r="$rss" -v b="$product_bytes" -v ref="$reference" 'BEGIN {
        printf "| %s | %s | %d | %.1f | %.1f | %.1f | %.0f | %.2f |\n",
               p, l, t, w, b / w / 1e6, u + s, r / 1024, ref / w }'
      if [ "$t" != "${counts[0]}" ]; then
        if ! cmp -s "$work/$product-$level-${counts[0]}.exe" "$out"; then
          echo "pack_threads.sh: $product at $level: the installer of $t threads differs from" \
               "that of ${counts[0]}" >&2
          failed=1
        fi
        rm -f "$out"
      fi
    done
    rm -f "$work/$product-$level-${counts[0]}.exe"
  done
done
exit $failed
