#!/usr/bin/env bash
# Builds the library and the quarvel program, then prints the header and
# every directory of each sample file.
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
