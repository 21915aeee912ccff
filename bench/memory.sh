#!/usr/bin/env bash
# bench/memory.sh [MKINSTALLER...]
#
# Peak memory (maximum resident set size, by /usr/bin/time -f %M) and time
# of `mkinstaller pack` and `mkinstaller compress` on one large file, text-like
# and random, at the default and the best level (auto literals: both literal
# modes, the most work and memory there is). One table per mkinstaller given
# (default: build/bin/mkinstaller), so that an older build can be measured
# next to a newer one.
#
#   KIT_MEMORY_MIB  the file size in MiB (default 256)
#   KIT_MEMORY_DIR  where the files are made and kept (default: a temporary
#                   directory, removed at the end)
#
# The text is words from a small vocabulary in lines (about 22 % with gzip -6),
# made by bench/text_file.sh with a fixed seed; the random file comes from /dev/urandom.
# Needs /usr/bin/time (Debian package `time`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$root/build/bin/mkinstaller"
mib=${KIT_MEMORY_MIB:-256}
bytes=$((mib << 20))
[ -x /usr/bin/time ] || { echo "memory.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

if [ -n "${KIT_MEMORY_DIR:-}" ]; then
  work=$KIT_MEMORY_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

"$root/bench/text_file.sh" "$bytes" "$work/TEXT.DAT"
if [ "$(stat -c %s "$work/RANDOM.DAT" 2>/dev/null || echo 0)" -ne "$bytes" ]; then
  head -c "$bytes" /dev/urandom >"$work/RANDOM.DAT"
fi
# One product per file: a hard link, which pack takes as a regular file.
for f in TEXT RANDOM; do
  rm -rf "$work/product-$f" && mkdir -p "$work/product-$f"
  ln "$work/$f.DAT" "$work/product-$f/$f.DAT"
  echo settings >"$work/product-$f/CONFIG.DAT"
done

# measure MKINSTALLER ARGS...: "peak MB | seconds" of one run.
measure() {
  local log="$work/time.log"
  /usr/bin/time -o "$log" -f "%M %e" "$@" >/dev/null 2>"$work/run.err" \
    || { echo "memory.sh: failed: $* : $(cat "$work/run.err")" >&2; exit 1; }
  awk '{ printf "%.0f MB | %.0f s", $1 / 1000, $2 }' "$log"
}

for mk in "$@"; do
  echo
  echo "### $("$mk" --version 2>/dev/null || echo "$mk") ($mib MiB files; $(date -u +%Y-%m-%d), $(nproc) cores)"
  echo
  echo "| command | file | level | peak RSS | time |"
  echo "|---|---|---|---:|---:|"
  for f in TEXT RANDOM; do
    for level in default best; do
      echo "| pack | $f.DAT | $level | $(measure "$mk" pack "$work/product-$f" -o "$work/setup" \
        --stub "$root/build/bin/stub-dos.exe" --keep CONFIG.DAT --title T --notice N \
        --level "$level" --literals auto --quiet) |"
      echo "| compress | $f.DAT | $level | $(measure "$mk" compress --level "$level" --literals auto \
        "$work/$f.DAT" "$work/stream") |"
    done
  done
done
rm -f "$work/setup" "$work/stream"
