#!/usr/bin/env bash
# The release archive as an operator gets it: scripts/package builds it from
# the build tree, it unpacks into an empty directory with exactly the
# server's layout, its name carries the version in the module's record, the
# module needs nothing beyond the C library and the tool not even that (both
# run on glibc 2.17 and later), the manual page is the tool's own, every shipped example
# compiles with the archive's includes alone, and an example runs through
# zarvo-host against the unpacked module and include, leaving a vault that the
# unpacked tool reads, backs up, exports, restores and imports.
#   check-package.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work/server"
fail() { echo "check-package: $*" >&2; exit 1; }

archive=$(BUILD_DIR=$build "$src/scripts/package" --no-build | tail -n 1)
[ -f "$archive" ] || fail "no archive at $archive"
tar -xzf "$archive" -C "$work/server"
zarvo=$work/server/addons/zarvo

# ---- Exactly the server's layout.
expected="addons/zarvo/cofrin-INSTALL.txt
addons/zarvo/modules/cofrin_i386.so
addons/zarvo/scripting/examples/ban_list.sma
addons/zarvo/scripting/examples/example_host.inc
addons/zarvo/scripting/examples/leaderboard.sma
addons/zarvo/scripting/examples/player_settings.sma
addons/zarvo/scripting/examples/prune_old.sma
addons/zarvo/scripting/examples/score_keeper.sma
addons/zarvo/scripting/examples/vault_tour.sma
addons/zarvo/scripting/include/cofrin.inc
addons/zarvo/tools/cofrin-vault
addons/zarvo/tools/cofrin-vault.1"
got=$(cd "$work/server" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "the archive holds:
$got
expected:
$expected"
cmp "$zarvo/scripting/include/cofrin.inc" "$src/scripting/include/cofrin.inc" ||
    fail "cofrin.inc differs from the source's"

# ---- The version in the name is the module record's.
printf '#include <zarvo_host>\nmain() {}\n' >"$work/empty.sma"
record=$("$build/bin/zarvo-host" --verbose --module "$zarvo/modules/cofrin_i386.so" \
    --datadir "$work/probe-data" "$work/empty.sma" 2>&1 >/dev/null | grep 'module record:')
version=$(sed -n 's/.* version "\([^"]*\)".*/\1/p' <<<"$record")
[ -n "$version" ] || fail "no version in: $record"
[ "$(basename "$archive")" = "cofrin-$version-linux-i386.tar.gz" ] ||
    fail "archive $(basename "$archive") for module version $version"
grep -q "Cofrin $version " "$zarvo/cofrin-INSTALL.txt" || fail "INSTALL names another version"

# ---- Nothing needed beyond the C library (and its math part, for the tool).
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' '; }
[ "$(needed "$zarvo/modules/cofrin_i386.so")" = "libc.so.6 " ] ||
    fail "the module needs: $(needed "$zarvo/modules/cofrin_i386.so")"
[ -z "$(needed "$zarvo/tools/cofrin-vault")" ] ||
    fail "the tool needs: $(needed "$zarvo/tools/cofrin-vault")"
for shipped in "$zarvo/modules/cofrin_i386.so" "$zarvo/tools/cofrin-vault"; do
    "$src/tests/module/check-symbol-floor.sh" readelf "$shipped" 2.17 >"$work/floor.out" ||
        fail "$(cat "$work/floor.out")"
done
"$zarvo/tools/cofrin-vault" --man | cmp - "$zarvo/tools/cofrin-vault.1" ||
    fail "cofrin-vault.1 is not what the shipped tool's --man writes"

# ---- Every shipped example compiles with the archive's includes alone (and
# the compiler's own default include), not the test host's.
compiled=0
for example in "$zarvo"/scripting/examples/*.sma; do
    name=$(basename "$example" .sma)
    embryo_cc "$example" -i "$zarvo/scripting/include" -i "$zarvo/scripting/examples" \
        -o "$work/$name.amx" >"$work/$name.compile" 2>&1 && [ -s "$work/$name.amx" ] ||
        fail "$name.sma does not compile from the archive alone:
$(cat "$work/$name.compile")"
    compiled=$((compiled + 1))
done
[ "$compiled" -gt 0 ] || fail "no example to compile"

# ---- An example, run by the host against the unpacked module and include.
data=$work/server/addons/zarvo/data
(cd "$work/server" && "$build/bin/zarvo-host" --module "$zarvo/modules/cofrin_i386.so" \
    --include "$zarvo/scripting/include" --include "$zarvo/scripting/examples" --datadir "$data" \
    "$zarvo/scripting/examples/score_keeper.sma") >"$work/run.out"
grep -q "alice: 13" "$work/run.out" || fail "the example printed: $(cat "$work/run.out")"
"$zarvo/tools/cofrin-vault" get "$data/vault/scores.vault" alice >"$work/get.out" ||
    fail "the unpacked tool cannot read the example's vault"
grep -q '13' "$work/get.out" || fail "the tool read: $(cat "$work/get.out")"

# ---- The static tool's file work and its SQLite: a backup of the data
# directory elsewhere, an export, and a restore from the copy.
tool=$zarvo/tools/cofrin-vault
"$tool" backup "$data" --to "$work/copies" >"$work/tool.out" 2>&1 &&
    "$tool" export "$data/vault/scores.vault" --sqlite "$work/panel.db" >>"$work/tool.out" 2>&1 &&
    "$tool" set "$data/vault/scores.vault" alice 0 >>"$work/tool.out" 2>&1 &&
    "$tool" restore "$data/vault/scores.vault" --latest --from "$work/copies" \
        >>"$work/tool.out" 2>&1 &&
    "$tool" import "$work/imported.vault" --sqlite "$work/panel.db" >>"$work/tool.out" 2>&1 ||
    fail "the unpacked tool failed: $(cat "$work/tool.out")"
for vault in "$data/vault/scores.vault" "$work/imported.vault"; do
    [ "$("$tool" get "$vault" alice)" = "$(cat "$work/get.out")" ] ||
        fail "$vault after the restore and the import: $("$tool" get "$vault" alice)"
done
echo "check-package: $(basename "$archive") unpacks, its $compiled examples compile, one runs and reads back"
