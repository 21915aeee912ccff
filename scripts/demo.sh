#!/usr/bin/env bash
# The main job: build the kit, pack the demo product (examples/product) into
# a host installer and run it in a fresh directory. On a terminal the
# installer shows its full-screen display; otherwise it prints the final
# display as text.
#
#   DEMO_DIR=path  where to install (default: a new temporary directory)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
stub=stub-linux-$(uname -m)
cmake --build build --target mkinstaller "$stub"

out=$(mktemp -d)
target=${DEMO_DIR:-$out/install}
mkdir -p "$target"
build/bin/mkinstaller pack examples/product -o "$out/setup" --stub "build/bin/$stub" \
  --manifest examples/product.toml
echo
(cd "$target" && "$out/setup")
echo
echo "Installed into $target:"
(cd "$target" && find . -type f | sort | xargs ls -l | awk '{printf "  %8s  %s %s %s  %s\n", $5, $6, $7, $8, $9}')
echo "Run $out/setup again in $target for an update installation."
