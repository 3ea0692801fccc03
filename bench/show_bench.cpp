// Showing speed: a full mode 19 framebuffer through the graphics presenter
// into a pipe that a reader thread drains, as Unicode block symbols, sixels
// and kitty images (libchafa) and iTerm2 images (PNG), on terminals of 80x25
// and 160x50 cells.
// Each frame follows a palette change, which marks the whole framebuffer
// changed and, for symbols, changes every row, so every frame is drawn and
// written in full.
//
// The presenter finds out once per process how the terminal draws (from
// TERM, or TERM_PROGRAM for iTerm2, here: the writer has no terminal to
// answer its queries), so each kind runs in a child process of its own.
// --kind=symbols|sixels|kitty|iterm2 runs one.
//
// The reader thread counts the bytes and the synchronized output markers
// (CSI ? 2026 h and l) of every frame; the first frame is kept whole and
// checked.  At the end, lines starting with "TABLE|" give the figures for the
// summary table of bench/run-bench.sh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "pipe_drain.h"
#include "screen/screen.h"

namespace {

constexpr double GOAL_SYMBOLS_80X25_MS = 10.0;
constexpr int MODE_WIDTH = 320; // mode 19
constexpr int MODE_HEIGHT = 200;
// A 320x200 RGBA image in base64: 4/3 of 256000 bytes, and the chunk headers.
constexpr double KITTY_EXPECTED_BYTES = 0.35e6;
// The TIFF that libchafa writes of a 320x200 image for iTerm2, in base64: a
// PNG of its 256 colours is to be well under it.
constexpr double ITERM2_TIFF_BYTES = 4.0 / 3 * 256e3;

const char* const BEGIN_SYNC = pipe_drain::BEGIN_SYNC;
const char* const END_SYNC = pipe_drain::END_SYNC;
constexpr size_t SYNC_LENGTH = pipe_drain::SYNC_LENGTH;

// ---- the picture --------------------------------------------------------------

std::vector<uint8_t> g_picture;   // MODE_WIDTH x MODE_HEIGHT colour indexes
palette_entry g_palettes[2][256]; // the picture's palette and a darker one

// Smooth shades with a little noise, as a photograph in 256 colours, and a
// palette from dark blue through red to pale yellow.
void make_picture()
{
    std::mt19937 random(7);
    g_picture.resize(size_t(MODE_WIDTH) * MODE_HEIGHT);
    for (int y = 0; y < MODE_HEIGHT; ++y) {
        for (int x = 0; x < MODE_WIDTH; ++x) {
            double v = 128 + 60 * std::sin(x / 31.0) + 45 * std::cos(y / 23.0) + 20 * std::sin((x + 2 * y) / 11.0);
            int noisy = int(v) + int(random() % 9) - 4;
            g_picture[size_t(y) * MODE_WIDTH + size_t(x)] = uint8_t(noisy < 0 ? 0 : noisy > 255 ? 255 : noisy);
        }
    }
    for (int i = 0; i < 256; ++i) {
        uint32_t red = uint32_t(i * 63 / 255);
        uint32_t green = uint32_t(i * i * 63 / (255 * 255));
        uint32_t blue = uint32_t(20 + 43 * std::fabs(std::sin(i / 40.0)));
        g_palettes[0][i] = red | green << 8 | blue << 16;
        g_palettes[1][i] = (red * 7 / 8) | (green * 7 / 8) << 8 | (blue * 7 / 8) << 16;
    }
}

void draw_picture()
{
    for (int y = 0; y < MODE_HEIGHT; ++y) {
        for (int x = 0; x < MODE_WIDTH; ++x) {
            set_color(g_picture[size_t(y) * MODE_WIDTH + size_t(x)]);
            set_pixel(int16_t(x), int16_t(y));
        }
    }
}

// ---- the benchmark --------------------------------------------------------------

struct kind_setup {
    const char* name;    // symbols, sixels, kitty, iterm2
    const char* term;    // the TERM that selects it
    const char* program; // the TERM_PROGRAM that selects it, or null
};

const kind_setup KINDS[] = {
    {"symbols", "xterm-256color", nullptr}, // unknown to the terminal database: the
                                            // writer's unanswered query gives symbols
    {"sixels", "foot", nullptr},
    {"kitty", "xterm-kitty", nullptr},
    {"iterm2", "xterm-256color", "iTerm.app"},
};

struct size_setup {
    int columns;
    int rows;
};
const size_setup SIZES[] = {{80, 25}, {160, 50}};

// What one benchmark found, for the table.
struct show_result {
    double ms_per_frame = 0; // median over the repetitions
    double fastest_ms = 0;   // the fastest repetition
    double bytes_per_frame = 0;
    bool wrapped = true; // every frame in synchronized output
    uint64_t frames = 0;
    std::string detail;  // what the first frame showed
    std::string problem; // empty when the first frame looked right
};
std::map<std::string, show_result> g_results;

size_t count_of(const std::string& text, const char* what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        count++;
    }
    return count;
}

// The cursor moves CSI row ; column H in text: one before each row of symbols.
size_t count_cursor_moves(const std::string& text)
{
    size_t count = 0;
    for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
        size_t end = at + 2;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
            end++;
        }
        if (end < text.size() && text[end] == 'H' && text.find(';', at) < end) {
            count++;
        }
    }
    return count;
}

// Check the first frame: one synchronized-output pair around it and output
// of the kind asked for.  Returns what is wrong, or "".
std::string check_first_frame(const std::string& captured, const std::string& kind, std::string* detail)
{
    size_t begin = captured.find(BEGIN_SYNC);
    if (begin == std::string::npos) {
        return "no synchronized output begin";
    }
    std::string frame = captured.substr(begin);
    if (frame.size() < SYNC_LENGTH || frame.compare(frame.size() - SYNC_LENGTH, SYNC_LENGTH, END_SYNC) != 0) {
        return "the frame does not end with the synchronized output end";
    }
    if (count_of(frame, BEGIN_SYNC) != 1 || count_of(frame, END_SYNC) != 1) {
        return "more than one synchronized output pair in one frame";
    }
    bool has_sixels = frame.find("\x1bP") != std::string::npos;
    bool has_kitty = frame.find("\x1b_G") != std::string::npos;
    char text[160];
    if (kind == "iterm2") {
        size_t at = frame.find("\x1b]1337;File=");
        int columns = 0, rows = 0;
        size_t file_bytes = 0;
        if (at == std::string::npos ||
            sscanf(frame.c_str() + at,
                   "\x1b]1337;File=inline=1;width=%d;height=%d;preserveAspectRatio=0;size=%zu:",
                   &columns,
                   &rows,
                   &file_bytes) != 3) {
            return "no iTerm2 image header";
        }
        snprintf(text, sizeof text, "iTerm2 PNG of %zu bytes over %dx%d cells", file_bytes, columns, rows);
        *detail = text;
        if (frame.compare(frame.find(':', at) + 1, 4, "iVBO") != 0) {
            return std::string("the image is not a PNG: ") + text;
        }
    } else if (kind == "symbols") {
        if (has_sixels || has_kitty) {
            return "image sequences in a symbols frame";
        }
        snprintf(text, sizeof text, "%zu rows of symbols", count_cursor_moves(frame));
        *detail = text;
    } else if (kind == "sixels") {
        size_t at = frame.find("\x1bP");
        size_t raster = at == std::string::npos ? at : frame.find('"', at);
        int aspect_n = 0, aspect_d = 0, width = 0, height = 0;
        if (!has_sixels || raster == std::string::npos ||
            sscanf(frame.c_str() + raster, "\"%d;%d;%d;%d", &aspect_n, &aspect_d, &width, &height) != 4) {
            return "no sixel image with its raster size";
        }
        snprintf(text, sizeof text, "sixel image %dx%d px", width, height);
        *detail = text;
    } else {
        size_t at = frame.find("\x1b_Ga=T");
        int width = 0, height = 0, columns = 0, rows = 0;
        if (at == std::string::npos || sscanf(frame.c_str() + at,
                                              "\x1b_Ga=T,q=2,C=1,i=%*d,f=32,s=%d,v=%d,c=%d,r=%d",
                                              &width,
                                              &height,
                                              &columns,
                                              &rows) != 4) {
            return "no kitty image header";
        }
        snprintf(text, sizeof text, "kitty image %dx%d px over %dx%d cells", width, height, columns, rows);
        *detail = text;
        if (width != MODE_WIDTH || height != MODE_HEIGHT) {
            return std::string("the image is not at the mode's resolution: ") + text;
        }
    }
    return "";
}

void bench_show(benchmark::State& state, std::string kind, size_setup size)
{
    std::string key = kind + "/" + std::to_string(size.columns) + "x" + std::to_string(size.rows);
    pipe_drain drain(-1, true);
    start_screen_writer(int16_t(size.rows), int16_t(size.columns), 24, drain.write_fd());
    if (set_video_mode(19) == 0) {
        state.SkipWithError("set_video_mode(19) failed");
        return;
    }
    remap_all_palette(g_palettes[0]);
    draw_picture();

    // The first frame, kept whole and checked.
    uint64_t ends_at_start = drain.ends();
    drain.start_capture();
    push_screen();
    if (!drain.wait_for_ends(ends_at_start + 1)) {
        state.SkipWithError("the first frame did not arrive");
        return;
    }
    std::string detail;
    std::string problem = check_first_frame(drain.take_capture(), kind, &detail);

    uint64_t begins_before = drain.begins();
    uint64_t ends_before = drain.ends();
    uint64_t at_before = drain.last_end_at();
    int palette = 0;
    for (auto _ : state) {
        palette ^= 1;
        remap_all_palette(g_palettes[palette]);
        push_screen();
    }
    uint64_t frames = uint64_t(state.iterations());
    if (!drain.wait_for_ends(ends_before + frames)) {
        state.SkipWithError("frames missing in the pipe");
        return;
    }
    double bytes = double(drain.last_end_at() - at_before) / double(frames);
    bool wrapped = drain.begins() - begins_before == frames && drain.ends() - ends_before == frames;
    set_video_mode(DEFAULT_MODE);
    stop_screen();

    state.counters["bytes_per_frame"] = bytes;
    state.counters["ms_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    show_result& r = g_results[key];
    r.bytes_per_frame = bytes;
    r.wrapped = r.wrapped && wrapped;
    r.frames += frames;
    r.detail = detail;
    if (!problem.empty()) {
        r.problem = problem;
    }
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
            auto counter = run.counters.find("ms_per_frame");
            if (!run.error_occurred && counter != run.counters.end() &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                // show/KIND/COLSxROWS
                std::string key = run.run_name.function_name.substr(5);
                g_results[key].ms_per_frame = counter->second.value * 1e3;
            }
            if (!run.error_occurred && counter != run.counters.end() && run.aggregate_name == "min") {
                g_results[run.run_name.function_name.substr(5)].fastest_ms = counter->second.value * 1e3;
            }
        }
    }
};

void print_table(const std::string& kind)
{
    printf("\n");
    for (const size_setup& size : SIZES) {
        std::string key = kind + "/" + std::to_string(size.columns) + "x" + std::to_string(size.rows);
        auto found = g_results.find(key);
        if (found == g_results.end() || found->second.ms_per_frame <= 0) {
            continue;
        }
        const show_result& r = found->second;
        char figure[160], goal[120] = "", verdict[200] = "";
        snprintf(figure,
                 sizeof figure,
                 "%.2f ms/frame (fastest run %.2f), %.1f KB/frame",
                 r.ms_per_frame,
                 r.fastest_ms,
                 r.bytes_per_frame / 1e3);
        if (kind == "symbols" && size.columns == 80) {
            snprintf(goal, sizeof goal, "<= %.0f ms/frame", GOAL_SYMBOLS_80X25_MS);
            snprintf(verdict,
                     sizeof verdict,
                     "%s (%.2fx the goal)",
                     r.ms_per_frame <= GOAL_SYMBOLS_80X25_MS ? "met" : "MISSED",
                     r.ms_per_frame / GOAL_SYMBOLS_80X25_MS);
        } else if (kind == "kitty") {
            snprintf(goal, sizeof goal, "image at 320x200, about 0.35 MB");
            bool met = r.problem.empty() && r.bytes_per_frame < 1.15 * KITTY_EXPECTED_BYTES &&
                       r.bytes_per_frame > 0.85 * KITTY_EXPECTED_BYTES;
            snprintf(verdict, sizeof verdict, "%s (%.3f MB)", met ? "met" : "MISSED", r.bytes_per_frame / 1e6);
        } else if (kind == "iterm2") {
            snprintf(goal, sizeof goal, "a PNG under the TIFF's %.2f MB", ITERM2_TIFF_BYTES / 1e6);
            bool met = r.problem.empty() && r.bytes_per_frame < ITERM2_TIFF_BYTES;
            snprintf(verdict, sizeof verdict, "%s (%.3f MB)", met ? "met" : "MISSED", r.bytes_per_frame / 1e6);
        }
        printf("TABLE|Showing|%s %dx%d cells: %s|%s||%s|%s\n",
               kind.c_str(),
               size.columns,
               size.rows,
               r.detail.c_str(),
               figure,
               goal,
               verdict);
        if (!r.problem.empty()) {
            printf("TABLE|Showing|%s %dx%d cells|first frame wrong: %s|||PROBLEM\n",
                   kind.c_str(),
                   size.columns,
                   size.rows,
                   r.problem.c_str());
        }
    }
    bool wrapped = true;
    uint64_t frames = 0;
    for (const auto& entry : g_results) {
        if (entry.first.compare(0, kind.size() + 1, kind + "/") == 0) {
            wrapped = wrapped && entry.second.wrapped && entry.second.problem.empty();
            frames += entry.second.frames;
        }
    }
    if (frames > 0) {
        printf("TABLE|Showing|%s: frames in synchronized output|%s of %llu frames wrapped in CSI ? 2026 h ... l||"
               "every frame|%s\n",
               kind.c_str(),
               wrapped ? "all" : "NOT all",
               static_cast<unsigned long long>(frames),
               wrapped ? "met" : "MISSED");
    }
}

// The environment of a terminal that draws as kind: only TERM (and
// TERM_PROGRAM) says it.
void set_environment(const kind_setup& kind)
{
    const char* clear[] = {"TMUX",
                           "STY",
                           "TERM_PROGRAM",
                           "TERM_PROGRAM_VERSION",
                           "KITTY_WINDOW_ID",
                           "VTE_VERSION",
                           "WT_SESSION",
                           "MLTERM",
                           "KONSOLE_VERSION",
                           "LC_TERMINAL",
                           "ALACRITTY_LOG",
                           "WEZTERM_EXECUTABLE",
                           "COLORTERM"};
    for (const char* name : clear) {
        unsetenv(name);
    }
    setenv("TERM", kind.term, 1);
    if (kind.program != nullptr)
        setenv("TERM_PROGRAM", kind.program, 1);
}

int run_kind(const kind_setup& kind)
{
    set_environment(kind);
    make_picture();
    for (const size_setup& size : SIZES) {
        std::string name =
            std::string("show/") + kind.name + "/" + std::to_string(size.columns) + "x" + std::to_string(size.rows);
        benchmark::RegisterBenchmark(name.c_str(), bench_show, std::string(kind.name), size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(5)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ReportAggregatesOnly(true);
    }
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(kind.name);
    fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // --kind=NAME is ours; the rest is Google Benchmark's.
    std::string only;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--kind=", 7) == 0) {
            only = argv[i] + 7;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    int failed = 0;
    for (const kind_setup& kind : KINDS) {
        if (!only.empty() && only != kind.name) {
            continue;
        }
        fflush(stdout);
        pid_t child = fork();
        if (child < 0) {
            perror("show_bench: fork");
            return 1;
        }
        if (child == 0) {
            _exit(run_kind(kind));
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "show_bench: the %s run failed\n", kind.name);
            failed = 1;
        }
    }
    benchmark::Shutdown();
    return failed;
}
