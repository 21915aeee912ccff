#!/usr/bin/env bash
# The main job: build the kit and show it working.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
out=$(mktemp -d)
build/bin/mkinstaller expand examples/hello.stream "$out/hello.txt"
cat "$out/hello.txt"
rm -rf "$out"
