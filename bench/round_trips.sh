#!/bin/sh
# Round trips to the terminal: the time of a hello-world script and of a
# small picture (320x200, to the moment it is drawn) on a pty of 160x50
# cells whose terminal answers (a) every query, (b) the device attributes
# alone, (c) nothing, with 0 and 100 ms of latency on every byte the
# terminal sends (replies and keys, as over ssh).  Each figure is the median
# of RUNS runs through bench/pty_run, which also counts the reads that held
# a query: the round trips the run asked for.
#
#   bench/round_trips.sh BUILD_DIR      (RUNS=7 runs per figure by default;
#                                        ZOREK_BEFORE=path/to/zorek measures
#                                        that binary too, side by side)
#
# Goals: with answers, no timeout (under QUERY_TIMEOUT_MS); with none, one
# timeout per run; a picture never asks for more round trips than a text
# script.  Lines starting with "TABLE|" give the figures for
# bench/run-bench.sh.
set -eu

BUILD=${1:?usage: bench/round_trips.sh BUILD_DIR}
RUNS=${RUNS:-7}
BEFORE=${ZOREK_BEFORE:-}
HERE=$(cd "$(dirname "$0")" && pwd)
DATA="$HERE/data"
ZOREK="$BUILD/zorek"
PTY_RUN="$BUILD/bench/pty_run"
MAKE_GIF="$BUILD/bench/make_bench_gif"
QUERY_TIMEOUT_MS=300 # the terminal's time to answer, as zorek waits for it

for tool in "$ZOREK" "$PTY_RUN" "$MAKE_GIF" ${BEFORE:+"$BEFORE"}; do
    [ -x "$tool" ] || { echo "round_trips.sh: $tool is not built" >&2; exit 1; }
done

mkdir -p "$DATA"
PICTURE="$DATA/round_trip_320x200.gif"
if [ ! -s "$PICTURE" ]; then
    "$MAKE_GIF" 320 200 "$PICTURE.new" && mv "$PICTURE.new" "$PICTURE"
fi
SCRIPT="$DATA/hello.scr"
printf 'Hello, world!\r\n' >"$SCRIPT"

# The value of key=... in a pty_run result line.
field() {
    printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# measure PROGRAM ANSWER LATENCY CASE: RUNS runs; prints "ms queries", the
# picture's time taken to its bell (drawn), the script's to its exit.
measure() {
    key=""
    file=$SCRIPT
    [ "$4" = picture ] && key=--key-on-bell && file=$PICTURE
    line=$(env -u TMUX -u STY -u TERM_PROGRAM -u KITTY_WINDOW_ID -u VTE_VERSION -u WT_SESSION \
        TERM=xterm-256color COLORTERM=truecolor \
        "$PTY_RUN" --rows 50 --cols 160 --runs "$RUNS" --answer "$2" --latency "$3" $key -- "$1" "$file")
    if [ "$(field "$line" exit)" != 0 ]; then
        echo "round_trips.sh: $1 $4 (answers $2, $3 ms) exited with $(field "$line" exit)" >&2
    fi
    if [ "$4" = picture ]; then
        echo "$(field "$line" bell_median_ms) $(field "$line" queries)"
    else
        echo "$(field "$line" median_ms) $(field "$line" queries)"
    fi
}

# trips N: "1 round trip", "2 round trips".
trips() {
    if [ "$1" = 1 ]; then echo "1 round trip"; else echo "$1 round trips"; fi
}

echo "Round trips on a pty of 160x50 cells, $RUNS runs each (median ms; a picture to the moment it is drawn)"
for latency in 0 100; do
    for answer in all da1 none; do
        case $answer in
        all) said="answers every query" ;;
        da1) said="answers the device attributes alone" ;;
        none) said="answers nothing" ;;
        esac
        set -- $(measure "$ZOREK" $answer $latency text)
        text_ms=$1 text_q=$2
        set -- $(measure "$ZOREK" $answer $latency picture)
        picture_ms=$1 picture_q=$2
        before_text="" before_picture=""
        if [ -n "$BEFORE" ]; then
            set -- $(measure "$BEFORE" $answer $latency text)
            before_text="before: $(printf %.1f "$1") ms, $(trips "$2")"
            set -- $(measure "$BEFORE" $answer $latency picture)
            before_picture="before: $(printf %.1f "$1") ms, $(trips "$2")"
        fi
        printf '%-44s text %8s ms %s   picture %8s ms %s   %s | %s\n' "$said, $latency ms latency" \
            "$text_ms" "$(trips "$text_q")" "$picture_ms" "$(trips "$picture_q")" "$before_text" "$before_picture"
        awk -v said="$said" -v latency="$latency" -v answer="$answer" -v timeout="$QUERY_TIMEOUT_MS" \
            -v tm="$text_ms" -v tq="$text_q" -v pm="$picture_ms" -v pq="$picture_q" \
            -v bt="$before_text" -v bp="$before_picture" 'BEGIN {
            if (answer == "none") {
                goal = "one timeout"
                ok_text = tm >= timeout && tm < 2 * timeout
                ok_picture = pm >= timeout && pm < 2 * timeout
            } else {
                goal = "no timeout"
                ok_text = tm < timeout
                ok_picture = pm < timeout
            }
            printf "TABLE|Round trips|hello-world script, terminal %s, %d ms latency|%.1f ms, %d round trip%s|%s|%s|%s\n",
                said, latency, tm, tq, tq == 1 ? "" : "s", bt, goal, ok_text ? "met" : "MISSED"
            printf "TABLE|Round trips|320x200 picture drawn, terminal %s, %d ms latency|%.1f ms, %d round trip%s|%s|%s; no more round trips than the script|%s\n",
                said, latency, pm, pq, pq == 1 ? "" : "s", bp, goal, ok_picture && pq <= tq ? "met" : "MISSED"
        }'
    done
done
