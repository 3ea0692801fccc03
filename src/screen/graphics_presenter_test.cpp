// Tests of the graphics presenter's pure parts: the monitor's area on the
// terminal, what the terminal draws with, the palette expansion and the
// placing of chafa's output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screen/graphics_presenter_internal.h"

namespace {

// The literal ends right after the two hex digits because a hex escape takes in every hex digit
// that follows it. As a separate literal, ESC can stand before text that starts with a digit or a
// letter a to f.
#define ESC "\x1b"
#define ST ESC "\\"
// The first parameter, 62, is the terminal's class and the rest are its attributes. This reply
// lacks attribute 4, which the next one has; 4 stands for sixel graphics.
#define DA1_VT220 ESC "[?62;1;6;22c"
#define DA1_SIXEL ESC "[?62;4;6;22c"
#define KITTY_OK ESC "_Gi=31;OK" ST

// ---- fit_monitor_area --------------------------------------------------------

struct fit_row {
    int columns, rows, cell_width, cell_height;
    cell_area want; // left, top, columns, rows
};

TEST(FitMonitorArea, LargestCentredFourByThree)
{
    // Worked example: 25 rows of 20 pixels are 500 high, so 4:3 needs 666.7 pixels, or 66.7
    // columns of 10, rounded to 67. The 13 spare columns split into 6 on the left and 7 on the
    // right. With cells 8 wide the same height would need 83.3 columns, more than the 80 there
    // are, so the width decides: 640 pixels give 480 in height, or 24 rows.
    const fit_row rows[] = {
        {80, 25, 10, 20, {6, 0, 67, 25}},    // cells twice as tall as wide: 66.7 columns
        {160, 50, 10, 20, {13, 0, 133, 50}}, // 133.3
        {80, 24, 1, 2, {8, 0, 64, 24}},      // exactly 4:3, shape only
        {200, 25, 10, 20, {66, 0, 67, 25}},  // wide terminal: bars left and right
        {40, 50, 10, 20, {0, 17, 40, 15}},   // tall terminal: bars above and below
        {80, 25, 8, 20, {0, 0, 80, 24}},     // narrow cells: the width limits
        {80, 25, 9, 18, {6, 0, 67, 25}},     // real pixels, same shape as 1:2
        {100, 40, 8, 8, {23, 0, 53, 40}},    // square cells
        {1, 1, 10, 20, {0, 0, 1, 1}},        // a single cell still shows something
        {3, 1, 10, 20, {0, 0, 3, 1}},        // 2.7 columns round up to 3
    };
    for (const fit_row& r : rows) {
        cell_area got = fit_monitor_area(r.columns, r.rows, r.cell_width, r.cell_height);
        // The trace adds the row's input to each failure reported until the end of this loop pass,
        // since the expectations below show only the results.
        SCOPED_TRACE(::testing::Message()
                     << r.columns << "x" << r.rows << " cells " << r.cell_width << "x" << r.cell_height);
        EXPECT_EQ(got.left, r.want.left);
        EXPECT_EQ(got.top, r.want.top);
        EXPECT_EQ(got.columns, r.want.columns);
        EXPECT_EQ(got.rows, r.want.rows);
    }
}

// Over many terminal sizes: the area fits, is centred, fills one dimension and
// is within one cell of 4:3.
TEST(FitMonitorArea, AlwaysInsideAndCloseToFourByThree)
{
    const int cells[][2] = {{10, 20}, {8, 17}, {7, 15}, {12, 12}};
    for (const auto& cell : cells) {
        // The odd steps of 7 and 5 make the sizes alternate between even and odd, so centring is
        // tried with both.
        for (int columns = 2; columns <= 300; columns += 7) {
            for (int rows = 2; rows <= 120; rows += 5) {
                cell_area a = fit_monitor_area(columns, rows, cell[0], cell[1]);
                SCOPED_TRACE(::testing::Message() << columns << "x" << rows << " cells " << cell[0] << "x" << cell[1]);
                ASSERT_GE(a.columns, 1);
                // This must come before the shape is computed, which divides by a.rows. As an
                // ASSERT it ends the test at the first bad size rather than reporting thousands of
                // them.
                ASSERT_GE(a.rows, 1);
                ASSERT_LE(a.left + a.columns, columns);
                ASSERT_LE(a.top + a.rows, rows);
                // An odd number of spare cells cannot be halved, so one side may have one more: 13
                // spare with left 6 gives 13 - 12 = 1.
                ASSERT_LE(columns - a.columns - 2 * a.left, 1); // centred
                ASSERT_LE(rows - a.rows - 2 * a.top, 1);
                ASSERT_TRUE(a.columns == columns || a.rows == rows);
                double shape = double(a.columns) * cell[0] / (double(a.rows) * cell[1]);
                // The slack is the change in shape from one column plus that from one row. For
                // 67x25 cells of 10x20 the shape is 670 / 500 = 1.34 and the slack 0.02 + 0.0536,
                // well above the 0.0067 by which it misses 4:3.
                double slack = double(cell[0]) / (a.rows * cell[1]) +
                               double(a.columns) * cell[0] / (double(a.rows) * a.rows * cell[1]);
                ASSERT_NEAR(shape, 4.0 / 3.0, slack);
            }
        }
    }
}

// ---- what the terminal draws with --------------------------------------------

struct environment_row {
    std::vector<const char*> variables;
    bool decided;
    // Compared only when decided is true; in the other rows it is a filler.
    graphics_kind kind;
};

TEST(KindFromEnvironment, NamesOnlyWhatItKnows)
{
    // A non-empty TMUX outranks both TERM and TERM_PROGRAM, and COLORTERM alone decides nothing,
    // as it tells of colours and not of images.
    const environment_row rows[] = {
        {{"TERM=xterm-kitty"}, true, GRAPHICS_KITTY},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, true, GRAPHICS_ITERM2},
        {{"TERM=xterm-256color", "LC_TERMINAL=iTerm2"}, true, GRAPHICS_ITERM2},
        {{"TERM=foot"}, true, GRAPHICS_SIXELS},
        {{"TERM=xterm-kitty", "TMUX=/tmp/tmux-0/default,1,0"}, true, GRAPHICS_SYMBOLS},
        {{"TERM=screen-256color", "TMUX=/tmp/tmux-0/default,1,0", "TERM_PROGRAM=iTerm.app"}, true, GRAPHICS_SYMBOLS},
        {{"TERM=xterm-kitty", "TMUX="}, true, GRAPHICS_KITTY}, // set but empty: not inside tmux
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, false, GRAPHICS_SYMBOLS},
        {{"TERM=xterm"}, false, GRAPHICS_SYMBOLS},
        {{}, false, GRAPHICS_SYMBOLS},
    };
    for (const environment_row& r : rows) {
        std::vector<char*> envp;
        for (const char* v : r.variables) {
            // The parameter has the char** type of main's envp, so the const must go; the strings
            // are literals, and writing to them would be undefined behaviour.
            envp.push_back(const_cast<char*>(v));
        }
        // The list ends at this null pointer, as there is no count. For the row without variables
        // it is the only element.
        envp.push_back(nullptr);
        graphics_kind kind = GRAPHICS_SYMBOLS;
        // The emptiness check comes first because indexing an empty vector is undefined.
        SCOPED_TRACE(r.variables.empty() ? "(empty)" : r.variables[0]);
        ASSERT_EQ(kind_from_environment(envp.data(), &kind), r.decided);
        if (r.decided) {
            EXPECT_EQ(kind, r.kind);
        }
    }
}

// Escape sequences made readable for a failure message.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        out += c == '\x1b' ? std::string("ESC") : std::string(1, c);
    }
    return out;
}

struct reply_row {
    const char* replies;
    graphics_kind kind;
};

TEST(KindFromReplies, KittyOkThenSixelAttributeElseSymbols)
{
    // The replies stand back to back as they would arrive. An OK to the kitty query wins over any
    // attributes; otherwise a whole parameter equal to 4, after the class and in a reply ended by
    // c, means sixels.
    const reply_row rows[] = {
        {KITTY_OK DA1_VT220, GRAPHICS_KITTY},
        {KITTY_OK DA1_SIXEL, GRAPHICS_KITTY}, // kitty images are the better choice
        {DA1_SIXEL, GRAPHICS_SIXELS},
        {ESC "[?63;1;2;6;22;4c", GRAPHICS_SIXELS},                     // 4 last
        {ESC "_Gi=31;ENOTSUPPORTED:no" ST DA1_SIXEL, GRAPHICS_SIXELS}, // kitty error
        {ESC "_Gi=31;ENOTSUPPORTED:no" ST DA1_VT220, GRAPHICS_SYMBOLS},
        {DA1_VT220, GRAPHICS_SYMBOLS},
        {ESC "[?64;14;22c", GRAPHICS_SYMBOLS}, // 14 and 44 are not 4
        {ESC "[?65;44;1c", GRAPHICS_SYMBOLS},
        {ESC "[?4;2c", GRAPHICS_SYMBOLS},             // 4 as the class is not the attribute
        {ESC "[?1;2c", GRAPHICS_SYMBOLS},             // a VT100
        {ESC "[?62;4", GRAPHICS_SYMBOLS},             // cut short
        {ESC "[6;20;10t" DA1_SIXEL, GRAPHICS_SIXELS}, // other replies before
        {"", GRAPHICS_SYMBOLS},                       // no reply at all
    };
    for (const reply_row& r : rows) {
        SCOPED_TRACE(printable(r.replies));
        EXPECT_EQ(kind_from_replies(r.replies), r.kind);
    }
}

TEST(ParseCellSize, ReadsHeightThenWidth)
{
    // No valid size is negative, so a -1 that survives a call shows that nothing was stored.
    int width = -1, height = -1;
    EXPECT_TRUE(parse_cell_size(ESC "[6;17;8t", &width, &height));
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 17);
    // The size has to be found behind other replies, and CSI 4, which has the same form, must not
    // be taken for it.
    EXPECT_TRUE(parse_cell_size(DA1_VT220 ESC "[4;600;800t" ESC "[6;20;10t", &width, &height));
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 20);

    // In order: no reply, another report, a missing width, a zero height and a missing final t.
    const char* bad[] = {"", ESC "[4;600;800t", ESC "[6;20t", ESC "[6;0;10t", ESC "[6;20;10"};
    for (const char* reply : bad) {
        width = height = -1;
        EXPECT_FALSE(parse_cell_size(reply, &width, &height)) << printable(reply);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
    }
}

TEST(SymbolColorDepth, TruecolorThen256colorNameElse16)
{
    EXPECT_EQ(symbol_color_depth(true, "xterm"), 24);
    // Direct colour is decided before the name matters, so a null term is fine here.
    EXPECT_EQ(symbol_color_depth(true, nullptr), 24);
    EXPECT_EQ(symbol_color_depth(false, "xterm-256color"), 256);
    EXPECT_EQ(symbol_color_depth(false, "screen-256color"), 256);
    EXPECT_EQ(symbol_color_depth(false, "xterm"), 16);
    EXPECT_EQ(symbol_color_depth(false, "linux"), 16);
    EXPECT_EQ(symbol_color_depth(false, nullptr), 16);
}

// ---- palette expansion -------------------------------------------------------

// The bytes red, green, blue, alpha of one expanded pixel.
std::vector<int> bytes_of(uint32_t pixel)
{
    uint8_t b[4];
    // Copying the bytes in memory order checks the layout itself; shifting the value would give a
    // different order on little-endian and big-endian machines.
    std::memcpy(b, &pixel, 4);
    return {b[0], b[1], b[2], b[3]};
}

TEST(ExpandPalette, SixBitLevelsToEightBitRgba)
{
    palette_entry palette[256] = {};
    // Pairs of a 6-bit level and its 8-bit result, which is level * 255 / 63 rounded down. Level
    // 32 gives 129.5 and so 129, whereas repeating the top bits (32 << 2 | 32 >> 4) would give
    // 130.
    const int levels[][2] = {{0, 0}, {1, 4}, {0x15, 85}, {0x2A, 170}, {32, 129}, {62, 250}, {63, 255}};
    for (int i = 0; i < 7; i++) {
        // Red is in the low byte, green in the next and blue in the third. Green runs through the
        // levels backwards so that mixing it up with a neighbour shows: entry 1 is 0x013E01 and
        // expands to 4, 250, 4, 255.
        palette[i] =
            palette_entry(levels[i][0]) | palette_entry(levels[6 - i][0]) << 8 | palette_entry(levels[i][0]) << 16;
    }
    palette[255] = 0x003F0000; // blue only, in the last entry
    uint32_t rgba[256];
    expand_palette(palette, rgba);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(bytes_of(rgba[i]), (std::vector<int>{levels[i][1], levels[6 - i][1], levels[i][1], 255}))
            << "level " << levels[i][0];
    }
    EXPECT_EQ(bytes_of(rgba[255]), (std::vector<int>{0, 0, 255, 255}));
}

// The expanded framebuffer as pixel values again, row by row, for comparing.
std::vector<std::string> values_of(const uint32_t* out, int width, int height, const uint32_t* rgba)
{
    std::vector<std::string> rows;
    for (int y = 0; y < height; y++) {
        std::string row;
        for (int x = 0; x < width; x++) {
            int value = -1;
            for (int i = 0; i < 256 && value < 0; i++) {
                // The search stops at the first equal colour, so the palette must have no
                // duplicates. A colour not found leaves -1, which prints as '/', the character
                // before '0'.
                value = rgba[i] == out[y * width + x] ? i : -1;
            }
            row += char('0' + value);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ExpandPixels, NearestPixelAtAnySize)
{
    palette_entry palette[256];
    for (int i = 0; i < 256; i++) {
        // The low six bits go to red and the top two to green, so 255 becomes red 63, green 3.
        // values_of relies on the colours being distinct.
        palette[i] = palette_entry(i & 0x3F) | palette_entry(i >> 6) << 8; // all distinct
    }
    uint32_t rgba[256];
    expand_palette(palette, rgba);
    const uint8_t pixels[] = {
        1,
        2,
        3, //
        4,
        5,
        6,
    };
    // Room for 30 pixels, enough for the largest output below, 5x5 = 25; each call packs its rows
    // at its own width from the start.
    uint32_t out[6 * 5];

    expand_pixels(pixels, 3, 2, rgba, out, 3, 2);
    EXPECT_EQ(values_of(out, 3, 2, rgba), (std::vector<std::string>{"123", "456"}));
    expand_pixels(pixels, 3, 2, rgba, out, 6, 4); // twice the size: each pixel 2x2
    EXPECT_EQ(values_of(out, 6, 4, rgba), (std::vector<std::string>{"112233", "112233", "445566", "445566"}));
    // The source column is the one under the output pixel's centre, (x + 0.5) * 3 / 5: 0.3, 0.9,
    // 1.5, 2.1 and 2.7 give columns 0, 0, 1, 2, 2, hence "11233".
    expand_pixels(pixels, 3, 2, rgba, out, 5, 5); // uneven: no pixel lost or blended
    EXPECT_EQ(values_of(out, 5, 5, rgba), (std::vector<std::string>{"11233", "11233", "44566", "44566", "44566"}));
    expand_pixels(pixels, 3, 2, rgba, out, 2, 1); // smaller: pixels under the centres
    EXPECT_EQ(values_of(out, 2, 1, rgba), (std::vector<std::string>{"46"}));

    // The highest and lowest pixel values reach both ends of the palette; 255 must be used as an
    // unsigned index.
    const uint8_t top[] = {255, 0};
    expand_pixels(top, 2, 1, rgba, out, 2, 1);
    EXPECT_EQ(out[0], rgba[255]);
    EXPECT_EQ(out[1], rgba[0]);
}

// ---- placing chafa's output --------------------------------------------------

TEST(AppendSymbolRows, EachRowByCursorMoveOnlyWhenChanged)
{
    const cell_area area = {5, 2, 3, 3};
    const std::string first = "abc" ESC "[0m\ndef" ESC "[0m\nghi" ESC "[0m";
    std::vector<std::string> shown;
    std::string frame;
    append_symbol_rows(&frame, first.data(), first.size(), area, &shown);
    // Cursor moves count from 1 and name the row first, so top 2 and left 5 become 3;6. All rows
    // are written because shown started empty.
    EXPECT_EQ(frame, ESC "[3;6Habc" ESC "[0m" ESC "[4;6Hdef" ESC "[0m" ESC "[5;6Hghi" ESC "[0m");
    EXPECT_EQ(frame.find('\n'), std::string::npos);
    ASSERT_EQ(shown.size(), 3u);

    // Only the middle row changed; a trailing LF starts no further row.
    const std::string second = "abc" ESC "[0m\nDEF" ESC "[0m\nghi" ESC "[0m\n";
    frame.clear();
    append_symbol_rows(&frame, second.data(), second.size(), area, &shown);
    EXPECT_EQ(frame, ESC "[4;6HDEF" ESC "[0m");
    EXPECT_EQ(shown.size(), 3u);

    frame.clear();
    // The previous call stored the changed row in shown, so the same picture now costs no output.
    append_symbol_rows(&frame, second.data(), second.size(), area, &shown);
    EXPECT_EQ(frame, "");
}

TEST(ReplaceImageHeader, KittyAndIterm2GetTheAreaAsTheirSize)
{
    const cell_area area = {6, 1, 67, 24};
    const std::string kitty = ESC "_Ga=T,f=32,s=320,v=200,c=320,r=200,m=1" ST ESC "_Gm=1;AAAA" ST ESC "_Gm=0" ST;
    // The image id is KITTY_IMAGE_ID in decimal. q=2 keeps the terminal from sending replies,
    // which would arrive among the keys, and C=1 leaves the cursor in place. c and r become the
    // area's cells while s and v stay in pixels, and the later chunks pass through untouched.
    EXPECT_EQ(replace_image_header(GRAPHICS_KITTY, kitty, area, 320, 200),
              ESC "_Ga=T,q=2,C=1,i=23119,f=32,s=320,v=200,c=67,r=24,m=1" ST ESC "_Gm=1;AAAA" ST ESC "_Gm=0" ST);

    const std::string iterm2 = ESC "]1337;File=inline=1;width=640;height=480;preserveAspectRatio=0:SUkqAA\a";
    // A bare number counts character cells in this protocol, so 67 and 24 are the area's size and
    // not pixels.
    EXPECT_EQ(replace_image_header(GRAPHICS_ITERM2, iterm2, area, 640, 480),
              ESC "]1337;File=inline=1;width=67;height=24;preserveAspectRatio=0:SUkqAA\a");

    // Output without the expected header is left alone.
    EXPECT_EQ(replace_image_header(GRAPHICS_KITTY, "plain", area, 320, 200), "plain");
    // A kitty sequence has no iTerm2 header, so the kind passed in decides which header is looked
    // for.
    EXPECT_EQ(replace_image_header(GRAPHICS_ITERM2, ESC "_Gm=1;" ST, area, 320, 200), ESC "_Gm=1;" ST);
}

TEST(RestoreSequence, LeavesGraphicsAndDeletesKittyImages)
{
    const graphics_kind kinds[] = {GRAPHICS_SYMBOLS, GRAPHICS_SIXELS, GRAPHICS_KITTY, GRAPHICS_ITERM2};
    for (graphics_kind kind : kinds) {
        std::string undo = restore_sequence_for(kind);
        SCOPED_TRACE(int(kind));
        // The four sequences end a synchronized update, reset the attributes, leave the alternate
        // screen and show the cursor.
        EXPECT_NE(undo.find(ESC "[?2026l"), std::string::npos);
        EXPECT_NE(undo.find(ESC "[0m"), std::string::npos);
        EXPECT_NE(undo.find(ESC "[?1049l"), std::string::npos);
        EXPECT_NE(undo.find(ESC "[?25h"), std::string::npos);
        // Comparing the two truth values checks both directions: kitty must have the delete
        // command and the other kinds must not.
        EXPECT_EQ(undo.find("a=d") != std::string::npos, kind == GRAPHICS_KITTY);
        // An image string cut short must be ended before anything else.
        EXPECT_EQ(undo.compare(0, 2, ST) == 0, kind != GRAPHICS_SYMBOLS);
    }
}

} // namespace
