#!/usr/bin/env bash
# Builds the backtrace server's remote unwinder: libunwind-arm.a from
# Debian's libunwind source package, compiled over musl's headers (the
# archive Debian ships was built for glibc, whose file records and mmap
# offset differ from musl's), without the compressed debug information it
# would need liblzma and zlib for, installed with its headers into a
# prefix of the build tree. The package is fetched once into the download
# directory, in the version the build was made for.
#   build-libunwind.sh <prefix> <work directory> <download directory> <version>
#                      <musl prefix> <compile flag>...
set -euo pipefail

prefix=$1 work=$2 downloads=$3 version=$4 musl=$5
shift 5
mkdir -p "$work" "$downloads"
log=$work/build.log
: >"$log"
trap 'echo "libunwind build failed; the end of $log:" >&2; tail -n 30 "$log" >&2' ERR

upstream=${version%-*}
dsc=$downloads/libunwind_$version.dsc
if [ ! -e "$dsc" ]; then
  if ! (cd "$downloads" && apt-get source --download-only "libunwind=$version") >>"$log" 2>&1; then
    offered=$(apt-cache showsrc libunwind 2>/dev/null | sed -n 's/^Version: //p' | sort -u | paste -sd ' ')
    echo "libunwind: the build is made for Debian's libunwind source package $version," \
         "which the package sources do not offer (they offer: ${offered:-none})." >&2
    exit 1
  fi
fi

cd "$work"
rm -rf source build "$prefix"
dpkg-source --no-check -x "$dsc" source >>"$log" 2>&1
[ -d "source/src/arm" ] || { echo "libunwind: $dsc is not libunwind $upstream" >&2; exit 1; }

mkdir build
cd build
../source/configure --host=arm-linux-gnueabihf --prefix="$prefix" \
  --disable-shared --enable-static --enable-debug-frame \
  --disable-minidebuginfo --disable-zlibdebuginfo --disable-unwind-header \
  --disable-coredump --disable-ptrace --disable-setjmp --disable-tests --disable-documentation \
  CC=arm-linux-gnueabihf-gcc-12 \
  CFLAGS="$* -nostdinc -isystem $musl/include -isystem $(arm-linux-gnueabihf-gcc-12 -print-file-name=include) -O2 -g" \
  >>"$log" 2>&1
make -C src -j4 libunwind-arm.la >>"$log" 2>&1
make install-includeHEADERS install-nodist_includeHEADERS >>"$log" 2>&1
mkdir -p "$prefix/lib"
cp src/.libs/libunwind-arm.a "$prefix/lib/"
