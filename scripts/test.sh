#!/usr/bin/env bash
# The test command: everything CI runs, from a clean clone, in one go.
#   1. build and run every test (unit, end-to-end, fuzz corpus replay)
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
#   3. a short libFuzzer run of every fuzz target (clang, ASan+UBSan)
#   4. the freestanding 16-bit check of the decoder
# FUZZ_SECONDS (default 20: about a minute in all) is the time given to each
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
step() { printf '\n=== %s\n' "$*"; }

step "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

step "ASan+UBSan build and test"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON \
      -DKIT_BENCH=OFF -DKIT_DOS=OFF >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE dosbox

step "libFuzzer, ${fuzz_seconds}s per target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKIT_FUZZ=ON -DKIT_SANITIZE=ON -DKIT_BENCH=OFF -DKIT_DOS=OFF >/dev/null
targets=$(sed -n 's/^set(KIT_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
cmake --build build-fuzz --target $(for t in $targets; do printf '%s_fuzz ' "$t"; done)
for t in $targets; do
  corpus=build-fuzz/corpus-$t
  rm -rf "$corpus" && mkdir -p "$corpus" && cp fuzz/corpus/"$t"/* "$corpus"/
  log=build-fuzz/fuzz-$t.log
  if ! build-fuzz/fuzz/"$t"_fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 \
       "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz target $t failed; the crashing input is in $(pwd)" >&2
    exit 1
  fi
  echo "fuzz $t: $(grep -o 'number_of_executed_units: [0-9]*' "$log") in ${fuzz_seconds}s"
done

step "freestanding check"
./scripts/check_freestanding.sh

step "all tests passed"
