#!/bin/sh
# Whole runs: zorek showing a GIF87a picture on a pty of 160x50 cells, from
# the start to the picture fully written and the key wait reached (the key is
# typed as soon as zorek rings the bell, which it does right after drawing),
# against chafa showing the same picture at the same size (it exits by
# itself).  Both run through bench/pty_run, which answers the terminal
# queries at once and times each child from fork to exit; peak memory is the
# child's maximum resident set.  zorek and chafa take turns run by run, so
# that both meet the same load on a shared machine.  Pairs: symbols, sixels and kitty on a
# 1024x768 picture, and symbols on a 4096x4096 one, which also shows that
# zorek's memory does not grow with the picture.
#
#   bench/whole_runs.sh BUILD_DIR      (RUNS=20 runs per figure by default;
#                                       HYPERFINE=1 adds hyperfine's view)
#
# Lines starting with "TABLE|" give the figures for bench/run-bench.sh.
set -eu

BUILD=${1:?usage: bench/whole_runs.sh BUILD_DIR}
RUNS=${RUNS:-20}
HERE=$(cd "$(dirname "$0")" && pwd)
DATA="$HERE/data"
ZOREK="$BUILD/zorek"
PTY_RUN="$BUILD/bench/pty_run"
MAKE_GIF="$BUILD/bench/make_bench_gif"
COLS=160
ROWS=50

for tool in "$ZOREK" "$PTY_RUN" "$MAKE_GIF"; do
    [ -x "$tool" ] || { echo "whole_runs.sh: $tool is not built" >&2; exit 1; }
done
command -v chafa >/dev/null || { echo "whole_runs.sh: chafa is not installed" >&2; exit 1; }

mkdir -p "$DATA"
for size in 1024x768 4096x4096; do
    picture="$DATA/whole_$size.gif"
    if [ ! -s "$picture" ]; then
        "$MAKE_GIF" "${size%x*}" "${size#*x}" "$picture.new" && mv "$picture.new" "$picture"
    fi
done

# The value of key=... in a pty_run result line.
field() {
    printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# The median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# run_one TERM DRAWS PROGRAM ARGS...: one run through pty_run, whose
# terminal draws DRAWS (symbols, sixels, kitty) as its replies say; prints
# its line.
run_one() {
    term=$1
    draws=$2
    shift 2
    key=""
    [ "$(basename "$1")" = zorek ] && key=--key-on-bell
    env -u TMUX -u STY -u TERM_PROGRAM -u KITTY_WINDOW_ID -u VTE_VERSION -u WT_SESSION \
        TERM="$term" COLORTERM=truecolor \
        "$PTY_RUN" --rows $ROWS --cols $COLS --runs 1 --draws "$draws" $key -- "$@"
}

# summary LABEL FILE: the runs' lines in FILE as one line of medians; leaves
# it in $result.
summary() {
    file=$2
    time_median=$(sed -n 's/.* median_ms=\([^ ]*\).*/\1/p' "$file" | median)
    memory_median=$(sed -n 's/.* maxrss_kb=\([^ ]*\).*/\1/p' "$file" | median)
    memory_max=$(sed -n 's/.* maxrss_kb=\([^ ]*\).*/\1/p' "$file" | sort -n | tail -1)
    time_min=$(sed -n 's/.* median_ms=\([^ ]*\).*/\1/p' "$file" | sort -n | head -1)
    time_max=$(sed -n 's/.* median_ms=\([^ ]*\).*/\1/p' "$file" | sort -n | tail -1)
    bytes=$(sed -n 's/.* bytes=\([^ ]*\).*/\1/p' "$file" | tail -1)
    failures=$(grep -vc ' exit=0$' "$file" || true)
    result="runs=$(wc -l <"$file" | tr -d ' ') median_ms=$time_median min_ms=$time_min max_ms=$time_max maxrss_kb=$memory_median maxrss_max_kb=$memory_max bytes=$bytes failures=$failures"
    printf '%-34s %s\n' "$1" "$result"
    if [ "$failures" != 0 ]; then
        echo "whole_runs.sh: $1: $failures runs did not exit with 0" >&2
    fi
}

# pair NAME TERM CHAFA_FORMAT PICTURE KEY MOST: RUNS runs each of zorek and
# chafa, taking turns so that both meet the same load on a shared machine,
# and the table row, whose goal is zorek's time at most MOST times chafa's.
# zorek's median peak memory is left in $zorek_memory_KEY.
pair() {
    name=$1
    term=$2
    format=$3
    picture=$4
    most=$6
    : >"$WORK/zorek"
    : >"$WORK/chafa"
    i=0
    while [ $i -lt "$RUNS" ]; do
        run_one "$term" "$format" "$ZOREK" "$picture" >>"$WORK/zorek"
        run_one "$term" "$format" chafa -f "$format" --size ${COLS}x${ROWS} "$picture" >>"$WORK/chafa"
        i=$((i + 1))
    done
    summary "zorek $name" "$WORK/zorek"
    zorek_result=$result
    summary "chafa $name" "$WORK/chafa"
    chafa_result=$result
    zt=$(field "$zorek_result" median_ms)
    ct=$(field "$chafa_result" median_ms)
    zm=$(field "$zorek_result" maxrss_kb)
    cm=$(field "$chafa_result" maxrss_kb)
    zb=$(field "$zorek_result" bytes)
    cb=$(field "$chafa_result" bytes)
    awk -v name="$name" -v zt="$zt" -v ct="$ct" -v zm="$zm" -v cm="$cm" -v zb="$zb" -v cb="$cb" -v runs="$RUNS" \
        -v most="$most" 'BEGIN {
        ratio = zt / ct
        goal = most < 1 ? sprintf("time <= %gx chafa'"'"'s", most) : "no slower than chafa"
        printf "TABLE|Whole run|%s, %d runs|zorek %.1f ms, %.1f MB peak, %.0f KB out|chafa %.1f ms, %.1f MB peak, %.0f KB out|%s|%s (time %.2fx, memory %.2fx chafa)\n",
            name, runs, zt, zm / 1024, zb / 1e3, ct, cm / 1024, cb / 1e3, goal, ratio <= most ? "met" : "MISSED", ratio, zm / cm
    }'
    eval "zorek_memory_$5=$zm"
}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "Whole runs on a pty of ${COLS}x${ROWS} cells, $RUNS runs each, zorek and chafa in turn (median wall time, median peak RSS)"
# The goals: symbols and sixels in at most half of chafa's time, kitty and
# the large picture no slower than chafa.
pair "symbols, 1024x768 picture" xterm-256color symbols "$DATA/whole_1024x768.gif" small 0.5
pair "sixels, 1024x768 picture" foot sixels "$DATA/whole_1024x768.gif" sixels 0.5
pair "kitty, 1024x768 picture" xterm-kitty kitty "$DATA/whole_1024x768.gif" kitty 1
pair "symbols, 4096x4096 picture" xterm-256color symbols "$DATA/whole_4096x4096.gif" large 1

awk -v small="$zorek_memory_small" -v large="$zorek_memory_large" 'BEGIN {
    growth = (large - small) / 1024
    printf "TABLE|Whole run|zorek peak memory, 1024x768 against 4096x4096 (21x the pixels)|%.1f MB against %.1f MB||flat in the picture size|%s (%+.1f MB)\n",
        small / 1024, large / 1024, growth < 1 ? "met" : "MISSED", growth
}'

if [ "${HYPERFINE:-0}" = 1 ] && command -v hyperfine >/dev/null; then
    echo
    echo "hyperfine's view of the same runs (each command one pty_run of one child):"
    for picture in "$DATA/whole_1024x768.gif" "$DATA/whole_4096x4096.gif"; do
        hyperfine -N --warmup 2 --runs "$RUNS" \
            "env TERM=xterm-256color COLORTERM=truecolor $PTY_RUN --key-on-bell -- $ZOREK $picture" \
            "env TERM=xterm-256color COLORTERM=truecolor $PTY_RUN -- chafa -f symbols --size ${COLS}x${ROWS} $picture"
    done
fi
