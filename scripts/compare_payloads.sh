#!/usr/bin/env bash
# compare_payloads.sh OLD_MKINSTALLER NEW_MKINSTALLER [CORPUS_DIR]
#
# Shows that two builds of mkinstaller write the same bytes: what a
# restructuring of the packer must leave alone. Both pack the same products
# with the same stub file, and compress the same files, at every level
# (fast, default, best) and literal mode (binary, ascii, auto), with and
# without integrity records (--plain), and each pair of outputs is compared
# with cmp. With the same stub the whole installers must be equal; when two
# differ, the first differing offset is given, and whether the payloads
# (first_entry_offset, from the trailer, to the end) differ too.
#
# The products: the demo product (examples/product), with and without its
# manifest (examples/product.toml), and the benchmark corpus (CORPUS_DIR,
# default $KIT_CORPUS_DIR or ~/.cache/kit-bench-corpus, built by
# bench/make_corpus.sh; skipped with a note when it is not there), whose
# files are linked under 8.3 names into a product directory of their own.
# compress runs on every file of both, plus the 1024- and 2048-byte
# dictionaries at the default level.
#
#   KIT_STUB=FILE    the stub both pack with (default: stub-linux-ARCH next
#                    to OLD_MKINSTALLER); the demo product is also packed
#                    with stub-dos.exe from there when it exists
#   KIT_COMPARE_QUICK=1   the corpus only at the default level
#
# Exit status 0 when every pair is the same, 1 when any differs. It takes a
# few minutes with the corpus (both builds run side by side on two cores),
# so it is not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "${1:?usage: compare_payloads.sh OLD_MKINSTALLER NEW_MKINSTALLER [CORPUS_DIR]}")
new=$(realpath "${2:?usage: compare_payloads.sh OLD_MKINSTALLER NEW_MKINSTALLER [CORPUS_DIR]}")
corpus=${3:-${KIT_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kit-bench-corpus}}
stub=${KIT_STUB:-$(dirname "$old")/stub-linux-$(uname -m)}
dos_stub=$(dirname "$old")/stub-dos.exe
[ -f "$stub" ] || { echo "compare_payloads: no stub $stub (set KIT_STUB)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kit-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
same=0
differ=0

# payload_offset FILE: the first record's offset, from the 4-byte trailer.
payload_offset() {
  od -An -tu4 -j $(($(stat -c %s "$1") - 4)) -N4 "$1" | tr -d ' '
}

# check LABEL OLD_OUT NEW_OUT
check() {
  local label=$1 a=$2 b=$3
  if cmp -s "$a" "$b"; then
    same=$((same + 1))
    printf 'same       %s (%s bytes)\n' "$label" "$(stat -c %s "$a")"
    return
  fi
  differ=$((differ + 1))
  local where payload=""
  where=$(cmp "$a" "$b" 2>&1 | head -n 1 || true)
  if [ "$label" != "${label#pack}" ] && [ -s "$a" ] && [ -s "$b" ]; then
    local pa pb
    pa=$(payload_offset "$a")
    pb=$(payload_offset "$b")
    if cmp -s <(tail -c +$((pa + 1)) "$a") <(tail -c +$((pb + 1)) "$b"); then
      payload="; the payloads (from $pa and $pb) are the same"
    else
      payload="; the payloads (from $pa and $pb) differ too"
    fi
  fi
  printf 'DIFFERENT  %s: %s%s\n' "$label" "$where" "$payload"
}

# run_pair LABEL OUT_NAME ARGS...: runs both builds (side by side) with ARGS,
# OUT_NAME standing for the output file, and compares what they wrote.
run_pair() {
  local label=$1 name=$2
  shift 2
  local args_old=() args_new=() a
  for a in "$@"; do
    args_old+=("${a//@OUT@/$work/old.$name}")
    args_new+=("${a//@OUT@/$work/new.$name}")
  done
  "$old" "${args_old[@]}" >"$work/old.log" 2>&1 &
  local pid=$!
  local status_new=0 status_old=0
  "$new" "${args_new[@]}" >"$work/new.log" 2>&1 || status_new=$?
  wait "$pid" || status_old=$?
  if [ $status_old != 0 ] || [ $status_new != 0 ]; then
    differ=$((differ + 1))
    printf 'FAILED     %s: exit %s (old) and %s (new)\n' "$label" $status_old $status_new
    sed 's/^/  old: /' "$work/old.log" | head -n 5
    sed 's/^/  new: /' "$work/new.log" | head -n 5
  else
    check "$label" "$work/old.$name" "$work/new.$name"
  fi
  rm -f "$work/old.$name" "$work/new.$name"
}

# pack_all NAME DIR [LEVELS]: pack DIR at every level and literal mode, with
# and without --plain, and once with the defaults (and the manifest, for the
# demo product).
pack_all() {
  local name=$1 dir=$2 levels=${3:-fast default best} level literals plain
  run_pack() { run_pair "pack $name $*" setup pack "$dir" -o @OUT@ --stub "$stub" -q "$@"; }
  run_pack
  for plain in "" --plain; do
    for level in $levels; do
      for literals in binary ascii auto; do
        run_pack --level "$level" --literals "$literals" $plain
      done
    done
  done
  run_pack --dictionary 1024
  run_pack --dictionary 2048 --literals ascii --level fast
}

# compress_all LABEL FILE [LEVELS]
compress_all() {
  local label=$1 file=$2 levels=${3:-fast default best} level literals
  for level in $levels; do
    for literals in binary ascii auto; do
      run_pair "compress $label --level $level --literals $literals" stream \
        compress --level "$level" --literals "$literals" "$file" @OUT@
    done
  done
  for dictionary in 1024 2048; do
    run_pair "compress $label --dictionary $dictionary" stream \
      compress --dictionary "$dictionary" "$file" @OUT@
  done
}

echo "old: $old"
echo "new: $new"
echo "stub: $stub"

product=$root/examples/product
pack_all demo "$product"
for level in fast default best; do
  for literals in binary ascii auto; do
    run_pair "pack demo --manifest --level $level --literals $literals" setup \
      pack "$product" -o @OUT@ --stub "$stub" -q --manifest "$root/examples/product.toml" \
      --level "$level" --literals "$literals"
  done
done
run_pair "pack demo --manifest" setup \
  pack "$product" -o @OUT@ --stub "$stub" -q --manifest "$root/examples/product.toml"
run_pair "pack demo --manifest --plain" setup \
  pack "$product" -o @OUT@ --stub "$stub" -q --manifest "$root/examples/product.toml" --plain
if [ -f "$dos_stub" ]; then
  run_pair "pack demo --stub stub-dos.exe --manifest" setup \
    pack "$product" -o @OUT@ --stub "$dos_stub" -q --manifest "$root/examples/product.toml"
fi
while IFS= read -r f; do
  compress_all "demo ${f#"$product"/}" "$f"
done < <(find "$product" -type f | sort)

if [ -f "$corpus/text.pod" ]; then
  levels="fast default best"
  [ "${KIT_COMPARE_QUICK:-0}" = 1 ] && levels=default
  # 8.3 names for the corpus files: the first 8 characters of the base and
  # the first 3 of the extension, upper case.
  mkdir "$work/corpus"
  for f in "$corpus"/*; do
    base=$(basename "$f")
    [ "$base" = MANIFEST.tsv ] && continue
    stem=${base%%.*}
    ext=${base#*.}
    [ "$ext" = "$base" ] && ext=""
    name=$(tr 'a-z' 'A-Z' <<<"${stem:0:8}${ext:+.${ext:0:3}}" | tr -c 'A-Z0-9.\n' '_')
    ln "$f" "$work/corpus/$name" 2>/dev/null || cp -p "$f" "$work/corpus/$name"
  done
  pack_all corpus "$work/corpus" "$levels"
  for f in "$work/corpus"/*; do compress_all "corpus $(basename "$f")" "$f" "$levels"; done
else
  echo "note: no corpus in $corpus (bench/make_corpus.sh builds it); the demo product only"
fi

echo
echo "compare_payloads: $same the same, $differ different or failed"
[ $differ = 0 ]
