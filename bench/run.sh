#!/usr/bin/env bash
# bench/run.sh [decode|compress|all] [CORPUS_FILE...]
#
# Builds the benchmark programs (in build-bench/ unless KIT_BENCH_BUILD is
# set), builds the corpus into a cache directory if it is not there yet
# (KIT_CORPUS_DIR, default ~/.cache/kit-bench-corpus; needs apt-get download
# and about 70 MB), and runs the decode and/or compress benchmark over the
# whole corpus or over the files named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIT_BENCH_BUILD:-$root/build-bench}
corpus=${KIT_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kit-bench-corpus}
which=${1:-all}
[ $# -gt 0 ] && shift

case $which in
  decode|compress|all) ;;
  *) echo "usage: $0 [decode|compress|all] [CORPUS_FILE...]" >&2; exit 2 ;;
esac

files=(text.pod source.cxx binary.x86-64 database.sqlite dict.txt compressed.xz repetitive.mgc)
missing=0
for f in "${files[@]}"; do [ -f "$corpus/$f" ] || missing=1; done
if [ $missing = 1 ]; then
  echo "run.sh: building the corpus in $corpus" >&2
  "$root/bench/make_corpus.sh" "$corpus" >&2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIT_BENCH=ON -DKIT_DOS=OFF \
  >/dev/null
cmake --build "$build" --target kit_decode_bench kit_compress_bench -- -j2 >/dev/null

targets=("$corpus")
if [ $# -gt 0 ]; then
  targets=()
  for f in "$@"; do targets+=("$corpus/$f"); done
fi

echo "# $(date -u +%Y-%m-%dT%H:%MZ) $(git -C "$root" rev-parse --short HEAD) on $(nproc) cores;" \
     "zlib $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' /usr/include/zlib.h)"
for t in "${targets[@]}"; do
  if [ "$which" = decode ] || [ "$which" = all ]; then "$build/bench/kit_decode_bench" "$t"; fi
  if [ "$which" = compress ] || [ "$which" = all ]; then "$build/bench/kit_compress_bench" "$t"; fi
done
