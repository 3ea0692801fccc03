#!/bin/sh
# Playing into a terminal: build/zorek plays a coloured script (the text
# colour changes every 45 bytes on average, the background at one change in
# eight: bench/make_bench_script) on a pty of 80x25 cells, which
# bench/pty_run reads as fast as it comes.  Measured: the bytes written per
# script byte, and zorek's CPU time in the kernel (system) and in user space
# (its own, from wait4), in 24-bit colour (COLORTERM=truecolor) and in the 16
# ANSI colours; against `cat` of zorek's own output into the same pty with
# its output processing off, as zorek has it.  zorek and cat take turns, run
# by run, so that both meet the same load on a shared machine.  Then the
# time in tmux, a terminal emulator that parses every byte: zorek playing a
# smaller script of the same kind in a detached tmux session of 80x25, in
# 24-bit and in 16 colours, against cat of its 24-bit output there (output
# processing off too).
#
#   bench/pty_play.sh BUILD_DIR     (PTY_RUNS=5 runs per pty figure, PTY_MIB=64;
#                                    TMUX_RUNS=3, TMUX_MIB=16)
#
# Lines starting with "TABLE|" give the figures for bench/run-bench.sh.
set -eu

BUILD=${1:?usage: bench/pty_play.sh BUILD_DIR}
PTY_RUNS=${PTY_RUNS:-5}
PTY_MIB=${PTY_MIB:-64}
TMUX_RUNS=${TMUX_RUNS:-3}
TMUX_MIB=${TMUX_MIB:-16}
HERE=$(cd "$(dirname "$0")" && pwd)
DATA="$HERE/data"
ZOREK="$BUILD/zorek"
PTY_RUN="$BUILD/bench/pty_run"
MAKE_SCRIPT="$BUILD/bench/make_bench_script"
GOAL_BYTES=1.5  # 24-bit bytes out per script byte, at most
GOAL_SYSTEM=1.5 # zorek's system time over cat's, at most

for tool in "$ZOREK" "$PTY_RUN" "$MAKE_SCRIPT"; do
    [ -x "$tool" ] || { echo "pty_play.sh: $tool is not built" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "pty_play.sh: tmux is not installed" >&2; exit 1; }

mkdir -p "$DATA"
for mib in "$PTY_MIB" "$TMUX_MIB"; do
    script="$DATA/colour_${mib}m_v1.scr"
    if [ ! -s "$script" ]; then
        "$MAKE_SCRIPT" "$mib" "$script.new" && mv "$script.new" "$script"
    fi
done
SCRIPT="$DATA/colour_${PTY_MIB}m_v1.scr"
TMUX_SCRIPT="$DATA/colour_${TMUX_MIB}m_v1.scr"
script_bytes=$(wc -c <"$SCRIPT" | tr -d ' ')

WORK=$(mktemp -d)
SOCKET="zorek-bench-$$"
trap 'tmux -L "$SOCKET" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT

# The value of key=... in a pty_run result line.
field() {
    printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# The median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The median of key=... over the pty_run lines in a file.
median_of() {
    sed -n "s/.* $2=\([^ ]*\).*/\1/p" "$1" | median
}

# zorek_env DEPTH COMMAND...: the command in the environment of a terminal
# of that colour depth (24 or 16), outside any multiplexer (pty_run's reply
# to the colour query tells no colour: the environment decides).
zorek_env() {
    depth=$1
    shift
    if [ "$depth" = 24 ]; then
        set -- env COLORTERM=truecolor TERM=xterm-256color "$@"
    else
        set -- env -u COLORTERM TERM=xterm "$@"
    fi
    env -u TMUX -u STY -u TERM_PROGRAM -u KITTY_WINDOW_ID -u VTE_VERSION -u WT_SESSION "$@"
}

echo "Playing a ${PTY_MIB} MiB coloured script ($script_bytes bytes) on a pty of 80x25, $PTY_RUNS runs each, zorek and cat in turn"
for depth in 24 16; do
    out="$WORK/out$depth"
    zorek_env "$depth" "$PTY_RUN" --rows 25 --cols 80 --save "$out" -- "$ZOREK" "$SCRIPT" >/dev/null
    : >"$WORK/zorek$depth"
    : >"$WORK/cat$depth"
    i=0
    while [ $i -lt "$PTY_RUNS" ]; do
        zorek_env "$depth" "$PTY_RUN" --rows 25 --cols 80 -- "$ZOREK" "$SCRIPT" >>"$WORK/zorek$depth"
        "$PTY_RUN" --rows 25 --cols 80 --raw-output -- cat "$out" >>"$WORK/cat$depth"
        i=$((i + 1))
    done
    if [ "$depth" = 24 ]; then name="24-bit colour"; else name="16 colours"; fi
    printf '%-22s %s\n' "zorek, $name:" "$(tail -1 "$WORK/zorek$depth")"
    printf '%-22s %s\n' "cat of its output:" "$(tail -1 "$WORK/cat$depth")"
    if grep -qv ' exit=0$' "$WORK/zorek$depth" "$WORK/cat$depth"; then
        echo "pty_play.sh: a run did not exit with 0" >&2
        exit 1
    fi
    eval "bytes$depth=$(wc -c <"$out" | tr -d ' ')"
    eval "zorek_system$depth=$(median_of "$WORK/zorek$depth" system_ms)"
    eval "zorek_user$depth=$(median_of "$WORK/zorek$depth" user_ms)"
    eval "zorek_ms$depth=$(median_of "$WORK/zorek$depth" median_ms)"
    eval "cat_system$depth=$(median_of "$WORK/cat$depth" system_ms)"
    eval "cat_ms$depth=$(median_of "$WORK/cat$depth" median_ms)"
done

# tmux_time COMMAND...: milliseconds from start to end of the command in a
# new detached tmux session of 80x25; the session ends with it.
tmux_time() {
    rm -f "$WORK/tmux_ms"
    # The command's words, each quoted for the shell that tmux starts.
    quoted=""
    for word in "$@"; do
        quoted="$quoted '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
    done
    tmux -L "$SOCKET" -f "$WORK/tmux.conf" new-session -d -x 80 -y 25 \
        "a=\$(date +%s%N); $quoted; b=\$(date +%s%N); echo \$(( (b - a) / 1000000 )) >'$WORK/tmux_ms.new'; mv '$WORK/tmux_ms.new' '$WORK/tmux_ms'"
    waited=0
    while [ ! -s "$WORK/tmux_ms" ]; do
        sleep 0.05
        waited=$((waited + 1))
        [ $waited -lt 12000 ] || { echo "pty_play.sh: tmux run did not end" >&2; exit 1; }
    done
    cat "$WORK/tmux_ms"
}

# No status line: the pane is the whole 80x25 window.
echo "set -g status off" >"$WORK/tmux.conf"
echo
echo "Playing a ${TMUX_MIB} MiB coloured script in tmux $(tmux -V | cut -d' ' -f2), 80x25, $TMUX_RUNS runs each, in turn"
tmux_bytes=$(wc -c <"$TMUX_SCRIPT" | tr -d ' ')
zorek_env 24 "$PTY_RUN" --rows 25 --cols 80 --save "$WORK/tmux_out24" -- "$ZOREK" "$TMUX_SCRIPT" >/dev/null
: >"$WORK/tmux24"
: >"$WORK/tmux16"
: >"$WORK/tmuxcat"
i=0
while [ $i -lt "$TMUX_RUNS" ]; do
    tmux_time env COLORTERM=truecolor "$ZOREK" "$TMUX_SCRIPT" >>"$WORK/tmux24"
    tmux_time env -u COLORTERM TERM=screen "$ZOREK" "$TMUX_SCRIPT" >>"$WORK/tmux16"
    # shellcheck disable=SC2016 # expanded by that shell
    tmux_time sh -c 'stty -opost && exec cat "$0"' "$WORK/tmux_out24" >>"$WORK/tmuxcat"
    i=$((i + 1))
done
tmux24=$(median <"$WORK/tmux24")
tmux16=$(median <"$WORK/tmux16")
tmuxcat=$(median <"$WORK/tmuxcat")
echo "zorek 24-bit: $tmux24 ms, zorek 16 colours: $tmux16 ms, cat of the 24-bit output (OPOST off): $tmuxcat ms (medians)"

echo
# shellcheck disable=SC2154 # set by eval above
awk -v sb="$script_bytes" -v b24="$bytes24" -v b16="$bytes16" \
    -v zs24="$zorek_system24" -v zu24="$zorek_user24" -v zm24="$zorek_ms24" -v cs24="$cat_system24" -v cm24="$cat_ms24" \
    -v zs16="$zorek_system16" -v zu16="$zorek_user16" -v zm16="$zorek_ms16" -v cs16="$cat_system16" -v cm16="$cat_ms16" \
    -v goal_bytes="$GOAL_BYTES" -v goal_system="$GOAL_SYSTEM" -v mib="$PTY_MIB" \
    -v t24="$tmux24" -v t16="$tmux16" -v tcat="$tmuxcat" -v tmib="$TMUX_MIB" -v tb="$tmux_bytes" 'BEGIN {
    per24 = b24 / sb
    per16 = b16 / sb
    printf "TABLE|Playing in a pty|%d MiB coloured script, 80x25: bytes written|24-bit colour: %.3f bytes per script byte (%.1f MB)|16 colours: %.3f bytes per script byte (%.1f MB)|24-bit <= %.1f bytes per script byte|%s (%.3f)\n",
        mib, per24, b24 / 1e6, per16, b16 / 1e6, goal_bytes, per24 <= goal_bytes ? "met" : "MISSED", per24
    r24 = zs24 / cs24
    r16 = zs16 / cs16
    printf "TABLE|Playing in a pty|the same, kernel time, 24-bit colour|zorek: system %.0f ms, user %.0f ms, %.0f ms in all|cat of its output (OPOST off): system %.0f ms, %.0f ms in all|system time <= %.1fx cat'"'"'s|%s (%.2fx cat)\n",
        zs24, zu24, zm24, cs24, cm24, goal_system, r24 <= goal_system ? "met" : "MISSED", r24
    printf "TABLE|Playing in a pty|the same, kernel time, 16 colours|zorek: system %.0f ms, user %.0f ms, %.0f ms in all|cat of its output (OPOST off): system %.0f ms, %.0f ms in all|system time <= %.1fx cat'"'"'s|%s (%.2fx cat)\n",
        zs16, zu16, zm16, cs16, cm16, goal_system, r16 <= goal_system ? "met" : "MISSED", r16
    printf "TABLE|Playing in tmux|%d MiB coloured script, 80x25, start to end|24-bit colour: %.0f ms (%.1f MB/s of script); 16 colours: %.0f ms (%.1f MB/s)|cat of the 24-bit output (OPOST off): %.0f ms||\n",
        tmib, t24, tb / 1e3 / t24, t16, tb / 1e3 / t16, tcat
}'
