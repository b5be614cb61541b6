#!/usr/bin/env bash
# Builds the user programs' C library: musl from Debian's source package with
# our patches, configured for the one cross toolchain, installed into a
# prefix of the build tree. The build runs only when the patches or this
# script change; the downloaded package stays for the next run.
#   build-musl.sh <prefix> <work directory> <patch>...
set -euo pipefail

prefix=$1 work=$2
shift 2
mkdir -p "$work"
log=$work/build.log
: >"$log"
trap 'echo "musl build failed; the end of $log:" >&2; tail -n 30 "$log" >&2' ERR

cd "$work"
if ! ls musl_*.dsc >/dev/null 2>&1; then
  apt-get source --download-only musl >>"$log" 2>&1
fi

rm -rf source build "$prefix"
dpkg-source --no-check -x musl_*.dsc source >>"$log" 2>&1
for p in "$@"; do
  patch -d source -p1 --no-backup-if-mismatch <"$p" >>"$log" 2>&1
done

# oldmalloc grows the heap through brk, one call per step; the default
# allocator maps and unmaps for every few blocks, each an IPC here.
# libc.so leaves the dispatch and _exit to the program's runtime, which
# the static link resolves in libc.a's place.
mkdir build
cd build
../source/configure --target=arm-linux-musleabihf --prefix="$prefix" \
  --with-malloc=oldmalloc --disable-wrapper \
  CROSS_COMPILE=arm-linux-gnueabihf- CC=arm-linux-gnueabihf-gcc-12 \
  CFLAGS="-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -g" \
  LDFLAGS="-Wl,-z,undefs" >>"$log" 2>&1
make -j"$(nproc)" >>"$log" 2>&1
make install >>"$log" 2>&1
