#!/bin/sh
# make install and make uninstall under a DESTDIR: the listed files are
# installed, the installed zorek plays an installed example and its manual
# page is found, and the uninstall removes exactly what the install put
# there and nothing outside DESTDIR.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
tmp=$(mktemp -d /tmp/zorek-install-test-XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The prefix is a real path outside DESTDIR, with a file of its own there:
# an install or uninstall that forgot DESTDIR would touch it.
stage=$tmp/stage
prefix=$tmp/outside/usr
installed=$stage$prefix
mkdir -p "$prefix/bin" "$installed/bin" "$installed/share/doc/other"
echo outside >"$prefix/bin/zorek"
echo theirs >"$installed/bin/other"
echo theirs >"$installed/share/doc/other/README"

# make, as a user runs it; not as a child of the make that runs the tests.
run_make() {
    env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -C "$src" BUILD="$build" JOBS=2 "$@" >>"$tmp/make.log" 2>&1
}

if ! run_make install DESTDIR="$stage" PREFIX="$prefix"; then
    cat "$tmp/make.log"
    fail "make install"
    exit 1
fi

expected="bin/zorek
share/man/man1/zorek.1.gz
share/bash-completion/completions/zorek
share/doc/zorek/LICENSE
share/doc/zorek/examples/README.md
share/doc/zorek/examples/tour.sh
share/doc/zorek/examples/welcome.scr"
if [ -e "$build/zorek-script" ]; then
    expected="$expected
bin/zorek-script
share/man/man1/zorek-script.1.gz
share/man/man5/zorek-script.5.gz
share/bash-completion/completions/zorek-script"
fi
for file in $expected; do
    [ -f "$installed/$file" ] || fail "$file is not installed"
done
[ -x "$installed/bin/zorek" ] || fail "bin/zorek is not executable"
find "$installed/share/doc/zorek" -type f -perm /111 | grep -q . && fail "an executable file under share/doc"
[ "$(cat "$prefix/bin/zorek")" = outside ] || fail "the install wrote outside DESTDIR"
[ "$(find "$tmp/outside" -type f | wc -l)" -eq 1 ] || fail "the install wrote outside DESTDIR"

# The installed program plays an installed example: a menu ended by key 3.
examples=$installed/share/doc/zorek/examples
out=$(printf 3 | TERM=dumb "$installed/bin/zorek" "$examples/welcome.scr")
code=$?
[ $code -eq 3 ] || fail "zorek welcome.scr with key 3 exits with $code"
case $out in
"ZOREK version 2.0"*) ;;
*) fail "zorek welcome.scr writes '$out'" ;;
esac
[ "$("$installed/bin/zorek" --version)" = "ZOREK version 2.0" ] || fail "zorek --version"

# man finds the page by name under the installed tree.
page=$(MANPATH='' MANWIDTH=80 man -M "$installed/share/man" -P cat zorek 2>&1)
case $page in
*"zorek - show GIF87a pictures"*) ;;
*) fail "man zorek: $page" ;;
esac

# An uninstall under another DESTDIR knows of no install there.
if run_make uninstall DESTDIR="$tmp/elsewhere" PREFIX="$prefix"; then
    fail "make uninstall under a DESTDIR that holds no install succeeded"
fi
[ -f "$installed/bin/zorek" ] || fail "an uninstall under another DESTDIR removed files"

if ! run_make uninstall DESTDIR="$stage" PREFIX="$prefix"; then
    cat "$tmp/make.log"
    fail "make uninstall"
fi
left=$(cd "$stage" && find . -type f | sort | tr '\n' ' ')
[ "$left" = ".$prefix/bin/other .$prefix/share/doc/other/README " ] || fail "after make uninstall: $left"
[ -e "$installed/share/doc/zorek" ] && fail "the documentation directory is left"
[ -d "$installed/share/man/man1" ] || fail "make uninstall removed a shared directory"
[ "$(cat "$prefix/bin/zorek")" = outside ] || fail "the uninstall removed a file outside DESTDIR"
if run_make uninstall DESTDIR="$stage" PREFIX="$prefix"; then
    fail "a second make uninstall succeeded"
fi

if [ $failures -ne 0 ]; then
    echo "--- make output"
    cat "$tmp/make.log"
    exit 1
fi
echo "make install and make uninstall under DESTDIR as expected"
