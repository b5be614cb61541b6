#!/usr/bin/env bash
# Makes Debian's source packages reachable for `apt-get source`: the C library
# of the user programs is built from one. When the machine lists no deb-src
# entry, one is derived from its binary entries (same archives and suites) in a
# file of its own, so the machine's own lists stay as they were.
set -euo pipefail

probe=${1:-musl}
apt-cache showsrc "$probe" 2>/dev/null | grep -q "^Package:" && exit 0

dir=/etc/apt/sources.list.d
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

shopt -s nullglob
{
  for f in "$dir"/*.sources; do
    [ "$(basename "$f")" = q7-deb-src.sources ] && continue
    sed -e 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f"
    echo
  done
} | "${as_root[@]}" tee "$dir/q7-deb-src.sources" >/dev/null
one_line=$(for f in /etc/apt/sources.list "$dir"/*.list; do
  if [ -f "$f" ] && [ "$(basename "$f")" != q7-deb-src.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' "$f"
  fi
done)
[ -z "$one_line" ] || echo "$one_line" | "${as_root[@]}" tee "$dir/q7-deb-src.list" >/dev/null

echo "derived deb-src entries; updating the package lists"
"${as_root[@]}" apt-get update -qq
