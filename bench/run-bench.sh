#!/usr/bin/env bash
# Run the benchmarks on built trees and print one table of the figures, goals
# and ratios at the end, in markdown for the README; each line names the
# build it measured.
#
#   bench/run-bench.sh [--reference NAME=DIR] [NAME=]DIR...
#
# Each DIR is a built tree (the target bench_programs), NAME what the table
# calls it (by default its build type).  The first DIR is the build users
# install: every benchmark runs on it.  The others, and the reference, run
# the micro benchmarks (decoding, placing, showing, playing); decoding and
# placing in each of them are compared with the reference's, whose decoding
# is ours alone, without the peers.  make bench gives the package's build
# first, then make's, with Release as the reference.
#
# Decoding runs in ROUNDS rounds (5), placing in three times as many, each
# build once a round, in an order that turns from round to round; their
# figures are the medians of the rounds, each round a process of each build.
# The builds are compared with the reference by their fastest runs of all
# the rounds: this machine switches between two speeds for seconds at a
# time, a process's runs falling in either (see AGAINST).
#
# The programs' own output goes to the terminal as they run and into each
# DIR/bench-results/*.log; the table into the first DIR's
# bench-results/summary.md.  RUNS sets the whole runs' count (20, and 7 for
# the round trips); ZOREK_BEFORE names another zorek binary for the round
# trips to measure beside this one; PTY_RUNS and TMUX_RUNS those of
# bench/pty_play.sh (5 and 3).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
usage="usage: bench/run-bench.sh [--reference NAME=DIR] [NAME=]DIR..."
ROUNDS=${ROUNDS:-5}
case $ROUNDS in
'' | *[!0-9]* | 0) echo "run-bench.sh: ROUNDS must be a count of 1 or more" >&2; exit 2 ;;
esac
PLACE_ROUNDS=$((3 * ROUNDS)) # a process of bench_place takes half a second

names=() # the builds, the first the one users install, the reference last
dirs=()
reference=""

# add_build NAME=DIR or DIR: checks the tree and adds it to names and dirs.
add_build() {
    local name dir program
    case $1 in
    *=*) name=${1%%=*} dir=${1#*=} ;;
    *) name="" dir=$1 ;;
    esac
    dir=$(cd "$dir" 2>/dev/null && pwd) || { echo "run-bench.sh: $1: no such tree" >&2; exit 2; }
    if [ -z "$name" ]; then
        name=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null)
        name=${name:-this build}
    fi
    for program in bench/bench_decode bench/bench_place bench/bench_show bench/bench_play bench/pty_run \
        bench/make_bench_gif bench/make_bench_script zorek zorek-script; do
        [ -x "$dir/$program" ] || { echo "run-bench.sh: $dir/$program is not built" >&2; exit 1; }
    done
    names+=("$name")
    dirs+=("$dir")
}

reference_arg=""
while [ $# -gt 0 ]; do
    case $1 in
    --reference) reference_arg=${2:?$usage}; shift 2 ;;
    --reference=*) reference_arg=${1#--reference=}; shift ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) add_build "$1"; shift ;;
    esac
done
[ ${#names[@]} -gt 0 ] || { echo "$usage" >&2; exit 2; }
if [ -n "$reference_arg" ]; then
    add_build "$reference_arg"
    reference=${names[-1]}
fi
OUT="${dirs[0]}/bench-results"
for dir in "${dirs[@]}"; do
    mkdir -p "$dir/bench-results"
    rm -f "$dir"/bench-results/*.log
done

started=$(date -u +%Y-%m-%dT%H:%MZ)
start_seconds=$SECONDS
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)

# step NAME LOG COMMAND...: run it with its output shown and added to LOG;
# a failure is reported at the end, the other steps still run.
failed=""
step() {
    local name=$1 log=$2
    shift 2
    echo
    echo "==== $name"
    if ! "$@" 2>&1 | tee -a "$log"; then
        failed="$failed ($name)"
    fi
}

# timed NAME COMMAND...: run it, its time in seconds added to the list.
times=""
timed() {
    local name=$1 began=$SECONDS
    shift
    "$@"
    times="$times, $name $((SECONDS - began)) s"
}

# rounds BENCH COUNT: bench_BENCH of every build COUNT times, the builds in
# turn, their order turning from round to round so that none always runs
# first.  The reference decodes with ours alone.
rounds() {
    local bench=$1 count=$2 r k i
    local filter
    for ((r = 0; r < count; r++)); do
        for k in "${!names[@]}"; do
            i=$(((r + k) % ${#names[@]}))
            filter=()
            [ "$bench" = decode ] && [ "${names[$i]}" = "$reference" ] && filter=(--benchmark_filter=/decode_lzw/)
            step "$bench, round $((r + 1)) of $count (${names[$i]})" "${dirs[$i]}/bench-results/$bench.log" \
                "${dirs[$i]}/bench/bench_$bench" "${filter[@]}"
        done
    done
}

# by_build BENCH: bench_BENCH of every build, one build after the other.
by_build() {
    local bench=$1 i
    for i in "${!names[@]}"; do
        step "$bench (${names[$i]})" "${dirs[$i]}/bench-results/$bench.log" \
            "${dirs[$i]}/bench/bench_$bench" --benchmark_color=false
    done
}

# The micro benchmarks on every build, then the whole programs on the build
# users install.
timed decode rounds decode "$ROUNDS"
timed place rounds place "$PLACE_ROUNDS"
timed show by_build show
timed play by_build play
timed pty_play step "pty_play (${names[0]})" "$OUT/pty_play.log" "$HERE/pty_play.sh" "${dirs[0]}"
timed whole step "whole (${names[0]})" "$OUT/whole.log" "$HERE/whole_runs.sh" "${dirs[0]}"
timed trips step "trips (${names[0]})" "$OUT/trips.log" "$HERE/round_trips.sh" "${dirs[0]}"
timed authoring step "authoring (${names[0]})" "$OUT/authoring.log" python3 "$HERE/authoring_bench.py" "${dirs[0]}"

# The flags a tree was built with, from its cache: build type, compile and
# link flags (without the path map, which only names the source tree), and
# whether the programs are optimised across the libraries.
build_flags() {
    awk -F= '
        { key = $1; sub(/:.*/, "", key); value = substr($0, index($0, "=") + 1); cache[key] = value }
        END {
            type = cache["CMAKE_BUILD_TYPE"]
            flags = cache["CMAKE_CXX_FLAGS"] " " cache["CMAKE_CXX_FLAGS_" toupper(type)]
            gsub(/-ffile-prefix-map=[^ ]*/, "", flags); gsub(/  +/, " ", flags); sub(/^ /, "", flags)
            link = cache["CMAKE_EXE_LINKER_FLAGS"]
            printf "%s (%s%s%s)", type, flags, link != "" ? "; linked with " link : "",
                cache["ZOREK_BENCH_TREE"] == "ON" ? "; the programs and benchmarks with LTO" : ""
        }
    ' "$1/CMakeCache.txt"
}

# The TABLE lines of one log, the build's name put after the benchmark's.
with_build() {
    local name=$1 log=$2
    [ -f "$log" ] || return 0
    grep '^TABLE|' "$log" | awk -F'|' -v OFS='|' -v build="$name" '{ $2 = $2 "|" build; print }' || true
}

# The builds' names and BENCH logs, as arguments of the awk programs below.
logs_of() {
    local i
    for i in "${!names[@]}"; do
        printf '%s\n%s\n' "${names[$i]}" "${dirs[$i]}/bench-results/$1.log"
    done
}

# The TABLE lines of one benchmark from every build, line by line: the first
# line of each build, then the second of each, ...
interleave() {
    local args=()
    mapfile -t args < <(logs_of "$1")
    awk '
        BEGIN {
            for (i = 1; i < ARGC; i += 2) { build[++count] = ARGV[i]; log_of[count] = ARGV[i + 1] }
            for (b = 1; b <= count; b++) {
                n = 0
                while ((getline line < log_of[b]) > 0) {
                    if (line ~ /^TABLE\|/) lines[b, ++n] = line
                }
                close(log_of[b])
                if (n > most) most = n
            }
            for (l = 1; l <= most; l++) {
                for (b = 1; b <= count; b++) {
                    if (!((b, l) in lines)) continue
                    n = split(lines[b, l], f, "|")
                    out = "TABLE|" f[2] "|" build[b]
                    for (k = 3; k <= n; k++) out = out "|" f[k]
                    print out
                }
            }
        }
    ' "${args[@]}"
}

# The median and the least of a list of numbers apart by spaces.
STATS='
    function sorted(values, v,    n, i, j, t) {
        n = split(values, v, " ")
        for (i = 2; i <= n; i++) {
            t = v[i] + 0
            for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]
            v[j + 1] = t
        }
        return n
    }
    function median(values,    v, n) {
        n = sorted(values, v)
        return n % 2 ? v[(n + 1) / 2] + 0 : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function lowest(values,    v) {
        sorted(values, v)
        return v[1] + 0
    }
'

# A row for each shipped build's time over the reference's, against the goal
# of 1.1 (awk, with the build's fastest run of all the rounds and the
# reference's, the reference's name, and the two builds' medians of the
# rounds).  The fastest runs are compared: this machine switches between two
# speeds for seconds at a time (the decoder of one binary in one process
# took 1.9 and 3.3 ns/pixel on the photo by turns), and a build's five
# rounds may fall mostly in either, so that their medians compare the
# machine's speeds more than the builds.  The medians' ratio is shown
# beside it.
AGAINST='
    function against(benchmark, build, name, ours, base, reference, ours_median, base_median,    r) {
        r = ours / base
        printf "TABLE|%s|%s|%s, against %s|%.2fx %s'"'"'s time, fastest runs (%.3f against %.3f ns/pixel; medians of the rounds %.2fx)||<= 1.1x %s|%s (%.2fx)\n",
            benchmark, build, name, reference, r, reference, ours, base, ours_median / base_median, reference, r <= 1.1 ? "met" : "MISSED", r
    }
'

# The decoding rows from each build's FIGURES lines (bench_decode, one a
# picture a round): a row a picture and build, with each peer's time over
# ours, every figure the median of the rounds; then each build's fastest run
# over the reference's.  Goals in every build but the reference: ahead of every
# peer on every picture; giflib's time over ours at least 10 on the screen
# capture and 3 on the small photo; Wuffs' at least 1.2 on the photos, the
# screen captures (the flat drawing and the text screen), 4096x4096 and the
# interlaced picture, where Wuffs is measured.
decode_rows() {
    local args=()
    mapfile -t args < <(logs_of decode)
    awk -v reference="$reference" "$STATS$AGAINST"'
        BEGIN {
            label["giflib"] = "giflib"; label["stb_image"] = "stb_image"
            label["wuffs"] = "Wuffs -O3"; label["libnsgif"] = "libnsgif -O3"
            order[1] = "giflib"; order[2] = "stb_image"; order[3] = "wuffs"; order[4] = "libnsgif"
            goal["text screen 1024x768", "giflib"] = 10; goal["photo 320x200", "giflib"] = 3
            split("photo 1165x859|photo 320x200|flat 1024x768|text screen 1024x768|dithered 4096x4096|interlaced 1024x768", w, "|")
            for (k in w) goal[w[k], "wuffs"] = 1.2
            for (i = 1; i < ARGC; i += 2) { build[++count] = ARGV[i]; log_of[count] = ARGV[i + 1] }
            pictures = 0
            for (b = 1; b <= count; b++) {
                if (build[b] == reference) ref = b
                while ((getline line < log_of[b]) > 0) {
                    if (line !~ /^FIGURES\|decode\|/) continue
                    n = split(line, f, "|")
                    if (!(f[3] in seen)) { seen[f[3]] = 1; picture[++pictures] = f[3] }
                    for (k = 4; k <= n; k++) {
                        split(f[k], kv, "=")
                        split(kv[2], v, "/")
                        runs[b, f[3], kv[1]] = runs[b, f[3], kv[1]] " " v[1]
                        fastest[b, f[3], kv[1]] = fastest[b, f[3], kv[1]] " " v[2]
                    }
                }
                close(log_of[b])
            }
            for (p = 1; p <= pictures; p++) {
                name = picture[p]
                for (b = 1; b <= count; b++) {
                    for (o = 0; o <= 4; o++) {
                        d = o ? order[o] : "decode_lzw"
                        ns[b, d] = (b, name, d) in runs ? median(runs[b, name, d]) : 0
                    }
                }
                for (b = 1; b <= count; b++) {
                    ours = ns[b, "decode_lzw"]
                    if (ours <= 0 || b == ref) continue
                    compared = ""; target = ""; missed = ""; shown = ""; nearest = ""; near_ratio = 0
                    for (o = 1; o <= 4; o++) {
                        peer = order[o]
                        theirs = ns[b, peer]
                        if (theirs <= 0) continue
                        r = theirs / ours
                        compared = compared (compared == "" ? "" : ", ") sprintf("%s %.2f ns/pixel (%.2fx ours)", label[peer], theirs, r)
                        need = (name, peer) in goal ? goal[name, peer] : 1
                        if (need > 1) {
                            target = target (target == "" ? "" : ", ") sprintf(">= %gx %s", need, label[peer])
                            shown = shown (shown == "" ? "" : ", ") sprintf("%s %.2fx", label[peer], r)
                        } else if (nearest == "" || r < near_ratio) {
                            nearest = label[peer]; near_ratio = r
                        }
                        if (need > 1 ? r < need : r <= 1)
                            missed = missed (missed == "" ? "" : ", ") sprintf("%s %.2fx", label[peer], r)
                    }
                    result = ""
                    if (compared != "") {
                        target = target (target == "" ? "" : "; ") "ahead of every peer"
                        if (nearest != "") shown = shown (shown == "" ? "" : ", ") sprintf("nearest other: %s %.2fx", nearest, near_ratio)
                        result = missed != "" ? "MISSED (" missed ")" : "met (" shown ")"
                    }
                    printf "TABLE|Decoding|%s|%s|%.2f ns/pixel|%s|%s|%s\n", build[b], name, ours, compared, target, result
                }
                if (!ref || ns[ref, "decode_lzw"] <= 0) continue
                printf "TABLE|Decoding|%s|%s|%.2f ns/pixel (ours alone)||||\n", build[ref], name, ns[ref, "decode_lzw"]
                for (b = 1; b <= count; b++) {
                    if (b != ref && ns[b, "decode_lzw"] > 0)
                        against("Decoding", build[b], name, lowest(fastest[b, name, "decode_lzw"]),
                                lowest(fastest[ref, name, "decode_lzw"]), reference, ns[b, "decode_lzw"], ns[ref, "decode_lzw"])
                }
            }
        }
    ' "${args[@]}"
}

# The placing rows from each build's FIGURES lines (bench_place, one a case
# a round): a row a case and build, the median of the rounds and the fastest
# run of all, against the case's goal where it has one; then each build's
# fastest run over the reference's.
place_rows() {
    local args=()
    mapfile -t args < <(logs_of place)
    awk -v reference="$reference" "$STATS$AGAINST"'
        BEGIN {
            for (i = 1; i < ARGC; i += 2) { build[++count] = ARGV[i]; log_of[count] = ARGV[i + 1] }
            cases = 0
            for (b = 1; b <= count; b++) {
                if (build[b] == reference) ref = b
                while ((getline line < log_of[b]) > 0) {
                    if (line !~ /^FIGURES\|place\|/) continue
                    split(line, f, "|")
                    if (!(f[3] in seen)) { seen[f[3]] = 1; label[++cases] = f[3]; goal[f[3]] = f[6] + 0 }
                    runs[b, f[3]] = runs[b, f[3]] " " f[4]
                    fastest[b, f[3]] = fastest[b, f[3]] " " f[5]
                }
                close(log_of[b])
            }
            for (c = 1; c <= cases; c++) {
                name = label[c]
                for (b = 1; b <= count; b++) {
                    ns[b] = (b, name) in runs ? median(runs[b, name]) : 0
                    if (ns[b] <= 0) continue
                    target = ""; result = ""
                    if (goal[name] > 0) {
                        target = sprintf("<= %g ns/pixel", goal[name])
                        result = sprintf("%s (%.2fx the goal)", ns[b] <= goal[name] ? "met" : "MISSED", ns[b] / goal[name])
                    }
                    printf "TABLE|Placing|%s|%s|%.3f ns/pixel (fastest run %.3f)||%s|%s\n",
                        build[b], name, ns[b], lowest(fastest[b, name]), target, result
                }
                if (!ref || ns[ref] <= 0) continue
                for (b = 1; b <= count; b++) {
                    if (b != ref && ns[b] > 0)
                        against("Placing", build[b], name, lowest(fastest[b, name]), lowest(fastest[ref, name]), reference,
                                ns[b], ns[ref])
                }
            }
        }
    ' "${args[@]}"
}

{
    echo
    echo "==== Summary"
    echo
    echo "Measured $started on $(nproc) x $cpu, load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS - start_seconds)) s."
    echo
    for i in "${!names[@]}"; do
        what="the micro benchmarks"
        [ "$i" -eq 0 ] && what="every benchmark"
        [ "${names[$i]}" = "$reference" ] && what="the micro benchmarks, for reference"
        echo "- ${names[$i]}: $(build_flags "${dirs[$i]}"): $what."
    done
    echo "- Decoding and placing: the median of $ROUNDS and $PLACE_ROUNDS rounds, each build once a round; each shipped build against Release by the fastest run of all the rounds."
    echo
    echo "| Benchmark | Build | Case | Figure | Compared with | Goal | Result |"
    echo "|---|---|---|---|---|---|---|"
    {
        decode_rows
        place_rows
        interleave show
        interleave play
        for log in pty_play whole trips authoring; do
            with_build "${names[0]}" "$OUT/$log.log"
        done
    } | awk -F'|' '{ line = "|"; for (i = 2; i <= NF; i++) line = line " " $i " |"; print line }'
} | tee "$OUT/summary.md"

echo
echo "run-bench.sh: $((SECONDS - start_seconds)) s in all${times}"
if [ -n "$failed" ]; then
    echo "run-bench.sh: failed:$failed (see each tree's bench-results)" >&2
    exit 1
fi
