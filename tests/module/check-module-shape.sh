#!/usr/bin/env bash
# Checks a built module the way the host's dynamic loader sees it: libc.so.6
# is the only library it needs, nothing is left to resolve from libstdc++ or
# libgcc_s, and the seven ZARVO_ entry points are all it exports.
#   check-module-shape.sh READELF MODULE.so
set -uo pipefail
readelf=$1 module=$2
failed=0

needed=$("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
    echo "NEEDED is [$needed], expected [libc.so.6 ]"
    failed=1
fi

syms=$("$readelf" --dyn-syms --wide "$module")
# Fields: Num Value Size Type Bind Vis Ndx Name
foreign=$(echo "$syms" | awk '$7 == "UND" && $8 ~ /@(GLIBCXX|CXXABI|GCC)_/ { print $8 }')
if [ -n "$foreign" ]; then
    echo "undefined symbols from libstdc++ or libgcc_s:" $foreign
    failed=1
fi
exported=$(echo "$syms" | awk '$7 != "UND" && $7 != "Ndx" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" { print $8 }' | sort | tr '\n' ' ')
expected="ZARVO_Attach ZARVO_CheckGame ZARVO_Detach ZARVO_PluginsLoaded ZARVO_PluginsUnloaded ZARVO_PluginsUnloading ZARVO_Query "
if [ "$exported" != "$expected" ]; then
    echo "exports [$exported], expected [$expected]"
    failed=1
fi

if [ "$failed" -eq 0 ]; then
    echo "$module: needs libc.so.6 only and exports the seven entry points"
fi
exit $failed
