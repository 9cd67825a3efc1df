#!/bin/sh
# Installs the build tree BUILD into a fresh prefix under WORK, then builds
# and runs the consumer program twice against it: once with the flags
# pkg-config gives, once through find_package(quarvel).
#   check.sh BUILD WORK CC CMAKE
set -eu
build=$1 work=$2 cc=$3 cmake=$4
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

# What an install holds: the library with its SONAME links, the public
# header (never the private one), the program, and the two package
# descriptions.
libdir=$(cd "$prefix" && ls -d lib* | head -n 1)
for f in "$libdir/libquarvel.so" "$libdir/libquarvel.so.3" include/quarvel.h bin/quarvel \
    "$libdir/pkgconfig/quarvel.pc" "$libdir/cmake/quarvel/quarvelConfig.cmake"; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ ! -e "$prefix/include/quarvel_private.h" ] || { echo "the private header was installed"; exit 1; }
[ -L "$prefix/$libdir/libquarvel.so" ] && [ -L "$prefix/$libdir/libquarvel.so.3" ] ||
    { echo "the SONAME links are missing"; exit 1; }
LD_LIBRARY_PATH=$prefix/$libdir "$prefix/bin/quarvel" --version >/dev/null

export LD_LIBRARY_PATH="$prefix/$libdir"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Werror $(pkg-config --cflags quarvel) "$here/consumer.c" \
    $(pkg-config --libs quarvel) -o "$work/consumer-pc"
"$work/consumer-pc" "$work/pc.tif"

"$cmake" -S "$here" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    >"$work/configure.log"
"$cmake" --build "$work/consumer" >"$work/build.log"
"$work/consumer/consumer" "$work/cmake.tif"
