#!/usr/bin/env bash
# Builds the user programs' C library: musl from Debian's source package with
# our patches, configured for the one cross toolchain, installed into a
# prefix of the build tree. The build runs only when the patches or this
# script change. The package is fetched in the version the patches were
# made for, into a download directory outside the build tree, where it stays
# for the next run and for a build from scratch.
#   build-musl.sh <prefix> <work directory> <download directory> <version> <patch>...
set -euo pipefail

prefix=$1 work=$2 downloads=$3 version=$4
shift 4
mkdir -p "$work" "$downloads"
log=$work/build.log
: >"$log"
trap 'echo "musl build failed; the end of $log:" >&2; tail -n 30 "$log" >&2' ERR

dsc=$downloads/musl_$version.dsc
if [ ! -e "$dsc" ]; then
  if ! (cd "$downloads" && apt-get source --download-only "musl=$version") >>"$log" 2>&1; then
    offered=$(apt-cache showsrc musl 2>/dev/null | sed -n 's/^Version: //p' | sort -u | paste -sd ' ')
    echo "musl: the build is made for Debian's musl source package $version," \
         "which the package sources do not offer (they offer: ${offered:-none})." >&2
    echo "musl: the patches in libc/musl-patches and the layouts the C library's layer" \
         "relies on are checked against $version only." >&2
    exit 1
  fi
fi
got=$(sed -n 's/^Version: //p' "$dsc")
if [ "$got" != "$version" ]; then
  echo "musl: $dsc holds version $got, not $version, which the build is made for." >&2
  exit 1
fi

cd "$work"
rm -rf source build "$prefix"
dpkg-source --no-check -x "$dsc" source >>"$log" 2>&1
for p in "$@"; do
  patch -d source -p1 --no-backup-if-mismatch <"$p" >>"$log" 2>&1
done

# oldmalloc grows the heap through brk, one call per step; the default
# allocator maps and unmaps for every few blocks, each an IPC here.
# musl's own libc.so would leave the dispatch to the program and cannot run
# one (-z undefs only lets its link through): the build links libc.so
# itself from musl's position-independent objects, listed in
# lib/libc_so.objects, with our layer and its back-ends inside. Nothing is
# installed outside the prefix (the loader's link would go to /lib).
# Unwind tables, which musl's configure turns off: the backtrace server
# unwinds through the C library's frames with them.
mkdir build
cd build
../source/configure --target=arm-linux-musleabihf --prefix="$prefix" \
  --syslibdir="$prefix/lib" --with-malloc=oldmalloc --disable-wrapper \
  CROSS_COMPILE=arm-linux-gnueabihf- CC=arm-linux-gnueabihf-gcc-12 \
  CFLAGS="-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -g -funwind-tables" \
  LDFLAGS="-Wl,-z,undefs" >>"$log" 2>&1
make -j"$(nproc)" >>"$log" 2>&1
make install >>"$log" 2>&1
rm -f "$prefix"/lib/libc.so "$prefix"/lib/ld-musl-*.so.1
make -s -f Makefile -f - print-libc-so-objects >"$prefix/lib/libc_so.objects" 2>>"$log" <<'EOF'
print-libc-so-objects: ; @printf '%s\n' $(abspath $(LOBJS) $(LDSO_OBJS))
EOF
