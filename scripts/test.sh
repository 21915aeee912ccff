#!/usr/bin/env bash
# The test command: everything CI runs, from a clean clone, in one go.
#   1. the source checks: include rules, function lengths, clang-format, the
#      freestanding 16-bit decoder
#   2. g++ build and every test (unit, end-to-end on a terminal and in
#      DOSBox, fuzz corpus replay), warnings as errors
#   3. clang Release build of everything and the unit tests, warnings as errors
#   4. one clang build with AddressSanitizer and UndefinedBehaviorSanitizer:
#      the tests that run host code (not DOSBox, not the static stubs on a
#      terminal), then a short libFuzzer run of every fuzz target
#   5. the product alone (BUILD_TESTING=OFF, as if GoogleTest, Google
#      Benchmark and zlib were not installed), installed into a prefix and
#      packed as a .deb, each used to build installers
# FUZZ_SECONDS (default 15: a minute in all) is the time given to each fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-15}
started=$SECONDS
step() { printf '\n=== %s (at %d s)\n' "$*" $((SECONDS - started)); }
configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
}

step "source checks"
./scripts/check_includes.sh
python3 scripts/function_lengths.py --over 80 --max 80 $(git ls-files format decompress installer platform packer tools |
                                                          grep -E '\.(cpp|h)$')
echo "function_lengths: no function of the product over 80 lines but the decoder's hot loops"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "clang-format: every source file is formatted"
./scripts/check_freestanding.sh

step "g++ build and test"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

# The MS-DOS and Windows stubs are built by g++ -m16 and mingw-w64 whatever
# the host compiler is: the g++ build has built and tested them already.
step "clang Release build and unit tests"
configure build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DKIT_DOS=OFF -DKIT_WINDOWS=OFF
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs" -LE "dosbox|tmux|e2e"

step "ASan+UBSan build and test, then libFuzzer for ${fuzz_seconds}s per target"
configure build-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIT_SANITIZE=ON -DKIT_FUZZ=ON -DKIT_BENCH=OFF -DKIT_DOS=OFF -DKIT_WINDOWS=OFF
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE "dosbox|tmux"
targets=$(sed -n 's/^set(KIT_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
for t in $targets; do
  corpus=build-sanitize/corpus-$t
  rm -rf "$corpus" && mkdir -p "$corpus" && cp fuzz/corpus/"$t"/* "$corpus"/
  log=build-sanitize/fuzz-$t.log
  if ! build-sanitize/fuzz/"$t"_fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 \
       "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz target $t failed; the crashing input is in $(pwd)" >&2
    exit 1
  fi
  echo "fuzz $t: $(grep -o 'number_of_executed_units: [0-9]*' "$log") in ${fuzz_seconds}s"
done

step "the product alone: build, install, package"
configure build-product -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON
cmake --build build-product
./tests/package_e2e.sh build-product

step "all tests passed in $((SECONDS - started)) s"
