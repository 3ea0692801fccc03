// Decoding speed: decode_lzw against giflib's DGifGetLine and stb_image's GIF
// loader, on pictures made in memory at start with giflib's encoder.  Each
// decoder puts every row into a frame of the picture's size.  The table at
// the end gives nanoseconds per pixel and giflib's time over ours.
//
// stb_image decodes the whole file to RGBA (a palette look-up and four bytes
// per pixel), so its figure includes work the other two do not do.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "picture/gif_test_util.h"
#include "picture/picture.h"

namespace {

struct bench_picture {
    const char* name;
    gif_picture picture;
    std::vector<uint8_t> gif;
    size_t image_data; // offset of the minimum code size byte
};

std::vector<bench_picture> g_pictures;
std::vector<uint8_t> g_frame; // where every decoder puts its rows
uint8_t* g_frame_row;         // decode_lzw's next row in g_frame
int g_frame_width;

// Smooth shades with a little noise, as a photograph reduced to 256 colours.
void fill_photo(gif_picture* p, uint32_t seed)
{
    std::mt19937 random(seed);
    p->pixels.resize(static_cast<size_t>(p->width) * p->height);
    for (int y = 0; y < p->height; ++y) {
        for (int x = 0; x < p->width; ++x) {
            double v = 128 + 60 * std::sin(x / 97.0) + 45 * std::cos(y / 71.0) + 20 * std::sin((x + 2 * y) / 33.0);
            int noisy = static_cast<int>(v) + static_cast<int>(random() % 9) - 4;
            p->pixels[static_cast<size_t>(y) * p->width + x] = static_cast<uint8_t>(noisy < 0     ? 0
                                                                                    : noisy > 255 ? 255
                                                                                                  : noisy);
        }
    }
}

// Three smooth channels, each dithered with an 8x8 Bayer matrix to the given
// levels and combined into one colour index (6, 7, 6: 252 colours, a
// web-palette picture).
void fill_dithered(gif_picture* p, int red_levels, int green_levels, int blue_levels)
{
    static const int BAYER[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},
        {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},
        {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},
        {63, 31, 55, 23, 61, 29, 53, 21},
    };
    p->pixels.resize(static_cast<size_t>(p->width) * p->height);
    auto level = [](double v, int levels, int threshold) {
        int l = static_cast<int>(v * (levels - 1) + threshold / 64.0);
        return l < 0 ? 0 : l >= levels ? levels - 1 : l;
    };
    for (int y = 0; y < p->height; ++y) {
        for (int x = 0; x < p->width; ++x) {
            int t = BAYER[y & 7][x & 7];
            double r = 0.5 + 0.5 * std::sin(x / 400.0 + y / 900.0);
            double g = 0.5 + 0.5 * std::cos(y / 300.0 - x / 1300.0);
            double b = 0.5 + 0.5 * std::sin((x + y) / 700.0 + 1.0);
            int index = (level(r, red_levels, t) * green_levels + level(g, green_levels, t)) * blue_levels +
                        level(b, blue_levels, t);
            p->pixels[static_cast<size_t>(y) * p->width + x] = static_cast<uint8_t>(index);
        }
    }
}

// A drawing: a background with flat rectangles and discs.
void fill_flat(gif_picture* p, uint32_t seed)
{
    std::mt19937 random(seed);
    p->pixels.assign(static_cast<size_t>(p->width) * p->height, 3);
    for (int shape = 0; shape < 60; ++shape) {
        int x0 = static_cast<int>(random() % p->width), y0 = static_cast<int>(random() % p->height);
        int w = 20 + static_cast<int>(random() % 300), h = 20 + static_cast<int>(random() % 200);
        uint8_t color = static_cast<uint8_t>(random() % 256);
        bool disc = shape % 3 == 0;
        for (int y = y0; y < y0 + h && y < p->height; ++y) {
            for (int x = x0; x < x0 + w && x < p->width; ++x) {
                double dx = (x - x0 - w / 2.0) / (w / 2.0), dy = (y - y0 - h / 2.0) / (h / 2.0);
                if (!disc || dx * dx + dy * dy <= 1.0) {
                    p->pixels[static_cast<size_t>(y) * p->width + x] = color;
                }
            }
        }
    }
}

void add_picture(const char* name, int width, int height, int bits, bool interlaced, void (*fill)(gif_picture*))
{
    bench_picture b;
    b.name = name;
    b.picture.width = width;
    b.picture.height = height;
    b.picture.global_bits = bits;
    b.picture.interlaced = interlaced;
    fill(&b.picture);
    b.gif = encode_gif87a(b.picture);
    gif_layout layout;
    if (b.gif.empty() || !find_gif_layout(b.gif, &layout)) {
        fprintf(stderr, "bench_decode: cannot encode %s\n", name);
        exit(1);
    }
    b.image_data = layout.image_data;
    g_pictures.push_back(std::move(b));
}

void make_pictures()
{
    add_picture("photo 1165x859", 1165, 859, 8, false, [](gif_picture* p) { fill_photo(p, 1); });
    add_picture("dithered 4096x4096", 4096, 4096, 8, false, [](gif_picture* p) { fill_dithered(p, 6, 7, 6); });
    add_picture("flat 1024x768", 1024, 768, 8, false, [](gif_picture* p) { fill_flat(p, 2); });
    add_picture("16 colours 640x480", 640, 480, 4, false, [](gif_picture* p) { fill_dithered(p, 2, 4, 2); });
    add_picture("interlaced 1024x768", 1024, 768, 8, true, [](gif_picture* p) { fill_photo(p, 3); });
}

int16_t copy_row_to_frame(const uint8_t* pixels, int16_t count)
{
    memcpy(g_frame_row, pixels, static_cast<size_t>(count));
    g_frame_row += g_frame_width;
    return 0;
}

void set_pixel_counters(benchmark::State& state, const gif_picture& p)
{
    double pixels = static_cast<double>(p.width) * p.height;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    state.counters["time_per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bench_ours(benchmark::State& state, size_t index)
{
    const bench_picture& b = g_pictures[index];
    g_row_sink = copy_row_to_frame;
    g_frame.assign(static_cast<size_t>(b.picture.width) * b.picture.height, 0);
    g_frame_width = b.picture.width;
    size_t size = b.gif.size() - b.image_data;
    for (auto _ : state) {
        g_frame_row = g_frame.data();
        FILE* stream = fmemopen(const_cast<uint8_t*>(b.gif.data() + b.image_data), size, "rb");
        int16_t status = decode_lzw(static_cast<int16_t>(b.picture.width), stream);
        fclose(stream);
        if (status != 0) {
            state.SkipWithError("decode_lzw failed");
            break;
        }
        benchmark::DoNotOptimize(g_frame.data());
    }
    set_pixel_counters(state, b.picture);
}

void bench_giflib(benchmark::State& state, size_t index)
{
    const bench_picture& b = g_pictures[index];
    g_frame.assign(static_cast<size_t>(b.picture.width) * b.picture.height, 0);
    for (auto _ : state) {
        gif_test_source source{b.gif.data(), b.gif.size(), 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&source, gif_test_read, &error);
        GifRecordType type;
        bool ok = gif != nullptr && DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE &&
                  DGifGetImageDesc(gif) == GIF_OK;
        for (int y = 0; ok && y < b.picture.height; ++y) {
            ok = DGifGetLine(gif, g_frame.data() + static_cast<size_t>(y) * b.picture.width, b.picture.width) == GIF_OK;
        }
        if (gif != nullptr) {
            DGifCloseFile(gif, &error);
        }
        if (!ok) {
            state.SkipWithError("giflib failed");
            break;
        }
        benchmark::DoNotOptimize(g_frame.data());
    }
    set_pixel_counters(state, b.picture);
}

void bench_stb(benchmark::State& state, size_t index)
{
    const bench_picture& b = g_pictures[index];
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(b.gif.data(), static_cast<int>(b.gif.size()), &width, &height, &channels, 0);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    set_pixel_counters(state, b.picture);
}

// The console output, and each run's ns per pixel kept for the table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_pixel;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto counter = run.counters.find("time_per_pixel");
            if (!run.error_occurred && counter != run.counters.end() &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                ns_per_pixel[run.run_name.function_name] = counter->second.value * 1e9;
            }
        }
    }
};

void print_table(const table_reporter& reporter)
{
    auto find = [&](const std::string& name) {
        auto at = reporter.ns_per_pixel.find(name);
        return at == reporter.ns_per_pixel.end() ? 0.0 : at->second;
    };
    printf("\n%-22s %12s %14s %12s %14s %12s\n",
           "picture",
           "ours ns/px",
           "giflib ns/px",
           "giflib/ours",
           "stb ns/px",
           "stb/ours");
    for (const bench_picture& b : g_pictures) {
        double ours = find(std::string(b.name) + "/decode_lzw");
        double giflib = find(std::string(b.name) + "/giflib");
        double stb = find(std::string(b.name) + "/stb_image");
        if (ours <= 0) {
            continue;
        }
        printf("%-22s %12.3f %14.3f %11.2fx %14.3f %11.2fx\n", b.name, ours, giflib, giflib / ours, stb, stb / ours);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    make_pictures();
    for (size_t i = 0; i < g_pictures.size(); ++i) {
        std::string name = g_pictures[i].name;
        // Medians of five runs: the figures are compared with each other, and
        // a busy machine spoils single runs.
        benchmark::RegisterBenchmark((name + "/decode_lzw").c_str(), bench_ours, i)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((name + "/giflib").c_str(), bench_giflib, i)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((name + "/stb_image").c_str(), bench_stb, i)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter);
    benchmark::Shutdown();
    return 0;
}
