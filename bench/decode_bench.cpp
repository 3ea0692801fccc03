// Decoding speed: decode_lzw against giflib's DGifGetLine and stb_image's GIF
// loader, on pictures made in memory at start with giflib's encoder.  Each
// decoder puts every row into a frame of the picture's size.  The table at
// the end gives nanoseconds per pixel and each peer's time over ours.
//
// stb_image decodes the whole file to RGBA (a palette look-up and four bytes
// per pixel), so its figure includes work the others do not do; libnsgif,
// where the bench is built with it (ZOREK_NSGIF_SOURCE), does the same into
// a frame made once.  Wuffs, where the bench is built with it
// (ZOREK_WUFFS_SOURCE), decodes the whole file into palette indexes, one
// byte a pixel, as ours and giflib's do.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "gif_test_util.h"
#include "picture/lzw.h"

#ifdef ZOREK_WITH_WUFFS
#include "wuffs_peer.h"
#endif
#ifdef ZOREK_WITH_NSGIF
#include "nsgif_peer.h"
#endif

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

// A screen capture of a desktop program, as it is saved to GIF: a title
// bar, a menu bar, a file panel, an editor with coloured lines of text, a
// scroll bar and a status bar, in 11 flat colours of a 16-colour table.  The
// text is set in an 8 x 16 cell font whose glyphs are one-pixel strokes, so
// the picture is long runs of a panel's colour broken by glyph-like shapes.
void fill_screen(gif_picture* p, uint32_t seed)
{
    enum {
        SCREEN_DESK,    // editor background
        SCREEN_PANEL,   // file panel and menu bar
        SCREEN_TITLE,   // title bar
        SCREEN_WHITE,   // title text, light text on the editor
        SCREEN_BLACK,   // text on the panels
        SCREEN_KEYWORD, // editor text colours
        SCREEN_STRING,
        SCREEN_COMMENT,
        SCREEN_NUMBER,
        SCREEN_SELECTION, // the panel's selected line
        SCREEN_BORDER,    // panel borders and the scroll bar
    };
    p->palette = {{30, 30, 30},
                  {200, 200, 200},
                  {43, 87, 154},
                  {230, 230, 230},
                  {0, 0, 0},
                  {86, 156, 214},
                  {206, 145, 120},
                  {106, 153, 85},
                  {181, 206, 168},
                  {0, 120, 215},
                  {128, 128, 128}};
    std::mt19937 random(seed);
    const int width = p->width, height = p->height;
    p->pixels.assign(static_cast<size_t>(width) * height, SCREEN_DESK);
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t color) {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                p->pixels[static_cast<size_t>(y) * width + x] = color;
            }
        }
    };
    // 95 glyphs of 8 x 16 from a few strokes each: stems, bars, a bowl, an
    // ascender or a descender, as letters are built.
    uint8_t glyphs[95][16] = {}; // a row's bits, bit 7 - x for column x
    for (auto& glyph : glyphs) {
        int strokes = 2 + static_cast<int>(random() % 3);
        for (int s = 0; s < strokes; ++s) {
            switch (random() % 7) {
            case 0: // left stem, maybe an ascender
                for (int y = random() % 2 ? 2 : 5; y <= 12; ++y) {
                    glyph[y] |= 0x40;
                }
                break;
            case 1: { // right stem, maybe a descender
                int bottom = random() % 2 ? 15 : 12;
                for (int y = 5; y <= bottom; ++y) {
                    glyph[y] |= 0x04;
                }
                break;
            }
            case 2: // middle stem
                for (int y = 5; y <= 12; ++y) {
                    glyph[y] |= 0x10;
                }
                break;
            case 3: { // a bar at the top, the middle or the base line
                static const int SCREEN_BARS[3] = {5, 8, 12};
                glyph[SCREEN_BARS[random() % 3]] |= 0x7C;
                break;
            }
            case 4: // a bowl
                glyph[5] |= 0x38;
                glyph[12] |= 0x38;
                for (int y = 6; y <= 11; ++y) {
                    glyph[y] |= 0x44;
                }
                break;
            case 5: // a diagonal
                for (int y = 5; y <= 12; ++y) {
                    glyph[y] |= static_cast<uint8_t>(0x40 >> ((y - 5) * 5 / 7));
                }
                break;
            default: // a dot
                glyph[3] |= 0x10;
                break;
            }
        }
    }
    // Text from x, y on a background: words of 2..9 glyphs, in color.
    auto text = [&](int x, int y, int length, uint8_t color) {
        int in_word = 0, word = 2 + static_cast<int>(random() % 8);
        for (int i = 0; i < length && x + 8 <= width; ++i, x += 8) {
            if (in_word++ == word) {
                in_word = 0;
                word = 2 + static_cast<int>(random() % 8);
                continue; // a space
            }
            const uint8_t* glyph = glyphs[random() % 95];
            for (int gy = 0; gy < 16 && y + gy < height; ++gy) {
                for (int gx = 0; gx < 8; ++gx) {
                    if (glyph[gy] & (0x80 >> gx)) {
                        p->pixels[static_cast<size_t>(y + gy) * width + x + gx] = color;
                    }
                }
            }
        }
    };
    const int panel_right = 200, status_top = height - 22;
    fill(0, 0, width, 24, SCREEN_TITLE);
    text(8, 4, 40, SCREEN_WHITE);
    fill(width - 66, 4, width - 6, 20, SCREEN_PANEL); // window buttons
    fill(0, 24, width, 44, SCREEN_PANEL);
    for (int x = 8; x < 400; x += 64) {
        text(x, 26, 5, SCREEN_BLACK);
    }
    fill(0, 44, width, 45, SCREEN_BORDER);
    // The file panel: a list of names, one line selected.
    fill(0, 45, panel_right, status_top, SCREEN_PANEL);
    fill(panel_right, 45, panel_right + 1, status_top, SCREEN_BORDER);
    for (int y = 50, line = 0; y + 16 < status_top; y += 18, ++line) {
        if (line == 7) {
            fill(0, y - 1, panel_right, y + 17, SCREEN_SELECTION);
        }
        int indent = 8 + 16 * static_cast<int>(random() % 3);
        text(indent, y, 4 + static_cast<int>(random() % 14), line == 7 ? SCREEN_WHITE : SCREEN_BLACK);
    }
    // The editor: indented lines of text in a few colours, some blank.
    for (int y = 48; y + 16 < status_top; y += 17) {
        if (random() % 6 == 0) {
            continue;
        }
        int x = panel_right + 8 + 32 * static_cast<int>(random() % 4);
        int words = 1 + static_cast<int>(random() % 5);
        for (int w = 0; w < words && x < width - 24; ++w) {
            static const uint8_t SCREEN_TEXT_COLORS[5] = {
                SCREEN_WHITE, SCREEN_KEYWORD, SCREEN_STRING, SCREEN_COMMENT, SCREEN_NUMBER};
            int length = 3 + static_cast<int>(random() % 12);
            text(x, y, length, SCREEN_TEXT_COLORS[random() % 5]);
            x += 8 * (length + 1);
        }
    }
    // The scroll bar and the status bar.
    fill(width - 14, 45, width, status_top, SCREEN_BORDER);
    fill(width - 12, 120, width - 2, 260, SCREEN_PANEL);
    fill(0, status_top, width, height, SCREEN_TITLE);
    text(8, status_top + 3, 60, SCREEN_WHITE);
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
    add_picture("text screen 1024x768", 1024, 768, 4, false, [](gif_picture* p) { fill_screen(p, 4); });
    add_picture("photo 320x200", 320, 200, 8, false, [](gif_picture* p) { fill_photo(p, 5); });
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

#if defined(ZOREK_WITH_WUFFS) || defined(ZOREK_WITH_NSGIF)
// An optional peer, built from the sources given to make bench: decode
// (the whole picture into frame_size bytes; 0 on success) each iteration.
void bench_peer(benchmark::State& state,
                size_t index,
                int (*decode)(const uint8_t*, size_t, uint8_t*, size_t),
                size_t frame_size,
                const char* failure)
{
    const bench_picture& b = g_pictures[index];
    std::vector<uint8_t> frame(frame_size);
    for (auto _ : state) {
        if (decode(b.gif.data(), b.gif.size(), frame.data(), frame.size()) != 0) {
            state.SkipWithError(failure);
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    set_pixel_counters(state, b.picture);
}

// The pixels of picture index.
size_t count_pixels(size_t index)
{
    return static_cast<size_t>(g_pictures[index].picture.width) * g_pictures[index].picture.height;
}
#endif

#ifdef ZOREK_WITH_WUFFS
// Wuffs writes the palette, then one index a pixel.
void bench_wuffs(benchmark::State& state, size_t index)
{
    bench_peer(state, index, wuffs_peer_decode, WUFFS_PEER_PALETTE_SIZE + count_pixels(index), "Wuffs failed");
}
#endif

#ifdef ZOREK_WITH_NSGIF
// libnsgif writes four bytes a pixel.
void bench_nsgif(benchmark::State& state, size_t index)
{
    bench_peer(state, index, nsgif_peer_decode, 4 * count_pixels(index), "libnsgif failed");
}
#endif

// The console output, and each run's ns per pixel kept for the table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_pixel;         // median of the repetitions
    std::map<std::string, double> fastest_ns_per_pixel; // the fastest repetition

    // A reporter of our own does not read --benchmark_color: colours only on
    // a terminal, none in the logs.
    table_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto counter = run.counters.find("time_per_pixel");
            if (!run.error_occurred && counter != run.counters.end() &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                ns_per_pixel[run.run_name.function_name] = counter->second.value * 1e9;
            }
            if (!run.error_occurred && counter != run.counters.end() && run.aggregate_name == "min") {
                fastest_ns_per_pixel[run.run_name.function_name] = counter->second.value * 1e9;
            }
        }
    }
};

struct bench_decoder {
    const char* name; // after the picture's name in the benchmark's name
    void (*run)(benchmark::State&, size_t);
};

// Ours first: the table gives each other decoder's time over ours.
const bench_decoder DECODERS[] = {
    {"decode_lzw", bench_ours},
    {"giflib", bench_giflib},
    {"stb_image", bench_stb},
#ifdef ZOREK_WITH_WUFFS
    {"wuffs", bench_wuffs},
#endif
#ifdef ZOREK_WITH_NSGIF
    {"libnsgif", bench_nsgif},
#endif
};

// The table of ns per pixel, each peer's time over ours beside it, of the
// decoders that ran (a --benchmark_filter may leave some out).  Then, for
// bench/run-bench.sh, a line "FIGURES|decode|picture|name=ns/fastest|..." a
// picture: each decoder's median ns per pixel and its fastest repetition's.
// Nothing when nothing ran (--benchmark_list_tests).
void print_table(const table_reporter& reporter)
{
    auto find = [&](const bench_picture& b, const bench_decoder& d) {
        auto at = reporter.ns_per_pixel.find(std::string(b.name) + "/" + d.name);
        return at == reporter.ns_per_pixel.end() ? 0.0 : at->second;
    };
    auto fastest = [&](const bench_picture& b, const bench_decoder& d) {
        auto at = reporter.fastest_ns_per_pixel.find(std::string(b.name) + "/" + d.name);
        return at == reporter.fastest_ns_per_pixel.end() ? find(b, d) : at->second;
    };
    std::vector<const bench_decoder*> ran;
    for (const bench_decoder& d : DECODERS) {
        for (const bench_picture& b : g_pictures) {
            if (find(b, d) > 0) {
                ran.push_back(&d);
                break;
            }
        }
    }
    if (ran.empty()) {
        return;
    }
    printf("\n%-22s", "picture");
    for (const bench_decoder* d : ran) {
        printf(" %16s", (std::string(d->name) + " ns/px").c_str());
        if (d != &DECODERS[0]) {
            printf(" %14s", (std::string(d->name) + "/ours").c_str());
        }
    }
    printf("\n");
    auto measured = [&](const bench_picture& b) {
        for (const bench_decoder* d : ran) {
            if (find(b, *d) > 0) {
                return true;
            }
        }
        return false;
    };
    for (const bench_picture& b : g_pictures) {
        if (!measured(b)) {
            continue;
        }
        double ours = find(b, DECODERS[0]);
        printf("%-22s", b.name);
        for (const bench_decoder* d : ran) {
            double ns = find(b, *d);
            printf(" %16.3f", ns);
            if (d != &DECODERS[0]) {
                printf(" %13.2fx", ours > 0 ? ns / ours : 0.0);
            }
        }
        printf("\n");
    }
    printf("\n");
    for (const bench_picture& b : g_pictures) {
        if (!measured(b)) {
            continue;
        }
        printf("FIGURES|decode|%s", b.name);
        for (const bench_decoder* d : ran) {
            if (find(b, *d) > 0) {
                printf("|%s=%.4f/%.4f", d->name, find(b, *d), fastest(b, *d));
            }
        }
        printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the decoders run in random order, so that a
    // busy spell of the machine falls on all of them alike; the flag may be
    // given again to turn it off.
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    make_pictures();
    for (size_t i = 0; i < g_pictures.size(); ++i) {
        std::string name = g_pictures[i].name;
        // Medians of three short runs, and bench/run-bench.sh takes the
        // median of its rounds of this program: the figures are compared with
        // each other, and a busy machine spoils single runs; the machine
        // also switches between two speeds for seconds at a time (the photo's
        // decode took 1.9 and 3.3 ns/pixel by turns in one process), which
        // the decoders' repetitions in random order share alike.
        for (const bench_decoder& decoder : DECODERS) {
            benchmark::RegisterBenchmark((name + "/" + decoder.name).c_str(), decoder.run, i)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(3)
                ->MinTime(0.1)
                ->ComputeStatistics("min",
                                    [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ReportAggregatesOnly(true);
        }
    }
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter);
    benchmark::Shutdown();
    return 0;
}
