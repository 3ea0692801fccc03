#!/bin/sh
# Which files of src/screen call which, read from the object files of a
# build without link-time optimisation (build-sanitize, or a Debug build):
# A -> B when A's object uses a symbol that B's defines.  Prints the edges
# and fails when they form a circle.  The include rules (check-includes.sh)
# keep it so; this shows it on the compiled code.
#
#   tools/check-calls.sh BUILD_DIR
set -eu
objects=${1:?usage: tools/check-calls.sh BUILD_DIR}/CMakeFiles/zorek_screen.dir/src/screen
defined=$(mktemp)
edges=$(mktemp)
trap 'rm -f "$defined" "$edges"' EXIT

for object in "$objects"/*.o; do
    node=$(basename "$object" .cpp.o)
    nm --defined-only "$object" | awk -v node="$node" '$2 ~ /^[TDBRVW]$/ { print $3, node }' >>"$defined"
done
sort -o "$defined" "$defined"
for object in "$objects"/*.o; do
    node=$(basename "$object" .cpp.o)
    echo "$node $node" >>"$edges"
    nm --undefined-only "$object" | awk '{ print $2 }' | sort -u |
        join - "$defined" | awk -v node="$node" '$2 != node { print node, $2 }' >>"$edges"
done
sort -u "$edges" | awk '$1 != $2 { print $1 " -> " $2 }'
if tsort "$edges" >/dev/null 2>&1; then
    echo "no circle"
else
    echo "a circle:" >&2
    tsort "$edges" 2>&1 >/dev/null | sed -n 's/^tsort: //p' | grep -v 'input contains a loop' >&2
    exit 1
fi
