#!/usr/bin/env bash
# Checks that a built library or program asks for no glibc symbol version
# above a floor, so that the dynamic loader of an older distribution accepts
# it. A statically linked program asks the C library for nothing at run
# time; what it needs of the system is the kernel in its ABI tag, which must
# be no newer than 3.10, the kernel of the oldest distributions with glibc
# 2.17 (CentOS 7).
#   check-symbol-floor.sh READELF FILE [FLOOR]     (FLOOR default 2.17)
set -uo pipefail
readelf=$1 library=$2 floor=${3:-2.17}
kernel_floor=3.10

if ! "$readelf" --program-headers --wide "$library" | grep -qE '^ +(INTERP|DYNAMIC) '; then
    abi=$("$readelf" --notes "$library" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p')
    if [ -z "$abi" ]; then
        echo "$library: statically linked, with no Linux ABI tag"
        exit 1
    fi
    if [ "$(printf '%s\n%s\n' "$abi" "$kernel_floor" | sort -V | tail -n 1)" != "$kernel_floor" ] &&
        [ "$abi" != "$kernel_floor" ]; then
        echo "$library: statically linked for Linux $abi, newer than $kernel_floor"
        exit 1
    fi
    echo "$library: statically linked: no glibc symbol version, Linux $abi or later"
    exit 0
fi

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
