#!/usr/bin/env bash
# Unpacks Debian's zlib source package, in the version the build was made
# for, into a directory of the build tree; the kernel compiles its deflate
# from there. The package is fetched once into the download directory.
#   fetch-zlib.sh <download directory> <source directory> <version>
set -euo pipefail

downloads=$1 dest=$2 version=$3
upstream=${version#*:}
dsc=$downloads/zlib_${upstream}.dsc
mkdir -p "$downloads"
if [ ! -e "$dsc" ]; then
  fetch() { (cd "$downloads" && apt-get source --download-only "zlib=$version") >/dev/null 2>&1; }
  if ! fetch && ! { bash "$(dirname "$0")/setup-deb-src.sh" zlib && fetch; }; then
    offered=$(apt-cache showsrc zlib 2>/dev/null | sed -n 's/^Version: //p' | sort -u | paste -sd ' ')
    echo "zlib: the build is made for Debian's zlib source package $version," \
         "which the package sources do not offer (they offer: ${offered:-none})." >&2
    exit 1
  fi
fi
got=$(sed -n 's/^Version: //p' "$dsc")
if [ "$got" != "$version" ]; then
  echo "zlib: $dsc holds version $got, not $version, which the build is made for." >&2
  exit 1
fi

[ "$(cat "$dest/.version" 2>/dev/null)" = "$version" ] && exit 0
rm -rf "$dest"
dpkg-source --no-check -x "$dsc" "$dest" >/dev/null
[ -f "$dest/deflate.c" ] || { echo "zlib: $dsc holds no deflate.c" >&2; exit 1; }
echo "$version" >"$dest/.version"
