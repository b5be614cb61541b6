#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent and quick when everything is there already.
set -euo pipefail

packages=(
  g++-arm-linux-gnueabihf   # the one cross toolchain: kernel, user level, unit tests
  qemu-system-arm           # the emulated i.MX6UL board
  qemu-user                 # runs the cross-built unit tests
  cmake ninja-build make
  googletest                # sources, built with the cross compiler
  python3                   # boot-image tool and system-test driver
  gdb-multiarch             # `make debug`: source-level debugging of the kernel on the board
  dpkg-dev patch            # unpack and patch musl's source package
  clang-14 libclang-rt-14-dev  # host checks: sanitizers and fuzzers
  g++-12-multilib           # their 32-bit x86 C and C++ libraries; not g++-multilib, which
                            # conflicts with the cross toolchain and would remove it
)

bash "$(dirname "$0")/setup-deb-src.sh" musl  # the user programs' C library

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
