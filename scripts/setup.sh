#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Quiet and quick when everything is there already; needs root (or sudo)
# only when something is missing.
set -euo pipefail

packages=(
  g++ clang cmake ninja-build pkg-config    # compilers and build
  libclang-rt-14-dev                         # libFuzzer and sanitizers for clang
  libgtest-dev libbenchmark-dev zlib1g-dev   # tests, benchmarks, the zlib peer
  libcli11-dev libtomlplusplus-dev libfmt-dev nlohmann-json3-dev  # mkinstaller
  libssl-dev                                 # mkinstaller: SHA-256 of the kit's stubs
  tmux                                       # the real-terminal installer tests
  dosbox mtools                              # the MS-DOS installer test (mtools: floppy images)
  python3-unicorn                            # the DOS processor check on emulated 8086/286
  musl-tools musl-dev                        # the static Linux installer stub
  strace python3                             # the crash-state test (tests/crash/)
)
# The aarch64 stub: Debian's cross compiler and musl of its arm64
# architecture (a foreign architecture for dpkg), and qemu-user to run it.
# The Windows stub: the mingw-w64 cross compiler for 32-bit x86 (its win32
# flavour alone: the stub uses no threads library), and wine to run it,
# whose 32-bit half comes from the i386 architecture (the wine package alone
# runs no 32-bit program).
cross=()
foreign=()
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  cross=(g++-aarch64-linux-gnu musl-dev:arm64 qemu-user g++-mingw-w64-i686-win32 wine wine32:i386)
  foreign=(arm64 i386)
  packages+=("${cross[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
for arch in "${foreign[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
