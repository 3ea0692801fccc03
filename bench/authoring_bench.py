#!/usr/bin/env python3
# zorek-script on large files: build of a source, check and dump of a script,
# at 16 MiB, 128 MiB and 1 GiB, each timed from start to exit with its peak
# resident memory (the child's maximum resident set, through bench/pty_run).  The goals: peak memory
# at most 64 MB whatever the size, and time linear in the size (the time per
# byte at 1 GiB within 1.5 times that at 16 MiB).
#
#   bench/authoring_bench.py BUILD_DIR      (SIZES_MIB="16 128 1024" by default)
#
# The inputs are made in a new directory under $TMPDIR (or /tmp), removed at
# the end: a source of about 1 MiB of coloured text lines (words, colour and
# cursor commands, box-drawing glyphs, a rare clear; no key wait, so that
# check follows one path through all of it) written again and again, and the
# script built from it, written again and again.  At most about 3 GB are on
# the disk at once.
#
# Lines starting with "TABLE|" give the figures for bench/run-bench.sh.
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

PEAK_GOAL_MB = 64
LINEAR_GOAL = 1.5  # time per byte at the largest size over that at the smallest


def make_source_block():
    """About 1 MiB of source text: lines of words in changing colours."""
    rng = random.Random(17)
    words = ["zorek", "menu", "picture", "colour", "the", "of", "script", "PC", "terminal",
             "───", "│", "██", "key", "ANSI", "é", "{{braces}"]
    lines, size, count = [], 0, 0
    while size < 1 << 20:
        parts = []
        for _ in range(rng.randint(3, 9)):
            if rng.random() < 0.5:
                # Text colours 0..30 but 25, whose operand is the end-of-file
                # byte, and 12 (light red), whose operand 13 may meet a line end.
                parts.append("{fg %d}" % rng.choice([c for c in range(31) if c not in (12, 25)]))
            if rng.random() < 0.2:
                parts.append("{bg %d}" % rng.randint(0, 7))
            parts.append(rng.choice(words) + " ")
        count += 1
        if count % 50 == 0:
            parts.insert(0, "{at %d %d}" % (rng.choice([r for r in range(1, 26) if r not in (13, 26)]),
                                            rng.choice([c for c in range(1, 80) if c not in (13, 26)])))
        if count % 5000 == 0:
            parts.insert(0, "{clear}")
        line = "".join(parts) + "\n"
        lines.append(line)
        size += len(line.encode("utf-8"))
    return "".join(lines).encode("utf-8")


def write_repeated(path, block, mib):
    """A file of at least mib MiB: block written again and again."""
    with open(path, "wb") as f:
        written = 0
        while written < mib << 20:
            f.write(block)
            written += len(block)
    return os.path.getsize(path)


def run(pty_run, args):
    """Run a command once through bench/pty_run, whose own small memory is
    what the child starts with; returns (seconds, peak MB, exit code)."""
    result = subprocess.run([pty_run, "--runs", "1", "--"] + args, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=False, text=True)
    fields = dict(f.split("=", 1) for f in result.stdout.split() if "=" in f)
    if "median_ms" not in fields:
        sys.exit("authoring_bench.py: pty_run gave no figures for %s" % " ".join(args))
    return float(fields["median_ms"]) / 1000.0, float(fields["maxrss_max_kb"]) / 1024.0, int(fields["exit"])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench/authoring_bench.py BUILD_DIR")
    tool = os.path.join(sys.argv[1], "zorek-script")
    pty_run = os.path.join(sys.argv[1], "bench", "pty_run")
    for program in (tool, pty_run):
        if not os.access(program, os.X_OK):
            sys.exit("authoring_bench.py: %s is not built" % program)
    sizes = [int(s) for s in os.environ.get("SIZES_MIB", "16 128 1024").split()]
    work = tempfile.mkdtemp(prefix="zorek-authoring-bench-", dir=os.environ.get("TMPDIR") or "/tmp")
    failed = False
    try:
        source_block = make_source_block()
        block_source = os.path.join(work, "block.zs")
        block_script = os.path.join(work, "block.scr")
        with open(block_source, "wb") as f:
            f.write(source_block)
        if run(pty_run, [tool, "build", block_source, "-o", block_script])[2] != 0:
            sys.exit("authoring_bench.py: the source block does not build")
        with open(block_script, "rb") as f:
            script_block = f.read()
        results = {}  # command -> [(size, seconds, peak)]
        source, script, out = (os.path.join(work, n) for n in ("big.zs", "big.scr", "out"))
        for mib in sizes:
            size = write_repeated(source, source_block, mib)
            seconds, peak, status = run(pty_run, [tool, "build", source, "-o", out])
            failed = failed or status != 0
            results.setdefault("build", []).append((size, seconds, peak))
            os.remove(source)
            os.remove(out)
            size = write_repeated(script, script_block, mib)
            seconds, peak, status = run(pty_run, [tool, "check", script])
            failed = failed or status not in (0, 1)
            results.setdefault("check", []).append((size, seconds, peak))
            seconds, peak, status = run(pty_run, [tool, "dump", script, "-o", out])
            failed = failed or status != 0
            results.setdefault("dump", []).append((size, seconds, peak))
            os.remove(script)
            os.remove(out)
            print("%d MiB: %s" % (mib, ", ".join("%s %.2f s %.1f MB" % (c, r[-1][1], r[-1][2])
                                                 for c, r in results.items())), flush=True)
        what = {"build": "a source", "check": "a script", "dump": "a script"}
        for command in ("build", "check", "dump"):
            rows = results[command]
            for size, seconds, peak in rows:
                print("TABLE|Authoring|%s of %s of %d MiB|%.2f s (%.1f ns/byte), peak %.1f MB|||" %
                      (command, what[command], size >> 20, seconds, seconds * 1e9 / size, peak))
            peak = max(r[2] for r in rows)
            print("TABLE|Authoring|%s, %d MiB to %d MiB|peak %.1f MB at most||peak memory <= %d MB|%s" %
                  (command, rows[0][0] >> 20, rows[-1][0] >> 20, peak, PEAK_GOAL_MB,
                   "met" if peak <= PEAK_GOAL_MB else "MISSED"))
            small, large = rows[0][1] / rows[0][0], rows[-1][1] / rows[-1][0]
            print("TABLE|Authoring|%s, time per byte at %d MiB over that at %d MiB|%.2fx||time linear (<= %.1fx)|%s" %
                  (command, rows[-1][0] >> 20, rows[0][0] >> 20, large / small, LINEAR_GOAL,
                   "met" if large / small <= LINEAR_GOAL else "MISSED"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        sys.exit("authoring_bench.py: a run failed")


if __name__ == "__main__":
    main()
