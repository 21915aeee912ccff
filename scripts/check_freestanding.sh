#!/usr/bin/env bash
# The decoder must build for a 16-bit freestanding target and call nothing
# but the four memory routines that every freestanding C++ program supplies.
# Compiles each decompress/*.cpp for real-mode x86 and lists the undefined
# symbols of the objects.
#
# It also holds the decoder to its names: every symbol its objects define
# for others starts with expand_ (the routines of decompress/expand.h and
# decompress/expand_internal.h); everything else has internal linkage. The
# 16-bit objects are checked, and the host's with and without the fast path.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# check_names OBJECT WHAT: fails on a defined global symbol of OBJECT whose
# name does not start with expand_. The constants of format/ (inline
# constexpr in its headers) are emitted as unique globals (nm type u) in
# every object that uses them; they are format's own names and pass.
check_names() {
  local object=$1 what=$2 bad=""
  while read -r type name; do
    name=${name%%(*}
    [[ $name == expand_* ]] && continue
    if [[ $type == u ]] && grep -q -E "inline constexpr [^=]*\b$name\b" format/*.h; then
      continue
    fi
    bad+="  $type $name"$'\n'
  done < <(nm -C -g --defined-only "$object" | awk '{t = $2; $1 = $2 = ""; sub(/^ +/, ""); print t, $0}')
  if [ -n "$bad" ]; then
    echo "check_freestanding: $what defines global names without the expand_ prefix" \
         "(make them internal, or prefix them):" >&2
    printf '%s' "$bad" >&2
    exit 1
  fi
}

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
check_names "$out/decompress.o" "decompress/ (16-bit)"

# The host's objects: the fast path, and the reference decoder alone
# (EXPAND_SMALL, as the 32-bit targets have it).
for variant in fast small; do
  defines=()
  [ $variant = small ] && defines=(-DEXPAND_SMALL)
  mkdir -p "$out/$variant"
  for src in decompress/*.cpp; do
    g++ -std=c++20 -O2 -ffreestanding -fno-exceptions -fno-rtti -I. "${defines[@]}" \
        -c "$src" -o "$out/$variant/$(basename "${src%.cpp}").o"
  done
  ld -r -o "$out/$variant.o" "$out/$variant"/*.o
  check_names "$out/$variant.o" "decompress/ (host, $variant)"
done

size=$(size "$out/decompress.o" | awk 'NR == 2 {print $1 + $2}')
echo "check_freestanding: decompress/ builds for -m16 freestanding;" \
     "needs only: $(nm -u "$out/decompress.o" | awk '{print $2}' | tr '\n' ' ')(text+data $size bytes);" \
     "every global name it defines starts with expand_"
