#!/usr/bin/env bash
# The kit as users get it: `cmake --install` into a prefix, and the Debian
# package from cpack, each unpacked somewhere new. From either, mkinstaller
# must find every stub that was built and make working installers with it.
#
#   tests/package_e2e.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree (the test command uses a
# BUILD_TESTING=OFF one). The host installer is run; the others are checked
# with `mkinstaller verify`, which decodes every stream.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_e2e: $*" >&2
  exit 1
}

# Every stub the build made, by the name pack takes for it.
stubs=(host)
[ -f "$build/bin/stub-dos.exe" ] && stubs+=(dos)
[ -f "$build/bin/stub-windows.exe" ] && stubs+=(windows)
[ -f "$build/bin/stub-dos.exe" ] && [ -f "$build/bin/stub-windows.exe" ] && stubs+=(dos+windows)
for f in "$build"/bin/stub-linux-*; do [ -f "$f" ] && stubs+=("${f##*/stub-}"); done

try_layout() {  # try_layout NAME MKINSTALLER
  local name=$1 mk=$2
  "$mk" --version | grep -q "^mkinstaller [0-9]" || fail "$name: mkinstaller --version"
  for stub in "${stubs[@]}"; do
    local out=$work/$name-$stub.setup
    "$mk" pack "$root/examples/product" -o "$out" --stub "$stub" --keep CONFIG.DAT --quiet ||
      fail "$name: pack --stub $stub"
    "$mk" verify "$out" >/dev/null || fail "$name: verify of the --stub $stub installer"
  done
  local target=$work/$name-installed
  mkdir -p "$target"
  (cd "$target" && "$work/$name-host.setup" </dev/null >/dev/null 2>&1) ||
    fail "$name: the host installer failed"
  cmp -s "$target/README.TXT" "$root/examples/product/README.TXT" ||
    fail "$name: the host installer did not install README.TXT"
  echo "package_e2e: $name: mkinstaller packs with ${stubs[*]}; the host installer installs"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
try_layout "cmake --install" "$work/prefix/bin/mkinstaller"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB"
deb=$(ls "$build"/installer-kit_*.deb)
dpkg-deb -f "$deb" Depends | grep -q -i -E 'gtest|benchmark|zlib' &&
  fail "the package depends on a test library: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$work/deb"
cmp -s "$work/deb/usr/share/doc/installer-kit/copyright" "$root/LICENSE" ||
  fail "the package does not carry the licence as its copyright file"
dpkg-deb -f "$deb" Description | grep -q 'zlib licence' || fail "the package description names no licence"
try_layout ".deb ($(basename "$deb"))" "$work/deb/usr/bin/mkinstaller"
