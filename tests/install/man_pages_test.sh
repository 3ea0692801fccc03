#!/bin/sh
# Every manual page built from man/*.scd renders without a warning from
# groff or man, checked the way lintian checks a package's pages.
#   man_pages_test.sh BUILD/man
set -u
dir=$1
status=0
count=0
for page in "$dir"/*.gz; do
    [ -e "$page" ] || break
    count=$((count + 1))
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page:"
        echo "$warnings"
        status=1
    fi
    # The page renders, and under the name its file gives it.
    name=$(basename "$page" .gz)
    title=$(gzip -dc "$page" | sed -n 's/^\.TH "\{0,1\}\([^" ]*\)"\{0,1\} "\{0,1\}\([^" ]*\).*/\1(\2)/p' | head -n 1)
    if [ "$title" != "${name%.*}(${name##*.})" ]; then
        echo "FAIL: $page is titled '$title'"
        status=1
    fi
done
if [ ! -e "$dir/zorek.1.gz" ]; then
    echo "FAIL: no zorek.1.gz in $dir"
    status=1
fi
[ $status -eq 0 ] && echo "$count manual pages render without warnings"
exit $status
