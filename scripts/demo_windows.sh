#!/usr/bin/env bash
# The main job on Windows, under wine: build the kit, pack the demo product
# (examples/product) with the Windows stub into SETUP.EXE and run it in a
# fresh directory, in this terminal, as a user would run it from a command
# prompt (through cmd, so that it does not wait for a key as it does when
# started from Explorer). On a terminal the installer shows its full-screen
# display; otherwise only its summary line. The wine prefix lives in the
# build directory and is made on the first run.
#
#   DEMO_DIR=path  where to install (default: a new temporary directory); run
#                  the script twice with the same one to see an update
#   BUILD_DIR=dir  the build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target mkinstaller stub-windows

export WINEPREFIX=$PWD/$build/wineprefix-demo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1

out=$(mktemp -d)
target=${DEMO_DIR:-$out/install}
mkdir -p "$target"
"$build/bin/mkinstaller" pack examples/product -o "$out/SETUP.EXE" --stub "$build/bin/stub-windows.exe" \
  --manifest examples/product.toml
echo
status=0
(cd "$target" && wine cmd /c "$(winepath -w "$out/SETUP.EXE")") || status=$?
wineserver -w
echo
echo "SETUP.EXE ended with status $status. Installed into $target (Z:$(tr / '\\' <<<"$target") under wine):"
(cd "$target" && find . -type f | sort | xargs ls -l | awk '{printf "  %8s  %s %s %s  %s\n", $5, $6, $7, $8, $9}')
echo "Run again with DEMO_DIR=$target for an update installation."
