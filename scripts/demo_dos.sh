#!/usr/bin/env bash
# The main job on MS-DOS: build the kit, pack the demo product
# (examples/product) into a DOS installer (the 16-bit stub) and run it in
# DOSBox without a display, from an empty directory C:\INST, as a user would
# type INSTALL at the DOS prompt. Then print the screen that DOS shows
# afterwards as text, and the installed files.
#
#   DEMO_DIR=path  the host directory to use as drive C: (default: a new
#                  temporary directory); run the script twice with the same
#                  one to see an update installation
#   BUILD_DIR=dir  the build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target mkinstaller stub_dos dos_dump dos_screen

drive=${DEMO_DIR:-$(mktemp -d)/C}
mkdir -p "$drive/INST"
"$build/bin/mkinstaller" pack examples/product -o "$drive/INSTALL.EXE" --stub dos \
  --manifest examples/product.toml
cp "$build/tests/dos/helpers/DUMP.EXE" "$drive/"
rm -f "$drive/SCREEN.SCR"

# DUMP runs straight after the installer (ECHO OFF: the shell draws nothing
# in between) and saves the screen, the cursor and the exit status.
echo
echo "C:\\INST> C:\\INSTALL   (in DOSBox)"
./scripts/dosbox_run.sh -t 120 "$drive" 'cd \INST' 'C:\INSTALL' 'C:\DUMP C:\SCREEN'
if [ ! -f "$drive/SCREEN.SCR" ]; then
  echo "demo_dos: the run left no screen dump in $drive" >&2
  exit 1
fi
"$build/bin/dos_screen" "$drive/SCREEN.SCR"
echo
echo "Installed into $drive/INST (drive C: of DOSBox):"
(cd "$drive/INST" && find . -type f | sort | xargs ls -l |
  awk '{printf "  %8s  %s\n", $5, substr($9, 3)}')
echo "DOSBox does not set file times (DOS function 5701h); the tests check the calls instead."
echo "Run again with DEMO_DIR=$drive for an update installation."
