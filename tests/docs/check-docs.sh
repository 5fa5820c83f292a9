#!/usr/bin/env bash
# Checks README.md and docs/*.md the way a reader would use them:
#   - every relative link [text](path#anchor) names a file or directory that
#     exists, and an anchor names a heading of that file;
#   - every scripts/NAME in code is a file in scripts/;
#   - every `cofrin-vault COMMAND ...` in code names a command of the tool's
#     --help, and each --option after it is in that command's --help;
#   - the README's script compiles with cofrin.inc alone.
# Code is an inline `span` or a line of an indented block.
#   check-docs.sh SOURCE_DIR COFRIN_VAULT EMBRYO_CC WORK_DIR
set -uo pipefail
src=$1 tool=$2 compiler=$3 work=$4
cd "$src"
docs=(README.md docs/*.md)
failures=0
fail() { echo "check-docs: $*" >&2; failures=$((failures + 1)); }

# A heading's anchor as the usual Markdown renderers make it.
anchors_of() {
    sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# The commands, from the tool's own list.
commands=$("$tool" --help 2>&1 | sed -n '/^Commands:/,/^$/s/^  \([a-z]\{1,\}\) .*/\1/p')
[ -n "$commands" ] || fail "no command list in $tool --help"

for doc in "${docs[@]}"; do
    dir=$(dirname "$doc")
    # ---- Links outside code.
    while IFS= read -r target; do
        case "$target" in
            http://* | https://* | mailto:*) continue ;;
        esac
        path=${target%%#*}
        anchor=
        [[ "$target" == *"#"* ]] && anchor=${target#*#}
        file=$doc
        if [ -n "$path" ]; then
            file=$dir/$path
            [ -e "$file" ] || { fail "$doc: link to $target: no $file"; continue; }
        fi
        if [ -n "$anchor" ]; then
            [ -f "$file" ] && anchors_of "$file" | grep -qxF -- "$anchor" ||
                fail "$doc: link to $target: no heading with that anchor in $file"
        fi
    done < <(sed 's/`[^`]*`//g' "$doc" | grep -oP '\]\(\K[^)\s]+(?=\))')

    # ---- Code: inline spans, and indented lines outside lists.
    code=$( {
        grep -oP '`[^`]+`' "$doc" | sed 's/^`//; s/`$//'
        grep -P '^    \S' "$doc" | sed 's/^    //; s/ #.*//; s|  *// .*||'
    } )
    while IFS= read -r name; do
        [ -e "scripts/$name" ] || fail "$doc: names scripts/$name, which does not exist"
    done < <(grep -oP '(?<![\w./-])scripts/\K[\w.-]+' <<<"$code" | sort -u)

    while IFS= read -r use; do
        set -- $use
        shift
        command=${1:-}
        case "$command" in
            "" | -* | [A-Z]*) continue ;;
        esac
        if ! grep -qxF -- "$command" <<<"$commands"; then
            fail "$doc: \"cofrin-vault $command\": the tool has no such command"
            continue
        fi
        help=$("$tool" "$command" --help 2>&1)
        for option in $(grep -oP '(?<!\S)--[a-z][a-z-]*' <<<"$use" | sort -u); do
            [ "$option" = --help ] && continue
            grep -qP -- "(?<![\w-])$option(?![\w-])" <<<"$help" ||
                fail "$doc: \"$use\": $command has no option $option"
        done
    done < <(grep -oP '(?<![\w/.-])cofrin-vault \S.*' <<<"$code" | sort -u)
done

# ---- The README's script, as a script author would copy it.
rm -rf "$work"
mkdir -p "$work"
sed -n '/^## A script/,/^## /p' README.md | sed -n 's/^    //p' >"$work/readme.sma"
if [ ! -s "$work/readme.sma" ]; then
    fail "README.md: no script under \"## A script\""
elif ! "$compiler" "$work/readme.sma" -i scripting/include -o "$work/readme.amx" \
    >"$work/compile.out" 2>&1; then
    fail "README.md: its script does not compile with cofrin.inc alone: $(cat "$work/compile.out")"
fi

if [ "$failures" -ne 0 ]; then
    echo "check-docs: $failures problems" >&2
    exit 1
fi
echo "check-docs: ${docs[*]}: links, scripts and tool commands resolve; the script compiles"
