// Playing speed: a 64 MiB script of text and colour commands through
// play_script into the text presenter (a writer of 80x25 cells, 24-bit
// colour), into a pipe that a reader thread drains, against /bin/cat copying
// what the player wrote (captured once into a file) into the same kind of
// pipe drained the same way.  Both times run until the reader has every byte.
//
// The script is made at start into the data directory (bench/data, or
// --data-dir=DIR), the same bytes on every run: lines of 60 to 100 characters
// ending in CR LF, with a text colour (0xFE c, c 1..16) and a background
// (0xFD c, c 1..8) every 20 to 40 characters.  The figures are medians of
// five repetitions of two runs each, play's and cat's in random turns.  Beside them, in the same
// turns, the floor of play's time: the script read as the player reads it (64 KiB at a time) and
// its output, held in memory, written into the same kind of pipe, which is what playing costs
// with no work between the reads and the writes.  At the end, lines starting with "TABLE|" give
// the figures for the summary table of bench/run-bench.sh.
//
// Everything runs on one CPU, the one the benchmark started on: the player,
// cat and the reader.  On several CPUs the time of a pipe's copy is mostly
// the wake-ups of its reader on another CPU, which on a shared or virtual
// machine vary from run to run by a factor of three or more and swamp the
// work of the writer; on one CPU both sides pay the same copy, and what the
// player does besides is what the figures show.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pipe_drain.h"
#include "screen/screen.h"
#include "script/script.h"

extern char** environ;

namespace {

constexpr size_t SCRIPT_SIZE = size_t(64) << 20; // at least; it ends at a line end
constexpr double GOAL_TIME_RATIO = 2.0;          // play time over cat time, at most
constexpr int ROWS = 25;
constexpr int COLUMNS = 80;
constexpr size_t IO_BLOCK = size_t(1) << 16; // the floor's reads and writes, as the player's

std::string g_data_dir = ZOREK_BENCH_DATA_DIR;
std::string g_script_path;   // the script
std::string g_rendered_path; // what play_script wrote for it
uint64_t g_script_bytes = 0;
uint64_t g_rendered_bytes = 0;
std::vector<char> g_rendered; // the rendered file's bytes, for the floor

// ---- the script -----------------------------------------------------------------

uint64_t file_size(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// Text as scripts have it: words of letters, digits and punctuation, now and
// then a box-drawing or accented character of code page 437.
uint8_t text_byte(std::mt19937& random)
{
    static const char LETTERS[] = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLU0123456789.,;:!?'-()";
    uint32_t r = random() % 100;
    if (r < 16) {
        return ' ';
    }
    if (r < 19) {
        return uint8_t(0xB0 + random() % 0x30); // box drawing and blocks
    }
    if (r < 20) {
        return uint8_t(0x80 + random() % 0x28); // accented letters
    }
    return uint8_t(LETTERS[random() % (sizeof LETTERS - 1)]);
}

// Make the script unless a file of this version is there already.
void make_script()
{
    mkdir(g_data_dir.c_str(), 0777);
    g_script_path = g_data_dir + "/play_64m_v1.scr";
    g_rendered_path = g_data_dir + "/play_64m_v1.rendered";
    if (file_size(g_script_path) >= SCRIPT_SIZE) {
        g_script_bytes = file_size(g_script_path);
        return;
    }
    std::mt19937 random(2024);
    std::vector<uint8_t> script;
    script.reserve(SCRIPT_SIZE + 256);
    while (script.size() < SCRIPT_SIZE) {
        int length = 60 + int(random() % 41);
        int next_color = int(random() % 21);
        for (int i = 0; i < length; ++i) {
            if (i == next_color) {
                script.push_back(0xFE);
                script.push_back(uint8_t(1 + random() % 16));
                script.push_back(0xFD);
                script.push_back(uint8_t(1 + random() % 8));
                next_color += 20 + int(random() % 21);
            }
            script.push_back(text_byte(random));
        }
        script.push_back('\r');
        script.push_back('\n');
    }
    std::string temporary = g_script_path + ".new";
    FILE* out = fopen(temporary.c_str(), "wb");
    if (out == nullptr || fwrite(script.data(), 1, script.size(), out) != script.size() || fclose(out) != 0 ||
        rename(temporary.c_str(), g_script_path.c_str()) != 0) {
        fprintf(stderr, "play_bench: cannot write %s\n", g_script_path.c_str());
        exit(1);
    }
    unlink(g_rendered_path.c_str());
    g_script_bytes = script.size();
}

// Play the script once with the reader writing what it gets into a file.
void capture_rendered()
{
    int fd = open(g_rendered_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        perror("play_bench: the rendered file");
        exit(1);
    }
    {
        pipe_drain drain(fd);
        start_screen_writer(ROWS, COLUMNS, 24, drain.write_fd());
        play_script(g_script_path.c_str());
        stop_screen();
    }
    close(fd);
    g_rendered_bytes = file_size(g_rendered_path);
    g_rendered.resize(g_rendered_bytes);
    FILE* in = fopen(g_rendered_path.c_str(), "rb");
    if (in == nullptr || fread(g_rendered.data(), 1, g_rendered.size(), in) != g_rendered.size()) {
        fprintf(stderr, "play_bench: cannot read %s back\n", g_rendered_path.c_str());
        exit(1);
    }
    fclose(in);
}

// Write count bytes at bytes into fd, IO_BLOCK at a time; false when a write fails.
bool write_blocks(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count < IO_BLOCK ? count : IO_BLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

// ---- the benchmarks ---------------------------------------------------------------

std::map<std::string, double> g_seconds; // median seconds per run, by benchmark

void bench_play(benchmark::State& state)
{
    pipe_drain drain;
    uint64_t expected = 0;
    for (auto _ : state) {
        start_screen_writer(ROWS, COLUMNS, 24, drain.write_fd());
        play_script(g_script_path.c_str());
        stop_screen();
        expected += g_rendered_bytes;
        if (!drain.wait_for_bytes(expected)) {
            state.SkipWithError("the player wrote less than the first time");
            return;
        }
    }
    if (drain.bytes() != expected) {
        state.SkipWithError("the player wrote more than the first time");
        return;
    }
    state.SetBytesProcessed(int64_t(g_script_bytes) * state.iterations());
}

void bench_cat(benchmark::State& state)
{
    pipe_drain drain;
    uint64_t expected = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, g_rendered_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, drain.write_fd(), 1);
        pid_t child;
        char cat[] = "/bin/cat";
        char* args[] = {cat, nullptr};
        int error = posix_spawn(&child, cat, &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            state.SkipWithError("cannot run /bin/cat");
            return;
        }
        int status = 0;
        waitpid(child, &status, 0);
        expected += g_rendered_bytes;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !drain.wait_for_bytes(expected)) {
            state.SkipWithError("cat failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(g_rendered_bytes) * state.iterations());
}

// The floor: the script read IO_BLOCK at a time, and after each read the
// share of the output that the bytes read so far make, written from memory.
void bench_floor(benchmark::State& state)
{
    pipe_drain drain;
    uint64_t expected = 0;
    std::vector<uint8_t> block(IO_BLOCK);
    for (auto _ : state) {
        int fd = open(g_script_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the script");
            return;
        }
        uint64_t read_bytes = 0;
        size_t written = 0;
        bool ok = true;
        for (;;) {
            ssize_t n = read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            read_bytes += uint64_t(n);
            size_t due = size_t(g_rendered.size() * (read_bytes < g_script_bytes ? read_bytes : g_script_bytes) /
                                g_script_bytes);
            ok = write_blocks(drain.write_fd(), g_rendered.data() + written, due - written);
            written = due;
            if (!ok) {
                break;
            }
        }
        close(fd);
        ok = ok && write_blocks(drain.write_fd(), g_rendered.data() + written, g_rendered.size() - written);
        expected += g_rendered_bytes;
        if (!ok || !drain.wait_for_bytes(expected)) {
            state.SkipWithError("the floor's read or write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(g_script_bytes) * state.iterations());
}

class table_reporter : public benchmark::ConsoleReporter {
public:
    // A reporter of our own does not read --benchmark_color: colours only on
    // a terminal.
    table_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                g_seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
};

void print_table()
{
    double play = g_seconds["play/script_64MiB"];
    double cat = g_seconds["play/cat_rendered"];
    if (play <= 0 || cat <= 0) {
        return;
    }
    double ratio = play / cat;
    printf("\n");
    printf("TABLE|Playing|64 MiB script, 80x25, 24-bit colour, one CPU (%.1f MB in, %.1f MB out)|%.0f MB/s of script "
           "(%.0f ms)|cat of the output: %.0f MB/s (%.0f ms)|play time <= %.0fx cat time|%s (%.2fx cat time)\n",
           g_script_bytes / 1e6,
           g_rendered_bytes / 1e6,
           g_script_bytes / 1e6 / play,
           play * 1e3,
           g_rendered_bytes / 1e6 / cat,
           cat * 1e3,
           GOAL_TIME_RATIO,
           ratio <= GOAL_TIME_RATIO ? "met" : "MISSED",
           ratio);
    double floor = g_seconds["play/floor"];
    if (floor > 0) {
        printf("TABLE|Playing|the floor: the script read and its output written from memory into the same pipe, one "
               "CPU|%.0f ms|cat of the output: %.0f ms||%.2fx cat time, which leaves %.2fx cat time to the player, "
               "the model and the presenter within the goal\n",
               floor * 1e3,
               cat * 1e3,
               floor / cat,
               GOAL_TIME_RATIO - floor / cat);
    }
}

// Keep the benchmark, and the reader threads and cat that it starts later,
// on the CPU it runs on now.
void stay_on_one_cpu()
{
    int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) {
        CPU_SET(cpu, &set);
    }
    if (cpu < 0 || sched_setaffinity(0, sizeof set, &set) != 0) {
        perror("play_bench: cannot stay on one CPU");
        exit(1);
    }
    printf("on CPU %d\n", cpu);
}

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of play and cat take turns, so that both meet the same
    // load on a shared machine; a flag given later still wins.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], interleave};
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--data-dir=", 11) == 0) {
            g_data_dir = argv[i] + 11;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    stay_on_one_cpu();
    make_script();
    capture_rendered();
    printf("script %s: %llu bytes; rendered: %llu bytes\n",
           g_script_path.c_str(),
           static_cast<unsigned long long>(g_script_bytes),
           static_cast<unsigned long long>(g_rendered_bytes));
    // Five repetitions of two runs each, in random turns with the others.
    const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
        {"play/script_64MiB", bench_play}, {"play/cat_rendered", bench_cat}, {"play/floor", bench_floor}};
    for (const auto& [name, run] : benchmarks) {
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table();
    benchmark::Shutdown();
    return 0;
}
