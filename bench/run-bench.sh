#!/usr/bin/env bash
# Run every benchmark on a built tree (Release) and print one table of the
# figures, goals and ratios at the end, in markdown for the README.
#
#   bench/run-bench.sh BUILD_DIR
#
# The programs' own output goes to the terminal as they run and into
# BUILD_DIR/bench-results/*.log.  RUNS sets the whole runs' count (20, and
# 7 for the round trips); ZOREK_BEFORE names another zorek binary for the
# round trips to measure beside this one; PTY_RUNS and TMUX_RUNS those of
# bench/pty_play.sh (5 and 3).
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/run-bench.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
OUT="$BUILD/bench-results"
mkdir -p "$OUT"

for program in bench_decode bench_place bench_show bench_play pty_run make_bench_gif make_bench_script; do
    [ -x "$BUILD/bench/$program" ] || { echo "run-bench.sh: $BUILD/bench/$program is not built" >&2; exit 1; }
done
[ -x "$BUILD/zorek-script" ] || { echo "run-bench.sh: $BUILD/zorek-script is not built" >&2; exit 1; }

started=$(date -u +%Y-%m-%dT%H:%MZ)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)

# step NAME COMMAND...: run it with its output shown and logged; a failure
# is reported at the end, the other steps still run.
failed=""
step() {
    local name=$1
    shift
    echo
    echo "==== $name"
    if ! "$@" 2>&1 | tee "$OUT/$name.log"; then
        failed="$failed $name"
    fi
}

step decode "$BUILD/bench/bench_decode" --benchmark_color=false
step place "$BUILD/bench/bench_place" --benchmark_color=false
step show "$BUILD/bench/bench_show" --benchmark_color=false
step play "$BUILD/bench/bench_play" --benchmark_color=false
step pty_play "$HERE/pty_play.sh" "$BUILD"
step whole "$HERE/whole_runs.sh" "$BUILD"
step trips "$HERE/round_trips.sh" "$BUILD"
step authoring python3 "$HERE/authoring_bench.py" "$BUILD"

# The decoding table of bench_decode, as rows: the picture name fills the
# first 22 columns, then ours, giflib, giflib/ours, stb, stb/ours.  Two
# pictures have a goal: giflib's time over ours at least 10 on the screen
# capture, at least 3 on the small photo.
decode_rows() {
    awk '
        BEGIN { goal["text screen 1024x768"] = 10; goal["photo 320x200"] = 3 }
        /^picture +ours ns\/px/ { table = 1; next }
        table && NF >= 6 {
            name = substr($0, 1, 22); sub(/ +$/, "", name)
            split(substr($0, 23), f, " ")
            target = ""; result = ""
            if (name in goal) {
                ratio = f[3]; sub(/x$/, "", ratio)
                target = sprintf(">= %dx giflib", goal[name])
                result = sprintf("%s (%s)", ratio + 0 >= goal[name] ? "met" : "MISSED", f[3])
            }
            printf "TABLE|Decoding|%s|%.2f ns/pixel|giflib %.2f ns/pixel (%s ours), stb_image %.2f ns/pixel (%s ours)|%s|%s\n",
                name, f[1], f[2], f[3], f[4], f[5], target, result
        }
    ' "$OUT/decode.log"
}

{
    echo
    echo "==== Summary"
    echo
    echo "Measured $started on $(nproc) x $cpu, load average before: $load_before; Release build."
    echo
    echo "| Benchmark | Case | Figure | Compared with | Goal | Result |"
    echo "|---|---|---|---|---|---|"
    { decode_rows; cat "$OUT/place.log" "$OUT/show.log" "$OUT/play.log" "$OUT/pty_play.log" "$OUT/whole.log" "$OUT/trips.log" "$OUT/authoring.log"; } |
        grep '^TABLE|' |
        awk -F'|' '{ line = "|"; for (i = 2; i <= NF; i++) line = line " " $i " |"; print line }'
} | tee "$OUT/summary.md"

if [ -n "$failed" ]; then
    echo "run-bench.sh: failed:$failed (see $OUT)" >&2
    exit 1
fi
