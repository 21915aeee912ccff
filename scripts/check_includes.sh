#!/usr/bin/env bash
# The layering of the source tree, checked on every file of ours. Each folder
# includes only from the folders below it:
#
#   format/             format/
#   decompress/         format/, decompress/
#   installer/          format/, decompress/, installer/, platform/platform.h
#   platform/platform.h nothing of ours
#   platform/console_grid.*   platform/platform.h, platform/console_grid.h
#   platform/NAME/      platform/platform.h, platform/console_grid.h,
#                       platform/NAME/, installer/installer.h (the entry the
#                       platforms call, nothing else of the installer),
#                       kit_version.h, and format/ (shared conversions such as
#                       format/dos_time.h) except in the program entries
#                       (main_*.cpp, entry.cpp), which see only installer.h
#   packer/             format/, decompress/, packer/ (the library)
#   tools/NAME/         format/, decompress/, packer/, tools/NAME/, kit_version.h
#
# tests/, bench/ and fuzz/ may include anything. Outside comments, the core
# (format/, decompress/, installer/, platform/platform.h) never names a
# platform. Only our own headers, in "", are checked; system headers go in <>.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
complain() {
  echo "check_includes: $1" >&2
  bad=1
}

# allowed FILE HEADER: whether FILE may include HEADER; prints the rule when
# it may not.
allowed() {
  local file=$1 header=$2
  case $file in
    format/*)
      [[ $header == format/* ]] || { echo "format/ includes only format/"; return 1; } ;;
    decompress/*)
      [[ $header == format/* || $header == decompress/* ]] ||
        { echo "decompress/ includes only format/ and decompress/"; return 1; } ;;
    installer/*)
      [[ $header == format/* || $header == decompress/* || $header == installer/* ||
         $header == platform/platform.h ]] ||
        { echo "installer/ includes only format/, decompress/, installer/ and platform/platform.h"; return 1; } ;;
    platform/platform.h)
      echo "the platform contract includes nothing of ours"; return 1 ;;
    platform/console_grid.*)
      [[ $header == platform/platform.h || $header == platform/console_grid.h ]] ||
        { echo "the console grid includes only platform/platform.h"; return 1; } ;;
    platform/*/*)
      local own
      own=platform/$(cut -d/ -f2 <<<"$file")/
      if [[ $header == format/* && $file != */main_*.cpp && $file != */entry.cpp ]]; then return 0; fi
      [[ $header == platform/platform.h || $header == platform/console_grid.h ||
         $header == "$own"* || $header == installer/installer.h || $header == kit_version.h ]] ||
        { echo "a platform includes only platform/platform.h, platform/console_grid.h, its own folder, installer/installer.h, kit_version.h and (but for its program entry) format/"; return 1; } ;;
    packer/*)
      [[ $header == format/* || $header == decompress/* || $header == packer/* ]] ||
        { echo "packer/ includes only format/, decompress/ and packer/"; return 1; } ;;
    tools/*/*)
      local own
      own=tools/$(cut -d/ -f2 <<<"$file")/
      [[ $header == format/* || $header == decompress/* || $header == packer/* ||
         $header == "$own"* || $header == kit_version.h ]] ||
        { echo "a program in tools/ includes only format/, decompress/, packer/, its own folder and kit_version.h"; return 1; } ;;
  esac
  return 0
}

checked=0
while IFS= read -r file; do
  checked=$((checked + 1))
  while IFS=: read -r line text; do
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
    [ -n "$header" ] || continue
    if ! rule=$(allowed "$file" "$header"); then
      complain "$file:$line includes $header ($rule)"
    fi
  done < <(grep -n '#[[:space:]]*include' "$file" || true)
done < <(git ls-files 'format/*' 'decompress/*' 'installer/*' 'platform/*' 'packer/*' 'tools/*' |
         grep -E '\.(h|cpp|S)$')

# Outside comments, the core never names a platform.
core=$(git ls-files 'format/*.h' 'format/*.cpp' 'decompress/*.h' 'decompress/*.cpp' \
         'installer/*.h' 'installer/*.cpp' platform/platform.h)
# shellcheck disable=SC2086
if names=$(grep -n -E -i '\b(posix|dos|fake|windows)[a-z_]*/|TARGET_DOS|platform_(posix|dos|fake|windows)' $core |
           grep -v -E '^[^:]+:[0-9]+:[[:space:]]*//'); then
  while read -r hit; do complain "$hit names a platform"; done <<<"$names"
fi

[ $bad = 0 ] && echo "check_includes: $checked files of format/, decompress/, installer/, platform/, packer/ and tools/ keep to their layers"
exit $bad
