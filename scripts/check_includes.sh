#!/usr/bin/env bash
# The core's include rules, which keep it portable to every target:
#   decompress/  includes nothing of ours but decompress/ itself;
#   installer/   includes only installer/, decompress/ and platform/platform.h;
#   neither, nor platform/platform.h, names a platform (posix, dos, fake).
# Only system headers in <> and our own in "" are used; our own are checked.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
complain() {
  echo "check_includes: $1" >&2
  bad=1
}

while IFS=: read -r file line text; do
  header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
  [ -n "$header" ] || continue
  case $file in
    decompress/*)
      [[ $header == decompress/* ]] || complain "$file:$line includes $header (decompress/ includes only decompress/)" ;;
    installer/*)
      [[ $header == installer/* || $header == decompress/* || $header == platform/platform.h ]] ||
        complain "$file:$line includes $header (installer/ includes only installer/, decompress/ and platform/platform.h)" ;;
    platform/platform.h)
      complain "$file:$line includes $header (the platform contract includes nothing of ours)" ;;
  esac
done < <(grep -n '#[[:space:]]*include' decompress/*.cpp decompress/*.h installer/*.cpp installer/*.h \
           platform/platform.h | sed 's/:/:/')

# Outside comments, the core never names a platform.
if names=$(grep -n -E -i '\b(posix|dos|fake)[a-z_]*/|TARGET_DOS|platform_(posix|dos|fake)' \
             decompress/*.cpp decompress/*.h installer/*.cpp installer/*.h platform/platform.h |
           grep -v -E '^[^:]+:[0-9]+:[[:space:]]*//'); then
  while read -r hit; do complain "$hit names a platform"; done <<<"$names"
fi

[ $bad = 0 ] && echo "check_includes: decompress/, installer/ and platform/platform.h keep to their includes"
exit $bad
