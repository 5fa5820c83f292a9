#!/usr/bin/env bash
# Checks that a built library asks for no glibc symbol version above a floor,
# so that the dynamic loader of an older distribution accepts it.
#   check-symbol-floor.sh READELF LIBRARY [FLOOR]     (FLOOR default 2.17)
set -uo pipefail
readelf=$1 library=$2 floor=${3:-2.17}

# Fields: Num Value Size Type Bind Vis Ndx Name; versioned names look like
# "stat@GLIBC_2.33 (3)" or "fopen64@GLIBC_2.1".
versions=$("$readelf" --dyn-syms --wide "$library" |
    awk '$7 == "UND" { print $8 }' | sed -n 's/^\([^@]*\)@GLIBC_\([0-9.]*\).*/\2 \1/p')
if [ -z "$versions" ]; then
    echo "$library: no versioned glibc symbols found"
    exit 1
fi
above=$(echo "$versions" | while read -r version name; do
    highest=$(printf '%s\n%s\n' "$version" "$floor" | sort -V | tail -n 1)
    if [ "$highest" != "$floor" ]; then
        echo "$name@GLIBC_$version"
    fi
done)
if [ -n "$above" ]; then
    echo "$library: symbols above GLIBC_$floor:" $above
    exit 1
fi
newest=$(echo "$versions" | awk '{ print $1 }' | sort -V | tail -n 1)
echo "$library: newest glibc symbol version GLIBC_$newest, within GLIBC_$floor"
