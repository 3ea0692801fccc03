// Tests of the graphics presenter through the terminal writer: every kind of
// output on terminals from 1 x 1 cells to huge ones, with cell sizes from
// 1 x 1 pixels up and the replies of hostile terminals.  Each frame must
// end, be written whole, keep its cursor moves on the terminal and its
// images within their caps; sixels fall back to symbols where no sixel
// image fits, and keep under the terminal's largest graphic.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "graphics_test_util.h"
#include "screen/present/monitor_area.h"
#include "screen/terminal/terminal_abilities.h"

namespace {

const char* kind_name(graphics_kind kind)
{
    switch (kind) {
    case GRAPHICS_SYMBOLS:
        return "symbols";
    case GRAPHICS_SIXELS:
        return "sixels";
    case GRAPHICS_KITTY:
        return "kitty";
    case GRAPHICS_ITERM2:
        return "iTerm2";
    }
    return "?";
}

// Abilities of a terminal of kind that sent replies (its cell size is read
// from a CSI 6 ; h ; w t among them, as from a real terminal's) and told
// its largest sixel image max_width x max_height (0: not told).
graphics_abilities abilities_of(graphics_kind kind, const std::string& replies, int max_width = 0, int max_height = 0)
{
    graphics_abilities a = {kind, 24, 0, 0, max_width, max_height};
    parse_cell_size(replies, &a.cell_width, &a.cell_height);
    return a;
}

// Cell sizes as a terminal replies them, from none and 1 x 1 pixels to
// 64 x 128, and replies no real terminal gives.
const char* const CELL_REPLIES[] = {
    "",
    "\x1b[6;1;1t",
    "\x1b[6;2;1t",
    "\x1b[6;13;6t",
    "\x1b[6;20;10t",
    "\x1b[6;128;64t",
    "\x1b[6;3000;3000t",
    "\x1b[6;2147483647;2147483647t",
    "\x1b[6;1;2147483647t",
};

const int SIZES[] = {1, 2, 3, 13, 133};

class PresenterEveryKind : public testing::TestWithParam<graphics_kind> {};

TEST_P(PresenterEveryKind, EverySizeAndCellSizeDrawsOneFrameWithinItsCaps)
{
    graphics_kind kind = GetParam();
    for (int rows : SIZES) {
        for (int columns : SIZES) {
            for (const char* reply : CELL_REPLIES) {
                graphics_abilities a = abilities_of(kind, reply);
                SCOPED_TRACE(testing::Message() << kind_name(kind) << " " << columns << "x" << rows << " cells, reply "
                                                << (reply + (reply[0] != '\0')));
                std::string out = draw_test_frame(a, rows, columns, 19, nullptr);
                EXPECT_EQ(check_test_frame(out, a, rows, columns, 19), "");
                if (HasFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PresenterEveryKind,
                         testing::Values(GRAPHICS_SYMBOLS, GRAPHICS_SIXELS, GRAPHICS_KITTY, GRAPHICS_ITERM2),
                         [](const testing::TestParamInfo<graphics_kind>& info) {
                             return std::string(kind_name(info.param) + (info.param == GRAPHICS_ITERM2 ? 1 : 0));
                         });

// The windows and replies that once broke the presenter: huge windows, huge
// cells (the buffers were sized from them in int arithmetic, unbounded), and
// sixel areas too small for one band of sixels, where libchafa divides by
// zero.
TEST(PresenterHostile, HugeWindowsAndCellsAreBoundedAndTinySixelAreasShowSymbols)
{
    struct {
        const char* name;
        graphics_kind kind;
        int rows, columns;
        const char* reply;
        bool sixel_expected; // sixels: whether a sixel image fits
    } const cases[] = {
        {"32767 x 32767 cells", GRAPHICS_SYMBOLS, 32767, 32767, "", false},
        {"32767 x 32767 cells", GRAPHICS_SIXELS, 32767, 32767, "", true},
        {"32767 x 32767 cells", GRAPHICS_KITTY, 32767, 32767, "", false},
        {"65535 x 65535 cells", GRAPHICS_SYMBOLS, 65535, 65535, "", false},
        {"65535 x 65535 cells", GRAPHICS_SIXELS, 65535, 65535, "\x1b[6;1;1t", true},
        {"65535 x 65535 cells", GRAPHICS_ITERM2, 65535, 65535, "", false},
        {"2 x 3 cells of 32767 x 21845 pixels", GRAPHICS_SIXELS, 2, 3, "\x1b[6;32767;21845t", true},
        {"cells of 3000 x 3000 pixels", GRAPHICS_SIXELS, 25, 80, "\x1b[6;3000;3000t", true},
        {"cells of 2147483647 pixels", GRAPHICS_SIXELS, 25, 80, "\x1b[6;2147483647;2147483647t", true},
        {"cells of 2147483647 pixels, huge window",
         GRAPHICS_SIXELS,
         65535,
         65535,
         "\x1b[6;2147483647;2147483647t",
         true},
        {"5 x 5 cells, 5 x 5 pixels in all", GRAPHICS_SIXELS, 5, 5, "\x1b[6;1;1t", false},
        {"3 x 80 cells of 1 x 2 pixels", GRAPHICS_SIXELS, 3, 80, "\x1b[6;2;1t", false},
        {"cells of 1 x 1 in a small window", GRAPHICS_SIXELS, 6, 12, "\x1b[6;1;1t", false},
        {"cells of 1 x 1 in a window of one band", GRAPHICS_SIXELS, 7, 12, "\x1b[6;1;1t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << kind_name(c.kind));
        graphics_abilities a = abilities_of(c.kind, c.reply);
        std::string out = draw_test_frame(a, c.rows, c.columns, 19, nullptr);
        EXPECT_EQ(check_test_frame(out, a, c.rows, c.columns, 19), "");
        if (c.kind == GRAPHICS_SIXELS) {
            EXPECT_EQ(read_frame_facts(out).sixels, c.sixel_expected ? 1 : 0);
        }
    }
}

// The terminal's largest graphic (xterm: 1000 x 1000 unless set, and told
// when asked): a sixel image larger is not drawn at all, so the image is
// capped at it, 4:3 and centred in the picture's area; an image that fits,
// or a terminal that tells no limit (mlterm), has it as large as the area.
TEST(PresenterSixelCap, TheImageKeepsUnderTheLargestGraphicFourByThreeAndCentred)
{
    struct {
        const char* name;
        int rows, columns, max_width, max_height;
        int width, height; // the image wanted, in pixels
    } const cases[] = {
        // xterm -ti vt340 at 170 x 60 cells of 6 x 13: the area is 1020 x 767.
        {"nothing told: the area", 60, 170, 0, 0, 1020, 762},
        {"told xterm's 1000 x 1000", 60, 170, 1000, 1000, 1000, 750},
        {"told a limit smaller than the window", 60, 170, 800, 800, 800, 600},
        {"told a wide, low limit", 60, 170, 1200, 450, 600, 450},
        {"told a limit larger than the window", 60, 170, 4000, 4000, 1020, 762},
        {"told more than any screen", 60, 170, INT_MAX, INT_MAX, 1020, 762},
        {"an image under the limit is the area", 60, 166, 0, 0, 996, 738},
        {"told a limit too small for one band", 60, 170, 4, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graphics_abilities a = abilities_of(GRAPHICS_SIXELS, "\x1b[6;13;6t", c.max_width, c.max_height);
        std::string out = draw_test_frame(a, c.rows, c.columns, 19, nullptr);
        EXPECT_EQ(check_test_frame(out, a, c.rows, c.columns, 19), "");
        frame_facts f = read_frame_facts(out);
        if (c.width == 0) {
            EXPECT_EQ(f.sixels, 0) << "symbols instead";
            continue;
        }
        ASSERT_EQ(f.sixels, 1);
        EXPECT_EQ(f.sixel_width, c.width);
        EXPECT_EQ(f.sixel_height, c.height);
        // Centred within a cell in the terminal, the bottom row kept free.
        int left = (f.last_move_column - 1) * 6, right = c.columns * 6 - left - f.sixel_width;
        int top = (f.last_move_row - 1) * 13, bottom = (c.rows - 1) * 13 - top - f.sixel_height;
        EXPECT_LE(std::abs(left - right), 2 * 6) << left << " | " << right;
        EXPECT_LE(std::abs(top - bottom), 2 * 13) << top << " | " << bottom;
        EXPECT_GE(bottom, 0);
    }
}

// kitty and iTerm2 scale the image themselves: every mode is sent at its own
// resolution, however large the terminal and its cells.
TEST(PresenterImageSize, KittyGetsEachModeAtItsOwnResolution)
{
    const int16_t modes[] = {4, 5, 6, 13, 14, 15, 16, 17, 18, 19};
    for (int16_t mode : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        graphics_abilities a = abilities_of(GRAPHICS_KITTY, "\x1b[6;128;64t");
        std::string out = draw_test_frame(a, 2000, 2000, mode, nullptr);
        EXPECT_EQ(check_test_frame(out, a, 2000, 2000, mode), "");
    }
}

// iTerm2 images are the mode's framebuffer as an indexed PNG (which every
// reader of the protocol decodes; xterm.js reads no TIFF), at the mode's own
// resolution and in its colours, small: a 320 x 200 picture's TIFF was
// 256 KB.
TEST(PresenterIterm2, EachModeIsSentAsAnIndexedPngOfItsFramebuffer)
{
    const int16_t modes[] = {4, 5, 6, 13, 14, 15, 16, 17, 18, 19};
    for (int16_t mode : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        graphics_abilities a = abilities_of(GRAPHICS_ITERM2, "\x1b[6;20;10t");
        std::string out = draw_test_frame(a, 25, 80, mode, nullptr);
        EXPECT_EQ(check_test_frame(out, a, 25, 80, mode), "");
        std::string file = find_iterm2_file(out);
        EXPECT_EQ(file.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "not a PNG file";
        EXPECT_NE(out.find(";size=" + std::to_string(file.size()) + ":"), std::string::npos);
        test_png png = read_test_png(file);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);

        // The framebuffer and palette that draw_test_frame drew.
        adapter_model& m = graphics_test_model();
        enter_graphics_mode(&m, *find_graphics_mode(mode));
        ASSERT_EQ(png.width, m.width);
        ASSERT_EQ(png.height, m.height);
        ASSERT_EQ(png.colors.size(), static_cast<size_t>(m.colors));
        int wrong = 0;
        for (int y = 0; y < m.height; y++)
            for (int x = 0; x < m.width; x++)
                wrong += png.indices[static_cast<size_t>(y) * m.width + x] != ((x / 16 + y / 16 * 3) & (m.colors - 1));
        EXPECT_EQ(wrong, 0) << "pixels that differ";
        for (int i = 0; i < m.colors; i++)
            EXPECT_EQ(png.colors[static_cast<size_t>(i)].green, ((m.palette[i] >> 8) & 0x3F) * 255 / 63) << i;
        leave_graphics_mode(&m);
        EXPECT_LT(file.size(), 16u * 1024) << "a few KB";
    }
}

} // namespace
