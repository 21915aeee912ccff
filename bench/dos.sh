#!/usr/bin/env bash
# bench/dos.sh [STUB...]
#
# The MS-DOS installer's decoding speed in emulated time. Packs samples of
# the benchmark corpus into DOS installers with each STUB (default: the
# stub-dos.exe built here; give an older stub file to compare), runs every
# installer in DOSBox on the normal core at a fixed cycle rate (default
# 3000 cycles per millisecond; KIT_DOS_CYCLES), each in a fresh directory,
# checks that the installed bytes are the sample's, and prints one table
# per stub: emulated seconds and emulated cycles per installed byte.
#
# The samples (KIT_CORPUS_DIR, default ~/.cache/kit-bench-corpus, built by
# bench/make_corpus.sh when it is not there):
#   text      the first MiB of text.pod, as one file and as 256 files of 4 KiB
#   binary    the first MiB of binary.x86-64, the same two ways
#   xz        the first MiB of compressed.xz (data that does not compress), one file
# packed with mkinstaller's defaults (default level, automatic literal mode,
# 4096-byte dictionary, integrity records: the installer checks the CRC-32 of
# its whole payload before it starts, and of every file it writes), and the
# words of KIT_DOS_PACK_OPTIONS on top (e.g. "--plain": no integrity records).
#
# Timing: TIMER (bench/dos/timer.cpp) reads the BIOS tick count, EXECs the
# installer and reads it again. At a fixed cycle rate the count measures
# emulated time, repeatable to a tick whatever the host's load:
#   cycles per byte = ticks / 18.2065 * cycles * 1000 / installed bytes.
# It covers the whole run: loading, reading the payload, the display, every
# stream's set-up, decoding, the CRC-32 check and the writes. The floor
# (bench/dos/floor.cpp) copies the same installer file in 2048-byte reads
# and 4096-byte writes: what its file I/O alone costs in DOSBox.
#
# The programs are built in build-bench-dos/ (or KIT_BENCH_BUILD). At 3000
# cycles emulated time runs about as fast as the clock on the wall: a run
# at 55 cycles per byte takes about 20 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIT_BENCH_BUILD:-$root/build-bench-dos}
corpus=${KIT_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kit-bench-corpus}
cycles=${KIT_DOS_CYCLES:-3000}
read -r -a pack_options <<<"${KIT_DOS_PACK_OPTIONS:-}"
mib=1048576

command -v dosbox >/dev/null || { echo "dos.sh: dosbox is not installed (scripts/setup.sh)" >&2; exit 1; }
for f in text.pod binary.x86-64 compressed.xz; do
  if [ ! -f "$corpus/$f" ]; then
    echo "dos.sh: building the corpus in $corpus" >&2
    "$root/bench/make_corpus.sh" "$corpus" >&2
    break
  fi
done

cmake -S "$root" -B "$build" -G Ninja -DKIT_DOS=ON -DKIT_BENCH=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target mkinstaller stub_dos dos_bench_timer dos_bench_floor >/dev/null
mkinstaller=$build/bin/mkinstaller
programs=$build/bench/dos/programs
stubs=("$@")
[ ${#stubs[@]} -gt 0 ] || stubs=("$build/bin/stub-dos.exe")
for stub in "${stubs[@]}"; do
  [ -f "$stub" ] || { echo "dos.sh: no stub $stub" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The samples, one directory each: the product tree that is packed.
cases=(text-1x1MiB text-256x4KiB binary-1x1MiB binary-256x4KiB xz-1x1MiB)
sample() {  # sample NAME CORPUS_FILE FILES
  local dir=$work/samples/$1
  mkdir -p "$dir"
  head -c $mib "$corpus/$2" >"$work/part"
  if [ "$3" = 1 ]; then
    mv "$work/part" "$dir/SAMPLE.DAT"
  else
    split -b 4096 -d -a 3 --additional-suffix=.DAT "$work/part" "$dir/P"
    rm "$work/part"
  fi
}
sample text-1x1MiB text.pod 1
sample text-256x4KiB text.pod 256
sample binary-1x1MiB binary.x86-64 1
sample binary-256x4KiB binary.x86-64 256
sample xz-1x1MiB compressed.xz 1

# ticks_of FILE: the tick count TIMER wrote, after checking its exit status.
ticks_of() {
  local line
  line=$(tr -d '\r' <"$1")
  [[ $line =~ ^ticks\ ([0-9]+)\ exit\ 0$ ]] || { echo "dos.sh: run failed: $line" >&2; exit 1; }
  echo "${BASH_REMATCH[1]}"
}

per_byte() {  # per_byte TICKS BYTES: emulated cycles per byte
  awk -v t="$1" -v c="$cycles" -v b="$2" 'BEGIN { printf "%.1f", t / 18.2065 * c * 1000 / b }'
}
seconds() {
  awk -v t="$1" 'BEGIN { printf "%.2f", t / 18.2065 }'
}

for stub in "${stubs[@]}"; do
  echo
  echo "stub: $stub ($(stat -c %s "$stub") bytes); DOSBox core=normal, cycles=fixed $cycles;" \
    "mkinstaller pack options: ${pack_options[*]:-(none)}"
  echo
  echo "| sample | installer bytes | emulated s | cycles/byte | floor s | floor cycles/byte |"
  echo "|---|---:|---:|---:|---:|---:|"
  for name in "${cases[@]}"; do
    run=$work/run
    rm -rf "$run"
    mkdir -p "$run/INST"
    cp "$programs/TIMER.EXE" "$programs/FLOOR.EXE" "$run/"
    "$mkinstaller" pack "$work/samples/$name" -o "$run/SETUP.EXE" --stub "$stub" --quiet \
      --title "DOS decoding benchmark" --notice "$name" "${pack_options[@]}" 2>"$work/pack.log" ||
      { cat "$work/pack.log" >&2; exit 1; }
    size=$(stat -c %s "$run/SETUP.EXE")
    # The floor, then the installer, in one DOSBox run; the installer
    # installs into C:\INST.
    "$root/scripts/dosbox_run.sh" -t 900 -c "$cycles" "$run" \
      'C:\TIMER C:\FLOOR.TXT C:\FLOOR.EXE C:\SETUP.EXE C:\COPY.BIN' \
      'CD INST' 'C:\TIMER C:\SETUP.TXT C:\SETUP.EXE' 'CD \'
    cmp -s "$run/SETUP.EXE" "$run/COPY.BIN" || { echo "dos.sh: FLOOR's copy differs" >&2; exit 1; }
    diff -r "$work/samples/$name" "$run/INST" >/dev/null ||
      { echo "dos.sh: $name: the installed files differ from the sample" >&2; exit 1; }
    ticks=$(ticks_of "$run/SETUP.TXT")
    floor=$(ticks_of "$run/FLOOR.TXT")
    echo "| $name | $size | $(seconds "$ticks") | $(per_byte "$ticks" $mib)" \
      "| $(seconds "$floor") | $(per_byte "$floor" $mib) |"
  done
done
