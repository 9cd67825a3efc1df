#!/usr/bin/env bash
# Builds the library and the quarvel program, then prints the header and
# every directory of each sample file and converts every directory to a PNG
# image under build/png/.
set -euo pipefail
cd "$(dirname "$0")"

.ci/deps

jobs=$(nproc)
((jobs > 4)) && jobs=4
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF
cmake --build build/release -j"$jobs" --target quarvel_tool

tool=build/release/tools/quarvel
"$tool" --version
for f in examples/*.tif; do
    echo "== $f"
    "$tool" header "$f"
    "$tool" info "$f"
done

# One PNG image per directory, to look at.
out=build/png
mkdir -p "$out"
for f in examples/*.tif; do
    name=$(basename "$f" .tif)
    pages=$("$tool" info "$f" | grep -c '^=== Directory')
    for ((d = 0; d < pages; d++)); do
        png="$out/$name-$d.png"
        "$tool" topng -d "$d" "$f" "$png"
        echo "$f directory $d: $png"
    done
done
echo "PNG images of every example: $(cd "$out" && pwd)/"
