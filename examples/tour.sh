#!/bin/sh
# A tour of the bundled examples, driven the way a DOS batch file drives ZOREK:
# show a menu script, then branch on the exit code that it leaves.
#
#   build/examples/tour.sh [path/to/zorek]
#
# It runs from the directory the build fills (build/examples: the scripts
# built from examples/*.zs, the pictures and this file), or from where that
# directory is installed.  Without an argument it uses the zorek beside that
# directory (build/zorek), else the one on the PATH.
#
# Keys come from the terminal, or from standard input when it is a pipe:
#   printf '2abc4;<=5' | build/examples/tour.sh build/zorek
# The tour stops on any exit code it does not expect (130 after Ctrl-C, 255
# when a script cannot be opened, 127 when zorek is missing), and so it also
# stops when piped keys run out.

dir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || exit 1

if [ $# -ge 1 ]; then
    ZOREK=$1
elif [ -x "$dir/../zorek" ]; then
    ZOREK=$dir/../zorek
else
    ZOREK=zorek
fi

if [ ! -x "$ZOREK" ] && ! command -v "$ZOREK" >/dev/null 2>&1; then
    echo "tour.sh: $ZOREK is not there; build it first with make" >&2
    exit 127
fi
if [ ! -f "$dir/welcome.scr" ]; then
    echo "tour.sh: $dir holds no built scripts; run build/examples/tour.sh after make" >&2
    exit 127
fi

# show FILE: run zorek on one example; its exit code is left in $rc.
show() {
    "$ZOREK" "$dir/$1"
    rc=$?
}

# On a terminal, let the reader see zorek's message before the menu returns.
wait_for_enter() {
    if [ -t 0 ] && [ -t 1 ]; then
        printf 'Press Enter to go back to the picture menu. '
        read -r _ || exit "$rc"
    fi
}

# A picture leaves 0, or 247 when a key stopped the drawing, or 251 when the
# terminal cannot show its video mode (zorek has written why).
picture() {
    show "$1"
    case $rc in
        0 | 247) ;;
        251) wait_for_enter ;;
        *) exit "$rc" ;;
    esac
}

pictures() {
    while :; do
        show pictures.scr
        case $rc in
            1) picture plasma.gif ;;
            2) picture rings.gif ;;
            3) picture mono.gif ;;
            4)
                # A RAW picture is refused with a message and a key: 0.
                show photo.raw
                [ "$rc" -eq 0 ] || exit "$rc"
                ;;
            5)
                # A file that does not open: zorek writes its help and
                # leaves 255, which here is the expected answer.
                show missing.gif
                [ "$rc" -eq 255 ] || exit "$rc"
                wait_for_enter
                ;;
            6) return ;;
            *) exit "$rc" ;;
        esac
    done
}

while :; do
    show welcome.scr
    case $rc in
        1)
            show commands.scr
            [ "$rc" -eq 0 ] || exit "$rc"
            ;;
        2)
            # pause.scr ends with the code of the last key pressed; only a
            # break (130) ends the tour there.
            show pause.scr
            [ "$rc" -ne 130 ] || exit "$rc"
            ;;
        3) pictures ;;
        4)
            show keys.scr
            [ "$rc" -eq 0 ] || exit "$rc"
            ;;
        5) exit 0 ;;
        *) exit "$rc" ;;
    esac
done
