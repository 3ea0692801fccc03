// Tests of the monitor's area on the terminal.
#include <gtest/gtest.h>

#include "screen/present/monitor_area.h"

namespace {

// Checks the cell and pixel geometry of a graphics mode with tables of sizes and worked results,
// plus one sweep that checks properties instead of fixed answers. The first two tests call
// fit_monitor_area directly with cell sizes. The last two go through place_picture, which first
// settles the cell size and the drawing kind and then uses the same fit. The place_picture tests
// build terminal abilities by hand or through replied, so no terminal is needed. The tests share
// no state and can run in any order.
struct fit_row {
    int columns, rows, cell_width, cell_height;
    cell_area want; // left, top, columns, rows
};

TEST(FitMonitorArea, LargestCentredFourByThree)
{
    // The result is rounded to the nearest cell. For 80 x 25 cells of 8 x 20, full height needs (4
    // * 25 * 20 + 12) / 24 = 83 columns, more than 80, so the width stays 80 and the height
    // becomes (3 * 80 * 8 + 40) / 80 = 24. The spare row goes below, as (25 - 24) / 2 is 0. For
    // the single cell, the height works out to 70 / 80 = 0, and only the final clamp brings it
    // back to 1.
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
        // The trace lasts until the end of this pass of the loop, so a mismatch below is reported
        // with the sizes that caused it.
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
    // Width and height in pixels: one exact 1:2 shape, two slightly narrower, where rounding falls
    // differently, and one square.
    const int cells[][2] = {{10, 20}, {8, 17}, {7, 15}, {12, 12}};
    for (const auto& cell : cells) {
        for (int columns = 2; columns <= 300; columns += 7) {
            for (int rows = 2; rows <= 120; rows += 5) {
                cell_area a = fit_monitor_area(columns, rows, cell[0], cell[1]);
                SCOPED_TRACE(::testing::Message() << columns << "x" << rows << " cells " << cell[0] << "x" << cell[1]);
                // ASSERT rather than EXPECT, so the first bad size ends the test instead of
                // repeating the failure over thousands of combinations.
                ASSERT_GE(a.columns, 1);
                // Also guards the divisions by a.rows below.
                ASSERT_GE(a.rows, 1);
                ASSERT_LE(a.left + a.columns, columns);
                ASSERT_LE(a.top + a.rows, rows);
                // Halving the spare columns rounds down, so an odd one is left on the right: 80 -
                // 67 = 13 gives left 6 and a difference of 1.
                ASSERT_LE(columns - a.columns - 2 * a.left, 1); // centred
                ASSERT_LE(rows - a.rows - 2 * a.top, 1);
                // The fit starts from the full height and changes it only when it takes the full
                // width instead, so one of the two must be filled.
                ASSERT_TRUE(a.columns == columns || a.rows == rows);
                double shape = static_cast<double>(a.columns) * cell[0] / (static_cast<double>(a.rows) * cell[1]);
                // The tolerance is what one cell changes in the shape: the first term is one
                // column more or less, the second is shape / rows, the effect of one row. It
                // widens as the area shrinks, where whole cells are coarse.
                double slack =
                    static_cast<double>(cell[0]) / (a.rows * cell[1]) +
                    static_cast<double>(a.columns) * cell[0] / (static_cast<double>(a.rows) * a.rows * cell[1]);
                ASSERT_NEAR(shape, 4.0 / 3.0, slack);
            }
        }
    }
}

// Abilities of a terminal of kind that replied a cell of width x height
// pixels (0: no reply) and told no largest sixel image.
graphics_abilities replied(graphics_kind kind, int width, int height)
{
    // The fields are set by position, so their order in graphics_abilities matters. The two zeros
    // are the largest sixel sizes; below 1 counts as not told, which leaves SIXEL_MAX_SIDE as the
    // limit.
    return graphics_abilities{kind, 24, width, height, 0, 0};
}

TEST(PlacePicture, CellSizeFromThePixelsTheReplyOrTheFallback)
{
    // The asked sizes are the terminal's reply; the last four numbers are expected results. Width
    // and height are accepted or refused together: 15 * 257 pixels over 15 columns gives 257, one
    // too wide, so the valid height of 512 is dropped too and 10 x 20 is used.
    struct {
        const char* name;
        graphics_kind kind;
        int rows, columns, pixel_width, pixel_height, asked_width, asked_height;
        int cell_width, cell_height, usable_rows, usable_columns;
    } const rows[] = {
        {"pixels told", GRAPHICS_SYMBOLS, 25, 80, 720, 450, 8, 16, 9, 18, 25, 80},
        {"pixels told win over a reply", GRAPHICS_KITTY, 25, 80, 800, 500, 8, 16, 10, 20, 25, 80},
        {"no pixels: the reply", GRAPHICS_KITTY, 25, 80, 0, 0, 8, 16, 8, 16, 25, 80},
        {"no pixels, no reply", GRAPHICS_SYMBOLS, 25, 80, 0, 0, 0, 0, 10, 20, 25, 80},
        {"no size: 80 x 25, pixels ignored", GRAPHICS_SYMBOLS, 0, 0, 800, 500, 0, 0, 10, 20, 25, 80},
        {"sixels keep the bottom row free", GRAPHICS_SIXELS, 25, 80, 0, 0, 0, 0, 10, 20, 24, 80},
        {"iTerm2 too", GRAPHICS_ITERM2, 50, 160, 1600, 1000, 0, 0, 10, 20, 49, 160},
        {"a single row stays", GRAPHICS_SIXELS, 1, 10, 0, 0, 0, 0, 10, 20, 1, 10},
        // Sizes no real terminal has are not believed.
        {"2 x 3 cells of 65535 x 65535 pixels", GRAPHICS_KITTY, 2, 3, 65535, 65535, 0, 0, 10, 20, 2, 3},
        {"pixels too large: the reply", GRAPHICS_KITTY, 2, 3, 65535, 65535, 9, 18, 9, 18, 2, 3},
        {"a reply of 3000 x 3000", GRAPHICS_KITTY, 25, 80, 0, 0, 3000, 3000, 10, 20, 25, 80},
        {"a reply of 2147483647", GRAPHICS_KITTY, 25, 80, 0, 0, 2147483647, 2147483647, 10, 20, 25, 80},
        {"negative pixels", GRAPHICS_KITTY, 25, 80, -800, -500, 0, 0, 10, 20, 25, 80},
        {"pixels less than a cell each", GRAPHICS_KITTY, 25, 80, 40, 20, 0, 0, 10, 20, 25, 80},
        {"the largest cells believed", GRAPHICS_KITTY, 4, 15, 15 * 256, 4 * 512, 0, 0, 256, 512, 4, 15},
        {"one pixel wider", GRAPHICS_KITTY, 4, 15, 15 * 257, 4 * 512, 0, 0, 10, 20, 4, 15},
        {"32767 x 32767 cells: their pixels, the bounded cells",
         GRAPHICS_KITTY,
         32767,
         32767,
         65535,
         65535,
         0,
         0,
         2,
         2,
         TEXT_MAX_ROWS,
         TEXT_MAX_COLUMNS},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // place_picture takes rows before columns, fit_monitor_area the reverse. All are int, so
        // the compiler does not catch a swap.
        picture_place got = place_picture(
            replied(r.kind, r.asked_width, r.asked_height), r.rows, r.columns, r.pixel_width, r.pixel_height, 320, 200);
        EXPECT_EQ(got.kind, r.kind);
        EXPECT_EQ(got.cell_width, r.cell_width);
        EXPECT_EQ(got.cell_height, r.cell_height);
        // The expected area comes from the fit itself, so this checks which cell size and usable
        // rows place_picture hands over, not the fit's arithmetic. It holds for the symbol rows
        // because 80 x 25 is below the 320 x 200 mode; a larger terminal could be cut to the
        // mode's size first.
        cell_area want = fit_monitor_area(r.usable_columns, r.usable_rows, r.cell_width, r.cell_height);
        EXPECT_EQ(got.area.left, want.left);
        EXPECT_EQ(got.area.top, want.top);
        EXPECT_EQ(got.area.columns, want.columns);
        EXPECT_EQ(got.area.rows, want.rows);
    }
}

// The image libchafa draws: symbols at its 8 x 8 pixels a cell, at most one
// cell per pixel of the mode; kitty and iTerm2 at the mode's own pixels;
// sixels the area's pixels in whole bands, capped 4:3 at the largest image;
// symbols instead where not one band fits.
TEST(PlacePicture, TheImageAndItsBounds)
{
    // Image sizes are in pixels but left and top are in cells. In the bounded case the area is
    // 4000 x 1500 cells at top 249, or 256000 x 192000 pixels. The 4096 limit gives 4096 x 3072,
    // so left is (256000 - 4096) / 2 / 64 = 1968 and top is 249 + (192000 - 3072) / 2 / 128 = 987.
    struct {
        const char* name;
        graphics_abilities abilities;
        int rows, columns, pixel_width, pixel_height, mode_width, mode_height;
        // The kind expected back, which differs from the one in abilities when sixels give way to
        // symbols. With 3 rows of 2 pixels, keeping one row free leaves 4 pixels, less than a band
        // of 6; the symbols then use all 3 rows.
        graphics_kind kind;
        int image_width, image_height, image_left, image_top;
    } const rows[] = {
        {"symbols 80 x 25",
         replied(GRAPHICS_SYMBOLS, 0, 0),
         25,
         80,
         0,
         0,
         320,
         200,
         GRAPHICS_SYMBOLS,
         67 * 8,
         25 * 8,
         6,
         0},
        {"symbols at most a cell per mode pixel",
         replied(GRAPHICS_SYMBOLS, 0, 0),
         2000,
         4000,
         0,
         0,
         320,
         200,
         GRAPHICS_SYMBOLS,
         320 * 8,
         120 * 8,
         (4000 - 320) / 2,
         (2000 - 120) / 2},
        {"kitty the mode's pixels",
         replied(GRAPHICS_KITTY, 0, 0),
         2000,
         4000,
         0,
         0,
         640,
         480,
         GRAPHICS_KITTY,
         640,
         480,
         0,
         250},
        {"sixels: the area's pixels",
         replied(GRAPHICS_SIXELS, 0, 0),
         25,
         80,
         0,
         0,
         320,
         200,
         GRAPHICS_SIXELS,
         640,
         480,
         8,
         0},
        {"sixels: in whole bands",
         replied(GRAPHICS_SIXELS, 9, 19),
         25,
         80,
         0,
         0,
         320,
         200,
         GRAPHICS_SIXELS,
         68 * 9,
         24 * 19 - 24 * 19 % 6,
         6,
         0},
        {"sixels: capped 4:3 and centred",
         graphics_abilities{GRAPHICS_SIXELS, 24, 6, 13, 600, 600},
         60,
         170,
         0,
         0,
         320,
         200,
         GRAPHICS_SIXELS,
         600,
         450,
         (1020 - 600) / 2 / 6,
         (767 - 450) / 2 / 13},
        {"sixels: a told limit is bounded",
         graphics_abilities{GRAPHICS_SIXELS, 24, 64, 128, 2147483647, 2147483647},
         2000,
         4000,
         0,
         0,
         320,
         200,
         GRAPHICS_SIXELS,
         4096,
         3072,
         1968,
         987},
        {"sixels: cells of 1 x 1 in 5 x 5",
         replied(GRAPHICS_SIXELS, 1, 1),
         5,
         5,
         0,
         0,
         320,
         200,
         GRAPHICS_SYMBOLS,
         5 * 8,
         4 * 8,
         0,
         0},
        {"sixels: 3 x 80 cells of 1 x 2 pixels",
         replied(GRAPHICS_SIXELS, 0, 0),
         3,
         80,
         80,
         6,
         320,
         200,
         GRAPHICS_SYMBOLS,
         8 * 8,
         3 * 8,
         36,
         0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        picture_place got =
            place_picture(r.abilities, r.rows, r.columns, r.pixel_width, r.pixel_height, r.mode_width, r.mode_height);
        EXPECT_EQ(got.kind, r.kind);
        EXPECT_EQ(got.image_width, r.image_width);
        EXPECT_EQ(got.image_height, r.image_height);
        EXPECT_EQ(got.image_left, r.image_left);
        EXPECT_EQ(got.image_top, r.image_top);
    }
}

} // namespace
