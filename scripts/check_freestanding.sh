#!/usr/bin/env bash
# The decoder must build for a 16-bit freestanding target and call nothing
# but the four memory routines that every freestanding C++ program supplies.
# Compiles each decompress/*.cpp for real-mode x86 and lists the undefined
# symbols of the objects.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The 16-bit build's own flags (one per line, # comments).
mapfile -t flags < <(grep '^-' platform/dos/cxxflags)
flags+=(-I.)
for src in decompress/*.cpp; do
  g++ "${flags[@]}" -c "$src" -o "$out/$(basename "${src%.cpp}").o"
done
# One relocatable object of the whole decoder: references between its own
# files resolve, whatever is left is what a program must supply.
ld -m elf_i386 -r -o "$out/decompress.o" "$out"/*.o
bad=$(nm -u "$out/decompress.o" | awk '{print $2}' | grep -v -x -E 'memcpy|memmove|memset|memcmp' || true)
if [ -n "$bad" ]; then
  echo "check_freestanding: decompress/ needs symbols a freestanding target does not have:" >&2
  echo "$bad" >&2
  exit 1
fi
size=$(size "$out/decompress.o" | awk 'NR == 2 {print $1 + $2}')
echo "check_freestanding: decompress/ builds for -m16 freestanding;" \
     "needs only: $(nm -u "$out/decompress.o" | awk '{print $2}' | tr '\n' ' ')(text+data $size bytes)"
