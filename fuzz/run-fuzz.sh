#!/usr/bin/env bash
# Run every fuzz target for SECONDS seconds (default 60), two at a time.
#
#   fuzz/run-fuzz.sh [SECONDS] [TARGET...]
#
# Builds build-fuzz (clang, libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) when needed.  Each target runs on its seeds in fuzz/seeds/NAME
# and its own scratch corpus fuzz/corpus-NAME (not kept in git), which grows
# from run to run.  Inputs that crash, hang (-timeout), leak or run out of
# memory are moved into fuzz/regressions/NAME, where the test
# fuzz_regressions_tests replays them.  Prints per target the executions per
# second, the executions in all and what was found; exits 1 when anything was.
# The libFuzzer logs are kept in BUILD/fuzz-logs/NAME.log.
#
# Environment: FUZZ_JOBS targets at a time (2), FUZZ_BUILD build directory
# (build-fuzz), FUZZ_ARGS more libFuzzer options.
set -eu

SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
TARGETS=${*:-picture script keys text source presenter image}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
JOBS=${FUZZ_JOBS:-2}
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DZOREK_FUZZ=ON \
        -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
fi
binaries=""
for t in $TARGETS; do binaries="$binaries fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $binaries

# The script target writes its input to a file for every run: on tmpfs
# where there is one.  glib's slice caches would show as leaks of libchafa's
# pool threads.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export G_SLICE=always-malloc

LOGS=$BUILD/fuzz-logs
rm -rf "$LOGS"
mkdir -p "$LOGS"

# Run one target; its libFuzzer log goes to $LOGS/NAME.log.
run_target() {
    name=$1
    corpus="$ROOT/fuzz/corpus-$name"
    found="$LOGS/found-$name"
    mkdir -p "$corpus" "$found" "$ROOT/fuzz/regressions/$name"
    dict=""
    [ -f "$ROOT/fuzz/$name.dict" ] && dict="-dict=$ROOT/fuzz/$name.dict"
    # stdout is closed (-close_fd_mask=1): the viewer's bell and the pause
    # prompt go there.
    # shellcheck disable=SC2086
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$found/" $dict ${FUZZ_ARGS:-} \
        "$corpus" "$ROOT/fuzz/seeds/$name" >"$LOGS/$name.log" 2>&1 || true
    for f in "$found"/*; do
        [ -e "$f" ] || continue
        mv "$f" "$ROOT/fuzz/regressions/$name/"
        echo "$ROOT/fuzz/regressions/$name/$(basename "$f")" >>"$LOGS/$name.found"
    done
}

running=0
for t in $TARGETS; do
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-8s %12s %14s %8s  %s\n' target execs/s "total execs" seconds found
for t in $TARGETS; do
    log="$LOGS/$t.log"
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    total=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    took=$(sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    if [ -f "$LOGS/$t.found" ]; then
        what=$(grep -E '^==[0-9]+==ERROR|^SUMMARY|check failed|ALARM|out-of-memory' "$log" | head -3 | tr '\n' ' ')
        printf '%-8s %12s %14s %8s  %s\n' "$t" "${rate:-?}" "${total:-?}" "${took:-?}" "$what"
        sed 's/^/           kept: /' "$LOGS/$t.found"
        echo "           log:  $log"
        status=1
    else
        printf '%-8s %12s %14s %8s  %s\n' "$t" "${rate:-?}" "${total:-?}" "${took:-?}" nothing
    fi
done
exit $status
