// Placing speed: put_row drawing decoded rows into the adapter model (no
// terminal), with set_color and set_pixel for every pixel.  Three cases:
// a 320x200 picture in mode 19 one to one, a 1024x768 picture scaled down into
// mode 19, and an interlaced 640x480 picture in mode 18.  The figure is
// nanoseconds per pixel handed to put_row (for the scaled picture most rows
// are passed over, so that figure is lower than the cost of a drawn pixel).
//
// The machine is shared and its clock varies: each figure is the median of
// three runs, the fastest run beside it, and bench/run-bench.sh takes the
// median of its rounds of this program.  At the end, lines starting with
// "FIGURES|" give them to bench/run-bench.sh, which makes the rows of its
// table from the runs of every build.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "gif_test_util.h"
#include "picture/placement.h"
#include "screen/screen.h"
#include "status.h"

namespace {

constexpr double GOAL_ONE_TO_ONE_NS = 2.0; // per pixel, 320x200 in mode 19

struct place_case {
    const char* name;  // benchmark and table name
    const char* label; // what the table says about it
    int width;
    int height;
    int16_t mode; // 19 or 18
    bool interlaced;
    int colors;                  // pixel values are below this
    std::vector<uint8_t> pixels; // height rows of width values, top first
    std::vector<int> row_order;  // the rows in the order the decoder hands them
};

std::vector<place_case> g_cases;

// Smooth shades with a little noise, as a photograph reduced to the colours.
void fill_photo(place_case* c, uint32_t seed)
{
    std::mt19937 random(seed);
    c->pixels.resize(size_t(c->width) * size_t(c->height));
    for (int y = 0; y < c->height; ++y) {
        for (int x = 0; x < c->width; ++x) {
            double v =
                0.5 + 0.23 * std::sin(x / 97.0) + 0.18 * std::cos(y / 71.0) + 0.08 * std::sin((x + 2 * y) / 33.0);
            int level = int(v * c->colors) + int(random() % 5) - 2;
            c->pixels[size_t(y) * size_t(c->width) + size_t(x)] = uint8_t(level < 0            ? 0
                                                                          : level >= c->colors ? c->colors - 1
                                                                                               : level);
        }
    }
}

void add_case(const char* name, const char* label, int width, int height, int16_t mode, bool interlaced, int colors,
              uint32_t seed)
{
    place_case c;
    c.name = name;
    c.label = label;
    c.width = width;
    c.height = height;
    c.mode = mode;
    c.interlaced = interlaced;
    c.colors = colors;
    fill_photo(&c, seed);
    c.row_order = gif_stream_row_order(height, interlaced);
    g_cases.push_back(std::move(c));
}

// The placement as view_gif sets it up for a picture at the top left.
void start_placement(const place_case& c)
{
    video_config config;
    get_video_config(&config);
    g_placement.current_row = 0;
    g_placement.left_offset = 0;
    g_placement.row_step = c.interlaced ? 8 : 1;
    g_placement.pass = c.interlaced ? 1 : 0;
    g_placement.next_screen_row = 0;
    g_placement.picture_height = int16_t(c.height);
    g_placement.screen_width = config.num_x_pixels;
    g_placement.screen_height = config.num_y_pixels;
    g_placement.picture_top = 0;
}

void bench_place(benchmark::State& state, size_t index)
{
    const place_case& c = g_cases[index];
    start_screen_model(25, 80);
    if (set_video_mode(c.mode) == 0) {
        state.SkipWithError("set_video_mode failed");
        return;
    }
    for (auto _ : state) {
        start_placement(c);
        for (int y : c.row_order) {
            if (put_row(c.pixels.data() + size_t(y) * size_t(c.width), int16_t(c.width)) != STATUS_OK) {
                state.SkipWithError("put_row stopped");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    // Check once that the picture arrived where it is drawn one to one.
    video_config config;
    get_video_config(&config);
    if (c.width <= config.num_x_pixels && c.height <= config.num_y_pixels &&
        read_pixel(int16_t(c.width - 1), int16_t(c.height - 1)) != c.pixels.back()) {
        state.SkipWithError("the picture did not reach the framebuffer");
        return;
    }
    double pixels = double(c.width) * double(c.height);
    state.SetItemsProcessed(int64_t(double(state.iterations()) * pixels));
    state.counters["ns_per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The console output, and each case's ns per pixel (median of the
// repetitions) kept for the table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    // A reporter of our own does not read --benchmark_color: colours only on
    // a terminal.
    table_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    std::map<std::string, double> ns_per_pixel;     // median of the repetitions
    std::map<std::string, double> ns_per_pixel_min; // the fastest repetition

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto counter = run.counters.find("ns_per_pixel");
            if (!run.error_occurred && counter != run.counters.end() &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                ns_per_pixel[run.run_name.function_name] = counter->second.value * 1e9;
            }
            if (!run.error_occurred && counter != run.counters.end() && run.aggregate_name == "min") {
                ns_per_pixel_min[run.run_name.function_name] = counter->second.value * 1e9;
            }
        }
    }
};

// A line "FIGURES|place|label|ns|fastest|goal" a case that ran: the median
// ns per pixel handed over, the fastest run's, and the goal in ns per pixel
// where the case has one.
void print_figures(const table_reporter& reporter)
{
    printf("\n");
    for (size_t i = 0; i < g_cases.size(); ++i) {
        auto found = reporter.ns_per_pixel.find(std::string("place/") + g_cases[i].name);
        if (found == reporter.ns_per_pixel.end()) {
            continue;
        }
        double ns = found->second;
        double fastest =
            reporter.ns_per_pixel_min.count(found->first) ? reporter.ns_per_pixel_min.at(found->first) : ns;
        printf("FIGURES|place|%s|%.4f|%.4f|", g_cases[i].label, ns, fastest);
        if (i == 0) {
            printf("%.1f", GOAL_ONE_TO_ONE_NS);
        }
        printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    add_case("320x200_mode19", "320x200 in mode 19, one to one", 320, 200, 19, false, 256, 1);
    add_case(
        "1024x768_mode19_scaled", "1024x768 scaled into mode 19 (per pixel handed over)", 1024, 768, 19, false, 256, 2);
    add_case("640x480_mode18_interlaced", "640x480 interlaced in mode 18", 640, 480, 18, true, 16, 3);
    for (size_t i = 0; i < g_cases.size(); ++i) {
        benchmark::RegisterBenchmark((std::string("place/") + g_cases[i].name).c_str(), bench_place, i)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(3)
            ->MinTime(0.05)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ReportAggregatesOnly(true);
    }
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_figures(reporter);
    benchmark::Shutdown();
    return 0;
}
