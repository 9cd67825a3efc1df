#!/bin/sh
# Round trip of the peer against itself: write every kind / codec / layout /
# byte order / page count, read it back, compare the raw forms. For
# uncompressed strip files also compare the samples with rawcheck.py, which
# reads the bytes without the plugin. Usage: smoke.sh [WORKDIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work/cls"
javac -d "$work/cls" "$here/TiffPeer.java"
export work here
for kind in bilevel bilevelw gray2 gray4 gray8 gray16 palette4 palette8 rgb8 rgb16 rgba8 cmyk8; do
  for comp in none packbits lzw lzw2; do
    for layout in strips:7 tiles:16x16; do
      for order in II MM; do
        for pages in 1 3; do
          echo "$kind $comp $layout $order $pages"
        done
      done
    done
  done
done | xargs -P "$(nproc)" -L 1 sh -c '
  kind=$0 comp=$1 layout=$2 order=$3 pages=$4
  case $layout in strips:*) w=23 h=19;; *) w=37 h=21;; esac
  f="$work/$kind-$comp-${layout%%:*}-$order-$pages"
  rc=0
  java -cp "$work/cls" TiffPeer write "$f.tif" $kind $w $h $comp $layout $order $pages "$f.w" 2>"$f.err" || rc=$?
  if [ $rc -eq 3 ]; then echo "UNSUPPORTED $0 $*: $(cat "$f.err")"; exit 0; fi
  if [ $rc -ne 0 ]; then echo "FAIL write $0 $*: $(head -1 "$f.err")"; exit 0; fi
  if ! java -cp "$work/cls" TiffPeer read "$f.tif" "$f.r" 2>"$f.err"; then echo "FAIL read $0 $*: $(head -1 "$f.err")"; exit 0; fi
  if ! cmp -s "$f.w" "$f.r"; then echo "FAIL differ $0 $*"; exit 0; fi
  if [ $comp = none ] && [ ${layout%%:*} = strips ]; then
    python3 "$here/rawcheck.py" "$f.tif" >"$f.x"
    python3 -c "
import sys
w=open(sys.argv[1],\"rb\").read(); x=open(sys.argv[2],\"rb\").read()
out=bytearray(); i=0
while i < len(w):
    j=w.index(b\"\\n\",i); hdr=w[i:j].split(); i=j+1
    if hdr[0]==b\"colormap\": i+=6*int(hdr[1])+1; continue
    W,H,B,S=int(hdr[3]),int(hdr[5]),int(hdr[7]),int(hdr[9]); n=W*H*S*(1 if B<=8 else 2)
    out+=w[i:i+n]; i+=n+1
sys.exit(0 if bytes(out)==x else 1)" "$f.w" "$f.x" || { echo "FAIL stored bytes $0 $*"; exit 0; }
  fi
  echo "ok $0 $*"
' | sort > "$work/results.txt"
grep -v '^ok ' "$work/results.txt" || true
echo "$(grep -c '^ok ' "$work/results.txt") ok, $(grep -c '^UNSUPPORTED ' "$work/results.txt" || true) unsupported, $(grep -c '^FAIL ' "$work/results.txt" || true) failed"
! grep -q '^FAIL ' "$work/results.txt"
