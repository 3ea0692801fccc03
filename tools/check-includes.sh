#!/bin/sh
# The include rules, checked over the tree (a CTest test, include_rules):
#
# - A directory of src/ is reached from outside only through the headers it
#   exports; the others are its own.  The tests, benchmarks and fuzzers may
#   also include the few headers exported for them, and a test helper under
#   tests/ that drives a directory's parts (HELPERS) is that directory's own.
# - src/screen is laid out in layers, its folders (tools/screen-layers): a
#   file includes the headers of its own folder and of the folders below it,
#   never of one above it or beside it, so that the calls, which need the
#   headers, go one way only: from the services at the top down to the
#   model and the terminal.  Within a folder too the files include each
#   other without a circle.  A file and its header are one node.
#
#   tools/check-includes.sh SOURCE_DIR
set -eu
cd "${1:?usage: tools/check-includes.sh SOURCE_DIR}"

# Any file may include these.
EXPORTED="app/app.h authoring/authoring.h picture/picture.h script/script.h screen/screen.h cp437/cp437.h"
# Files under tests/, bench/ and fuzz/, and the unit tests of every
# directory, may also include these.
EXPORTED_TO_TESTS="picture/lzw.h picture/placement.h screen/input/key_decoder.h"

# Test helpers under tests/, each with the directory of src/ whose own
# headers it includes.
HELPERS="tests/graphics_test_util.h:screen"

problems=$(mktemp)
edges=$(mktemp)
trap 'rm -f "$problems" "$edges"' EXIT

for file in $(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort); do
    case $file in
    src/*/*) own=${file#src/}; own=${own%%/*} ;;
    *) own="" ;;
    esac
    for helper in $HELPERS; do
        [ "$file" = "${helper%%:*}" ] && own=${helper#*:}
    done
    case $file in
    tests/* | bench/* | fuzz/* | *_test.cpp | *_test_util.h) allowed="$EXPORTED $EXPORTED_TO_TESTS" ;;
    *) allowed=$EXPORTED ;;
    esac
    for header in $(sed -n 's|^#include "\([a-z0-9_]*/[a-z0-9_/]*\.h\)".*|\1|p' "$file"); do
        directory=${header%%/*}
        [ -d "src/$directory" ] || continue
        [ "$directory" = "$own" ] && continue
        case " $allowed " in
        *" $header "*) ;;
        *) echo "$file: includes $header, which src/$directory keeps to itself" >>"$problems" ;;
        esac
    done
done

# The folders a layer may include: its own and those below it.
may_include() {
    awk -v layer="$1" '$0 !~ /^#/ && NF > 0 && $1 == layer { $1 = ""; print layer $0; exit }' tools/screen-layers
}
# The layer of a path under src/screen: its folder, or "." for the services.
layer_of() {
    case $1 in
    */*) echo "${1%/*}" ;;
    *) echo . ;;
    esac
}

for file in $(find src/screen -name '*.cpp' -o -name '*.h' | sort); do
    case $file in *_test.cpp | *_test_util.h) continue ;; esac
    path=${file#src/screen/}
    layer=$(layer_of "$path")
    allowed_layers=$(may_include "$layer")
    if [ -z "$allowed_layers" ]; then
        echo "$file: src/screen/$layer is no layer of tools/screen-layers" >>"$problems"
        continue
    fi
    node=${path%.*}
    echo "$node $node" >>"$edges"
    for header in $(sed -n 's|^#include "screen/\([a-z0-9_/]*\)\.h".*|\1|p' "$file"); do
        case " $allowed_layers " in
        *" $(layer_of "$header") "*) ;;
        *) echo "$file: includes screen/$header.h, a layer that src/screen/$layer may not call" >>"$problems" ;;
        esac
        [ "$header" = "$node" ] || echo "$node $header" >>"$edges"
    done
done
if ! tsort "$edges" >/dev/null 2>"$problems.loop"; then
    echo "src/screen: the files include each other in a circle:" >>"$problems"
    sed -n 's/^tsort: //p' "$problems.loop" | grep -v 'input contains a loop' | sed 's/^/  /' >>"$problems"
fi
rm -f "$problems.loop"

if [ -s "$problems" ]; then
    cat "$problems" >&2
    exit 1
fi
echo "include rules hold"
