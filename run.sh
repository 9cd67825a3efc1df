#!/usr/bin/env bash
# Builds the library and the quarvel program, then prints the header (and,
# where the program has it, the directory summary) of each sample file.
set -euo pipefail
cd "$(dirname "$0")"

.ci/deps

jobs=$(nproc)
((jobs > 4)) && jobs=4
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF
cmake --build build/release -j"$jobs" --target quarvel_tool

tool=build/release/tools/quarvel
"$tool" --version
# The usage line lists the subcommands the program has.
usage=$("$tool" 2>&1 || true)
for f in examples/*.tif; do
    echo "== $f"
    "$tool" header "$f"
    if [[ $usage =~ [{|]info[|}] ]]; then
        "$tool" info "$f"
    fi
done
