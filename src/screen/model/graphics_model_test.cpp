// Tests of the graphics modes of the adapter model: sizes, default palettes,
// the palette load, the drawing colour and the pixels, through the services
// and, for the rows changed since they were shown, on a model of the test's
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "screen/model/graphics_model.h"
#include "screen/screen.h"

namespace {

// 6-bit red, green and blue as one palette_entry.
constexpr palette_entry rgb(uint32_t red, uint32_t green, uint32_t blue)
{
    return red | (green << 8) | (blue << 16);
}

// Start each test on the model in text mode.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override { start_screen_model(25, 80); }
    void TearDown() override { set_video_mode(DEFAULT_MODE); }
};

// A model of the test's own, too large for the stack.
adapter_model g_model;

// Count the pixels of the current mode that are not colour 0.
long count_lit_pixels()
{
    video_config config;
    get_video_config(&config);
    long lit = 0;
    for (int16_t y = 0; y < config.num_y_pixels; y++) {
        for (int16_t x = 0; x < config.num_x_pixels; x++) {
            lit += read_pixel(x, y) != 0;
        }
    }
    return lit;
}

struct mode_row {
    int16_t mode;
    int16_t width;
    int16_t height;
    int16_t colors;
    int16_t bits_per_pixel;
    palette_entry entry_1;    // default palette entry 1
    palette_entry entry_last; // default entry colors - 1
};

const mode_row MODE_ROWS[] = {
    {4, 320, 200, 4, 2, rgb(0x15, 0x3F, 0x3F), rgb(0x3F, 0x3F, 0x3F)},
    {5, 320, 200, 4, 2, rgb(0x15, 0x3F, 0x3F), rgb(0x3F, 0x3F, 0x3F)},
    {6, 640, 200, 2, 1, rgb(0x3F, 0x3F, 0x3F), rgb(0x3F, 0x3F, 0x3F)},
    {13, 320, 200, 16, 4, rgb(0, 0, 0x2A), rgb(0x3F, 0x3F, 0x3F)},
    {14, 640, 200, 16, 4, rgb(0, 0, 0x2A), rgb(0x3F, 0x3F, 0x3F)},
    {15, 640, 350, 2, 1, rgb(0x2A, 0x2A, 0x2A), rgb(0x2A, 0x2A, 0x2A)},
    {16, 640, 350, 16, 4, rgb(0, 0, 0x2A), rgb(0x3F, 0x3F, 0x3F)},
    {17, 640, 480, 2, 1, rgb(0x3F, 0x3F, 0x3F), rgb(0x3F, 0x3F, 0x3F)},
    {18, 640, 480, 16, 4, rgb(0, 0, 0x2A), rgb(0x3F, 0x3F, 0x3F)},
    {19, 320, 200, 256, 8, rgb(0, 0, 0x2A), rgb(0, 0, 0)},
};

TEST_F(GraphicsTest, EachModeHasItsSizeColoursAndDefaults)
{
    for (const mode_row& row : MODE_ROWS) {
        SCOPED_TRACE(row.mode);
        ASSERT_NE(set_video_mode(row.mode), 0);
        EXPECT_EQ(get_video_mode(), row.mode);

        video_config config;
        get_video_config(&config);
        EXPECT_EQ(config.num_x_pixels, row.width);
        EXPECT_EQ(config.num_y_pixels, row.height);
        EXPECT_EQ(config.num_colors, row.colors);
        EXPECT_EQ(config.bits_per_pixel, row.bits_per_pixel);
        EXPECT_EQ(config.mode, row.mode);
        EXPECT_EQ(config.adapter, VIDEO_ADAPTER_VGA);

        EXPECT_EQ(read_palette(0), rgb(0, 0, 0));
        EXPECT_EQ(read_palette(1), row.entry_1);
        EXPECT_EQ(read_palette(static_cast<int16_t>(row.colors - 1)), row.entry_last);
        EXPECT_EQ(count_lit_pixels(), 0);
        enter_graphics_mode(&g_model, *find_graphics_mode(row.mode));
        EXPECT_EQ(g_model.dirty_top, 0);
        EXPECT_EQ(g_model.dirty_bottom, row.height - 1);

        // The mode starts drawing in its highest colour.
        set_pixel(1, 1);
        EXPECT_EQ(read_pixel(1, 1), row.colors - 1);

        // Clearing blanks the framebuffer in colour 0.
        clear_screen(0);
        EXPECT_EQ(read_pixel(1, 1), 0);
    }
}

TEST_F(GraphicsTest, TextModeAndUnknownModesAreRefused)
{
    const int16_t unknown[] = {-2, 0, 1, 2, 3, 7, 8, 12, 20, 0x13 * 16};
    for (int16_t mode : unknown) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(set_video_mode(mode), 0);
        EXPECT_EQ(get_video_mode(), DEFAULT_MODE);
    }
}

TEST_F(GraphicsTest, NoGraphicsWithoutAScreen)
{
    // Outside the model, a graphics mode needs a terminal to show it: a
    // process in a session of its own has none.
    EXPECT_EXIT(
        {
            setsid();
            start_screen(screen_setup{SCREEN_ON_TERMINAL, KEYS_FROM_STANDARD_INPUT, 0, 0, 0, -1, nullptr});
            bool refused = set_video_mode(13) == 0 && get_video_mode() == DEFAULT_MODE;
            stop_screen();
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "");
}

TEST_F(GraphicsTest, Mode19HasTheVgaDefaultPalette)
{
    ASSERT_NE(set_video_mode(19), 0);
    struct {
        int16_t index;
        palette_entry entry;
        // clang-format off
    } const rows[] = {
        {6, rgb(0x2A, 0x15, 0x00)},   // brown
        {8, rgb(0x15, 0x15, 0x15)},   // dark grey
        {16, rgb(0, 0, 0)},           // grey ramp start
        {23, rgb(0x18, 0x18, 0x18)},
        {31, rgb(0x3F, 0x3F, 0x3F)},  // grey ramp end
        {32, rgb(0x00, 0x00, 0x3F)},  // blue, high intensity and saturation
        {36, rgb(0x3F, 0x00, 0x3F)},  // magenta
        {40, rgb(0x3F, 0x00, 0x00)},  // red
        {44, rgb(0x3F, 0x3F, 0x00)},  // yellow
        {48, rgb(0x00, 0x3F, 0x00)},  // green
        {52, rgb(0x00, 0x3F, 0x3F)},  // cyan
        {55, rgb(0x00, 0x10, 0x3F)},
        {57, rgb(0x27, 0x1F, 0x3F)},  // medium saturation
        {81, rgb(0x31, 0x2D, 0x3F)},  // low saturation
        {105, rgb(0x07, 0x00, 0x1C)}, // medium intensity
        {129, rgb(0x11, 0x0E, 0x1C)},
        {153, rgb(0x16, 0x14, 0x1C)},
        {177, rgb(0x04, 0x00, 0x10)}, // low intensity
        {201, rgb(0x0A, 0x08, 0x10)},
        {247, rgb(0x0B, 0x0C, 0x10)}, // last of the hue blocks
        {248, rgb(0, 0, 0)},
        {255, rgb(0, 0, 0)},
    };
    // clang-format on
    for (const auto& row : rows) {
        EXPECT_EQ(read_palette(row.index), row.entry) << "entry " << row.index;
    }
}

TEST_F(GraphicsTest, PaletteLoadTakesOneValidEntryPerColour)
{
    ASSERT_NE(set_video_mode(13), 0);
    palette_entry entries[256] = {};
    for (int i = 0; i < 16; i++) {
        entries[i] = rgb(static_cast<uint32_t>(i), static_cast<uint32_t>(63 - i), static_cast<uint32_t>(i * 4));
    }
    entries[3] = PALETTE_KEEP;
    entries[16] = 0xFFFFFF; // beyond the mode's colours: never looked at

    EXPECT_NE(remap_all_palette(entries), 0);
    EXPECT_EQ(read_palette(0), rgb(0, 63, 0));
    EXPECT_EQ(read_palette(15), rgb(15, 48, 60));
    EXPECT_EQ(read_palette(3), rgb(0, 0x2A, 0x2A)); // kept: the default cyan
    EXPECT_EQ(read_palette(16), static_cast<palette_entry>(0));

    // A load changes every row's colours.
    enter_graphics_mode(&g_model, *find_graphics_mode(13));
    g_model.dirty_top = 1;
    g_model.dirty_bottom = 0;
    EXPECT_NE(load_palette(&g_model, entries), 0);
    EXPECT_EQ(g_model.dirty_top, 0);
    EXPECT_EQ(g_model.dirty_bottom, 199);
}

TEST_F(GraphicsTest, OneBadEntryRefusesTheWholeLoad)
{
    const palette_entry bad[] = {
        rgb(64, 0, 0),
        rgb(0, 64, 0),
        rgb(0, 0, 64),
        0x01000000u,
        0x80000000u,
        0xFEFFFFFFu,
    };
    for (palette_entry entry : bad) {
        SCOPED_TRACE(entry);
        ASSERT_NE(set_video_mode(13), 0);
        palette_entry entries[16];
        for (palette_entry& e : entries) {
            e = rgb(1, 2, 3);
        }
        entries[15] = entry;
        EXPECT_EQ(remap_all_palette(entries), 0);
        EXPECT_EQ(read_palette(0), rgb(0, 0, 0));
        EXPECT_EQ(read_palette(1), rgb(0, 0, 0x2A));
    }
}

TEST_F(GraphicsTest, MonochromeAndTextModesTakeNoPalette)
{
    palette_entry entries[256] = {};
    EXPECT_EQ(remap_all_palette(entries), 0); // text mode

    ASSERT_NE(set_video_mode(15), 0);
    EXPECT_EQ(remap_all_palette(entries), 0);
    EXPECT_EQ(read_palette(1), rgb(0x2A, 0x2A, 0x2A)); // still lit
}

TEST_F(GraphicsTest, ColourOutsideTheModeGivesTheHighest)
{
    struct {
        int16_t mode;
        int16_t color;
        uint8_t drawn;
    } const rows[] = {
        {13, 0, 0},
        {13, 15, 15},
        {13, 16, 15},
        {13, -1, 15},
        {13, 300, 15},
        {4, 3, 3},
        {4, 4, 3},
        {15, 1, 1},
        {15, 2, 1},
        {19, 255, 255},
        {19, 256, 255},
        {19, -32768, 255},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << row.mode << " colour " << row.color);
        ASSERT_NE(set_video_mode(row.mode), 0);
        set_color(row.color);
        set_pixel(5, 6);
        EXPECT_EQ(read_pixel(5, 6), row.drawn);
    }
}

TEST_F(GraphicsTest, PixelsOffTheScreenAreNotDrawn)
{
    ASSERT_NE(set_video_mode(13), 0);
    set_color(9);
    const int16_t off[][2] = {
        {-1, 0},
        {0, -1},
        {320, 0},
        {0, 200},
        {-32768, -32768},
        {32767, 5},
        {5, 32767},
        {-1, 199},
    };
    for (const auto& xy : off) {
        set_pixel(xy[0], xy[1]);
    }
    EXPECT_EQ(count_lit_pixels(), 0);

    // The corners are on the screen, and each pixel widens the changed rows.
    set_pixel(0, 0);
    set_pixel(319, 199);
    set_pixel(7, 50);
    EXPECT_EQ(read_pixel(0, 0), 9);
    EXPECT_EQ(read_pixel(319, 199), 9);
    EXPECT_EQ(count_lit_pixels(), 3);

    enter_graphics_mode(&g_model, *find_graphics_mode(13));
    mark_graphics_shown(&g_model);
    EXPECT_FALSE(has_graphics_changes(g_model));
    for (const auto& xy : off) {
        plot_pixel(&g_model, xy[0], xy[1]);
    }
    EXPECT_FALSE(has_graphics_changes(g_model)) << "off the screen nothing changes";
    plot_pixel(&g_model, 0, 0);
    plot_pixel(&g_model, 319, 199);
    plot_pixel(&g_model, 7, 50);
    EXPECT_EQ(g_model.dirty_top, 0);
    EXPECT_EQ(g_model.dirty_bottom, 199);

    mark_graphics_shown(&g_model);
    plot_pixel(&g_model, 3, 120);
    EXPECT_EQ(g_model.dirty_top, 120);
    EXPECT_EQ(g_model.dirty_bottom, 120);
}

// Two models of the test's own: one drawn a row at a time, one a pixel at a
// time, which must come out the same.
adapter_model g_by_row;
adapter_model g_by_pixel;

// Everything a drawing can change: the pixels, the drawing colour, the rows
// marked changed.
void expect_same_drawing(const adapter_model& a, const adapter_model& b)
{
    size_t count = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
    EXPECT_TRUE(std::equal(a.pixels, a.pixels + count, b.pixels)) << "the pixels differ";
    EXPECT_EQ(a.draw_color, b.draw_color) << "the drawing colour";
    EXPECT_EQ(a.dirty_top, b.dirty_top) << "the first changed row";
    EXPECT_EQ(a.dirty_bottom, b.dirty_bottom) << "the last changed row";
}

// A row's colours: from first up by step, wrapping at 256, so that some lie
// above a mode's highest index.
std::vector<uint8_t> make_colors(int count, int first, int step)
{
    std::vector<uint8_t> colors(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        colors[static_cast<size_t>(i)] = static_cast<uint8_t>(first + step * i);
    return colors;
}

TEST_F(GraphicsTest, ARowAtATimeIsEachPixelsColourThenThePixel)
{
    struct {
        const char* name;
        int16_t mode;
        int16_t x; // first x of the run; for the placed pixels, added to 2 * i
        int16_t y;
        int16_t count;
        int first_color;
        int color_step;
    } const CASES[] = {
        {"a full row in mode 19", 19, 0, 7, 320, 0, 1},
        {"a row in the middle", 19, 100, 199, 50, 17, 3},
        {"past the right edge", 19, 300, 0, 40, 250, 1},
        {"from left of the screen", 19, -10, 3, 30, 9, 7},
        {"wholly off to the left", 19, -100, 3, 30, 9, 7},
        {"wholly off to the right", 19, 320, 3, 5, 1, 1},
        {"a row below the screen", 19, 0, 200, 10, 5, 1},
        {"a row above the screen", 19, 0, -1, 10, 5, 1},
        {"x near the top of 16 bits", 19, 32760, 5, 20, 5, 1},
        {"colours above the highest in mode 13", 13, 0, 10, 320, 0, 5},
        {"colours above the highest in mode 4", 4, 2, 10, 100, 1, 1},
        {"colours above the highest from left of the screen", 18, -5, 20, 40, 3, 9},
        {"monochrome mode 15", 15, 0, 349, 640, 0, 1},
        {"one pixel", 18, 639, 479, 1, 200, 0},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        const graphics_mode* mode = find_graphics_mode(c.mode);
        ASSERT_NE(mode, nullptr);
        std::vector<uint8_t> colors = make_colors(c.count, c.first_color, c.color_step);

        enter_graphics_mode(&g_by_row, *mode);
        enter_graphics_mode(&g_by_pixel, *mode);
        mark_graphics_shown(&g_by_row);
        mark_graphics_shown(&g_by_pixel);
        plot_pixel_run(&g_by_row, c.x, c.y, colors.data(), c.count);
        for (int16_t i = 0; i < c.count; i++) {
            choose_draw_color(&g_by_pixel, colors[static_cast<size_t>(i)]);
            plot_pixel(&g_by_pixel, static_cast<int16_t>(c.x + i), c.y);
        }
        expect_same_drawing(g_by_row, g_by_pixel);

        // Pixels at places of their own, two apart and two on each place.
        std::vector<int16_t> xs(static_cast<size_t>(c.count));
        for (int16_t i = 0; i < c.count; i++)
            xs[static_cast<size_t>(i)] = static_cast<int16_t>(c.x + i / 2 * 2);
        enter_graphics_mode(&g_by_row, *mode);
        enter_graphics_mode(&g_by_pixel, *mode);
        mark_graphics_shown(&g_by_row);
        mark_graphics_shown(&g_by_pixel);
        plot_pixels_at(&g_by_row, xs.data(), c.y, colors.data(), c.count);
        for (int16_t i = 0; i < c.count; i++) {
            choose_draw_color(&g_by_pixel, colors[static_cast<size_t>(i)]);
            plot_pixel(&g_by_pixel, xs[static_cast<size_t>(i)], c.y);
        }
        expect_same_drawing(g_by_row, g_by_pixel);
    }
}

TEST_F(GraphicsTest, NoPixelsInTheTextMode)
{
    ASSERT_NE(set_video_mode(13), 0);
    set_video_mode(DEFAULT_MODE);
    set_pixel(1, 1); // the framebuffer is gone: must not be touched
    EXPECT_EQ(read_pixel(1, 1), 0);
}

} // namespace
