#!/bin/bash
# The bash completion of zorek and zorek-script: what each word position
# offers, and where readline's own file name completion is left to act.
#   completion_test.sh COMPLETION_DIR
set -u
dir=$1
failures=0

# Outside a completion compopt does nothing; here it records its options.
compopt() { COMPOPT="$*"; }
complete() { :; }
# shellcheck source=/dev/null
source "$dir/zorek"
# shellcheck source=/dev/null
source "$dir/zorek-script"

# check FUNCTION EXPECTED WORD...: complete the last word of the line.
# EXPECTED is the offered words joined by blanks, "FILES" when none are
# offered and the default file name completion is left on, or "NOTHING"
# when it is turned off as well.
check() {
    local function=$1 expected=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    COMPOPT=""
    "$function"
    local got="${COMPREPLY[*]}"
    if [ -z "$got" ]; then
        if [ "$COMPOPT" = "+o default" ]; then got=NOTHING; else got=FILES; fi
    fi
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$*' completes to '$got', not '$expected'"
        failures=$((failures + 1))
    fi
}

check _zorek "--help --version --" zorek -
check _zorek "--help" zorek --h
check _zorek "--version" zorek --v
check _zorek FILES zorek ""
check _zorek FILES zorek ex
check _zorek FILES zorek -- ""
check _zorek FILES zorek -- --h
check _zorek NOTHING zorek menu.scr ""
check _zorek NOTHING zorek --help ""

check _zorek_script "build dump check render picture --help --version" zorek-script ""
check _zorek_script "render" zorek-script re
check _zorek_script "--help --version" zorek-script --
check _zorek_script FILES zorek-script build ""
check _zorek_script "-o" zorek-script build menu.txt -
check _zorek_script FILES zorek-script build menu.txt -o ""
check _zorek_script "--source --size" zorek-script check --s
check _zorek_script FILES zorek-script check --source ""
check _zorek_script NOTHING zorek-script check menu.scr --size ""
check _zorek_script "--keys --keys-file --size -o" zorek-script render menu.scr -
check _zorek_script FILES zorek-script render menu.scr --keys-file ""
check _zorek_script NOTHING zorek-script render menu.scr --keys ""
check _zorek_script FILES zorek-script render menu.scr -o ""
check _zorek_script "-o --mode" zorek-script picture photo.png -
check _zorek_script NOTHING zorek-script picture photo.png --mode ""
check _zorek_script NOTHING zorek-script --help ""

if [ $failures -ne 0 ]; then
    echo "$failures completions wrong"
    exit 1
fi
echo "every completion as expected"
