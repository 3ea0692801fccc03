#!/bin/sh
# Which files of src/screen call which, read from the object files of a
# build without link-time optimisation (build-sanitize, or a Debug build):
# A -> B when A's object uses a symbol that B's defines.  Prints the edges
# and fails when one goes from a layer to one it may not call
# (tools/screen-layers) or when they form a circle.  The include rules
# (check-includes.sh) keep it so; this shows it on the compiled code.
#
#   tools/check-calls.sh BUILD_DIR
set -eu
objects=${1:?usage: tools/check-calls.sh BUILD_DIR}/CMakeFiles/zorek_screen.dir/src/screen
layers=$(dirname "$0")/screen-layers
defined=$(mktemp)
edges=$(mktemp)
trap 'rm -f "$defined" "$edges"' EXIT

# A node: the object's path under src/screen, without .cpp.o.
node_of() {
    node=${1#"$objects"/}
    echo "${node%.cpp.o}"
}
layer_of() {
    case $1 in
    */*) echo "${1%/*}" ;;
    *) echo . ;;
    esac
}

for object in $(find "$objects" -name '*.cpp.o' | sort); do
    node=$(node_of "$object")
    nm --defined-only "$object" | awk -v node="$node" '$2 ~ /^[TDBRVW]$/ { print $3, node }' >>"$defined"
done
sort -o "$defined" "$defined"
for object in $(find "$objects" -name '*.cpp.o' | sort); do
    node=$(node_of "$object")
    echo "$node $node" >>"$edges"
    nm --undefined-only "$object" | awk '{ print $2 }' | sort -u |
        join - "$defined" | awk -v node="$node" '$2 != node { print node, $2 }' >>"$edges"
done
failed=0
sort -u "$edges" | while read -r from to; do
    [ "$from" = "$to" ] && continue
    allowed=$(awk -v layer="$(layer_of "$from")" '$0 !~ /^#/ && NF > 0 && $1 == layer { print }' "$layers")
    case " $allowed " in
    *" $(layer_of "$to") "*) echo "$from -> $to" ;;
    *) echo "$from -> $to: a call to a layer that $(layer_of "$from") may not call" ;;
    esac
done | tee "$defined.out"
if grep -q ': a call to a layer' "$defined.out"; then
    failed=1
fi
rm -f "$defined.out"
if tsort "$edges" >/dev/null 2>&1; then
    echo "no circle"
else
    echo "a circle:" >&2
    tsort "$edges" 2>&1 >/dev/null | sed -n 's/^tsort: //p' | grep -v 'input contains a loop' >&2
    failed=1
fi
exit $failed
