// Tests of the monitor's area on the terminal.
#include <gtest/gtest.h>

#include "screen/monitor_area.h"

namespace {

// Filled by position: the four arguments in the order fit_monitor_area takes them, then the area,
// so the member order here and in cell_area must match the table.
struct fit_row {
    int columns, rows, cell_width, cell_height;
    cell_area want; // left, top, columns, rows
};

TEST(FitMonitorArea, LargestCentredFourByThree)
{
    // The first row: (4 * 25 * 20 + 15) / 30 gives 67 columns, which fit in 80, and the 13 left
    // over put left at 6. The tall terminal would need 133 columns but has 40, so its height
    // becomes (3 * 40 * 10 + 40) / 80 = 15 rows and top (50 - 15) / 2 = 17.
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
        // The odd steps make both sizes alternate between even and odd, so the centring meets
        // leftovers of either parity.
        for (int columns = 2; columns <= 300; columns += 7) {
            for (int rows = 2; rows <= 120; rows += 5) {
                cell_area a = fit_monitor_area(columns, rows, cell[0], cell[1]);
                SCOPED_TRACE(::testing::Message() << columns << "x" << rows << " cells " << cell[0] << "x" << cell[1]);
                // Assertions that end the test at the first bad size, instead of repeating one
                // failure for thousands of sizes; rows of at least 1 also keep the divisions below
                // defined.
                ASSERT_GE(a.columns, 1);
                ASSERT_GE(a.rows, 1);
                ASSERT_LE(a.left + a.columns, columns);
                ASSERT_LE(a.top + a.rows, rows);
                // left is half the leftover rounded down, so an odd cell stays on the right: 80 -
                // 67 - 2 * 6 = 1.
                ASSERT_LE(columns - a.columns - 2 * a.left, 1); // centred
                ASSERT_LE(rows - a.rows - 2 * a.top, 1);
                ASSERT_TRUE(a.columns == columns || a.rows == rows);
                double shape = static_cast<double>(a.columns) * cell[0] / (static_cast<double>(a.rows) * cell[1]);
                // What one column more or less changes in the shape, plus about what one row does.
                // For 67 x 25 cells of 10 x 20 that is 0.02 + 0.0536, while the shape 1.34 is only
                // 0.0067 off.
                double slack =
                    static_cast<double>(cell[0]) / (a.rows * cell[1]) +
                    static_cast<double>(a.columns) * cell[0] / (static_cast<double>(a.rows) * a.rows * cell[1]);
                ASSERT_NEAR(shape, 4.0 / 3.0, slack);
            }
        }
    }
}

TEST(PlacePicture, CellSizeFromThePixelsTheReplyOrTheFallback)
{
    struct {
        const char* name;
        graphics_kind kind;
        // The arguments of place_picture; 0 stands for a size not told.
        int rows, columns, pixel_width, pixel_height, asked_width, asked_height;
        // What must come out: the cell size, and the rows and columns the picture may use.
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
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        picture_place got =
            place_picture(r.kind, r.rows, r.columns, r.pixel_width, r.pixel_height, r.asked_width, r.asked_height);
        EXPECT_EQ(got.cell_width, r.cell_width);
        EXPECT_EQ(got.cell_height, r.cell_height);
        // The wanted area comes from fit_monitor_area itself, so this checks only which size and
        // cell shape place_picture hands it. With sixels on 25 rows, 24 are usable, giving 64
        // columns rather than 67.
        cell_area want = fit_monitor_area(r.usable_columns, r.usable_rows, r.cell_width, r.cell_height);
        EXPECT_EQ(got.area.left, want.left);
        EXPECT_EQ(got.area.top, want.top);
        EXPECT_EQ(got.area.columns, want.columns);
        EXPECT_EQ(got.area.rows, want.rows);
    }
}

} // namespace
