// Tests of the row placement: positions, horizontal and vertical scaling,
// interlace passes, the image's top position and the key that stops drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "picture/placement.h"
#include "screen/screen.h"
#include "status.h"

namespace {

// Mode 19: 320 x 200, 256 colours, so a row can carry its number in pixels.
constexpr int16_t TEST_MODE = 19;
constexpr int16_t NOT_DRAWN = -1;

// Start the model in the test mode and set the placement for one picture.
void start_picture(int16_t top, int16_t left, int16_t height, bool interlaced)
{
    start_screen_model(25, 80);
    ASSERT_NE(set_video_mode(TEST_MODE), 0);
    g_placement = placement_state{};
    g_placement.current_row = top;
    g_placement.left_offset = left;
    g_placement.row_step = interlaced ? 8 : 1;
    g_placement.pass = interlaced ? 1 : 0;
    g_placement.next_screen_row = 0;
    g_placement.picture_height = height;
    g_placement.screen_width = 320;
    g_placement.screen_height = 200;
    g_placement.picture_top = top;
}

// Hand rows 0..count-1 to put_row, each two pixels that name the row (values
// 1..250, so that 0 means nothing was drawn).  Returns the first bad status.
int16_t put_numbered_rows(int16_t count)
{
    for (int16_t k = 0; k < count; k++) {
        const uint8_t row[2] = {uint8_t(1 + k / 250), uint8_t(1 + k % 250)};
        int16_t status = put_row(row, 2);
        if (status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

// The number of the row drawn on screen row y, NOT_DRAWN when none.
int16_t row_on_screen(int16_t y)
{
    uint8_t high = read_pixel(0, y);
    uint8_t low = read_pixel(1, y);
    if (high == 0 || low == 0) {
        return NOT_DRAWN;
    }
    return int16_t((high - 1) * 250 + (low - 1));
}

// The rows drawn on screen rows 0..count-1.
std::vector<int16_t> rows_on_screen(int16_t count)
{
    std::vector<int16_t> rows;
    for (int16_t y = 0; y < count; y++) {
        rows.push_back(row_on_screen(y));
    }
    return rows;
}

TEST(PutRow, FittingPictureLandsPixelForPixelAtItsOffsets)
{
    start_picture(2, 3, 200, false);
    std::vector<uint8_t> row(320);
    for (int16_t y = 0; y < 200; y++) {
        for (int16_t x = 0; x < 320; x++) {
            row[x] = uint8_t((x + y) % 255 + 1);
        }
        ASSERT_EQ(put_row(row.data(), 320), STATUS_OK);
    }
    const int16_t probes[][2] = {{0, 0}, {1, 0}, {100, 50}, {316, 197}, {0, 197}};
    for (const auto& p : probes) {
        EXPECT_EQ(read_pixel(int16_t(p[0] + 3), int16_t(p[1] + 2)), (p[0] + p[1]) % 255 + 1)
            << "picture pixel " << p[0] << "," << p[1];
    }
    // Nothing above or left of the picture; what falls past the edges is lost.
    EXPECT_EQ(read_pixel(2, 2), 0);
    EXPECT_EQ(read_pixel(3, 1), 0);
    EXPECT_EQ(read_pixel(319, 199), (316 + 197) % 255 + 1);
}

TEST(PutRow, WideRowIsSqueezedAndTheOddPixelStays)
{
    start_picture(0, 0, 1, false);
    std::vector<uint8_t> row(640);
    for (int16_t i = 0; i < 640; i++) {
        row[i] = uint8_t(i % 200 + 1);
    }
    ASSERT_EQ(put_row(row.data(), 640), STATUS_OK);
    const int16_t xs[] = {0, 1, 99, 100, 319};
    for (int16_t x : xs) {
        EXPECT_EQ(read_pixel(x, 0), (2 * x + 1) % 200 + 1) << "x " << x;
    }
}

TEST(PutRow, ShortLastRowOfAWidePictureIsScaledByItsOwnCount)
{
    start_picture(0, 0, 2, false);
    std::vector<uint8_t> row(400, 7);
    ASSERT_EQ(put_row(row.data(), 400), STATUS_OK);
    // 300 pixels fit the width: one to one.
    std::vector<uint8_t> last(300, 9);
    ASSERT_EQ(put_row(last.data(), 300), STATUS_OK);
    EXPECT_EQ(read_pixel(299, 1), 9);
    EXPECT_EQ(read_pixel(300, 1), 0);
    // 400 on 320: the last pixel lands at truncate(0.8 * 399) = 319.
    EXPECT_EQ(read_pixel(319, 0), 7);
}

struct tall_row {
    int16_t height;
    std::vector<int16_t> drawn; // picture rows on screen rows 0, 1, 2, ...
};

TEST(PutRow, TallPictureDrawsTheFirstRowScaledOntoEachScreenRow)
{
    const tall_row rows[] = {
        {400, {0, 2, 4, 6, 8, 10, 12, 14}},
        // 200 / 280 rounds to just below 5/7: row 21 scales to 14, not 15, so
        // screen row 15 gets row 22.
        {280, {0, 2, 3, 5, 6, 7, 9, 10, 12, 13, 14, 16, 17, 19, 20, 22}},
    };
    for (const tall_row& row : rows) {
        SCOPED_TRACE(row.height);
        start_picture(0, 0, row.height, false);
        ASSERT_EQ(put_numbered_rows(row.height), STATUS_OK);
        EXPECT_EQ(rows_on_screen(int16_t(row.drawn.size())), row.drawn);
        EXPECT_EQ(g_placement.next_screen_row, 200);
    }
    // The last picture row of 400 reaches the last screen row.
    start_picture(0, 0, 400, false);
    ASSERT_EQ(put_numbered_rows(400), STATUS_OK);
    EXPECT_EQ(row_on_screen(199), 398);
}

TEST(PutRow, TallPictureDrawsWhereTheTruncatedProductNamesTheNextRow)
{
    // Every height up to 1500 on the 200 rows, from the top and from below
    // it: each drawn row is the first whose product 200 / height * row,
    // truncated as a conversion to an integer truncates it, names the next
    // free screen row.
    const int16_t tops[] = {0, 37};
    for (int16_t height = 201; height <= 1500; height++) {
        for (int16_t top : tops) {
            SCOPED_TRACE(::testing::Message() << "height " << height << " top " << top);
            long double scale = static_cast<long double>(200) / height;
            std::vector<int16_t> expected(200, NOT_DRAWN);
            int16_t next = std::max<int16_t>(0, static_cast<int16_t>(scale * top));
            for (int16_t k = 0; k < height; k++) {
                if (next < 200 && static_cast<int16_t>(scale * (top + k)) == next) {
                    expected[static_cast<size_t>(next)] = k;
                    next++;
                }
            }
            start_picture(top, 0, height, false);
            ASSERT_EQ(put_numbered_rows(height), STATUS_OK);
            ASSERT_EQ(rows_on_screen(200), expected);
        }
    }
}

struct interlace_row {
    int16_t height;
    int16_t top;
    std::vector<int16_t> screen_rows; // where the rows in stream order land
};

TEST(PutRow, InterlacedRowsFollowTheFourPasses)
{
    const interlace_row rows[] = {
        {16, 0, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
        {3, 0, {0, 2, 1}},
        {2, 0, {0, 1}},
        {1, 0, {0}},
        // Below the top, the later passes restart from the image's top too.
        {16, 10, {10, 18, 14, 22, 12, 16, 20, 24, 11, 13, 15, 17, 19, 21, 23, 25}},
        {3, 30, {30, 32, 31}},
    };
    for (const interlace_row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "height " << row.height << " top " << row.top);
        start_picture(row.top, 0, row.height, true);
        ASSERT_EQ(put_numbered_rows(row.height), STATUS_OK);
        for (size_t k = 0; k < row.screen_rows.size(); k++) {
            EXPECT_EQ(row_on_screen(row.screen_rows[k]), int16_t(k)) << "row " << k;
        }
        // Every screen row from the top to the bottom of the picture is drawn.
        for (int16_t y = row.top; y < row.top + row.height; y++) {
            EXPECT_NE(row_on_screen(y), NOT_DRAWN) << "screen row " << y;
        }
        EXPECT_EQ(row_on_screen(int16_t(row.top + row.height)), NOT_DRAWN);
    }
}

TEST(PutRow, ExtraRowsOfAShortPictureGoBelowIt)
{
    start_picture(190, 0, 3, false);
    ASSERT_EQ(put_numbered_rows(14), STATUS_OK); // rows past 199 are lost
    std::vector<int16_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<int16_t> drawn;
    for (int16_t y = 190; y < 200; y++) {
        drawn.push_back(row_on_screen(y));
    }
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(g_placement.pass, 0);
    EXPECT_EQ(g_placement.current_row, 204);
}

TEST(PutRow, InterlacedTallPictureSkipsMostEarlyRows)
{
    // 400 rows on 200: pass 1 draws row 0, pass 3 row 2 (scaled to 1), and
    // pass 4 every odd row from 5 on, since 5 scales to 2.  In stream order
    // pass 1 holds 50 rows, pass 2 50, pass 3 100: picture row 2 is the
    // 100th row handed over, row 5 the 202nd, row 2j + 1 the (200 + j)th.
    start_picture(0, 0, 400, true);
    ASSERT_EQ(put_numbered_rows(400), STATUS_OK);
    std::vector<int16_t> expected = {0, 100, 202, 203, 204, 205};
    EXPECT_EQ(rows_on_screen(6), expected);
    EXPECT_EQ(row_on_screen(199), 399);
}

TEST(PutRow, TallPictureBelowTheTopIsDrawnFromItsScaledTop)
{
    // Top 20 of a 400-row picture scales to screen row 10.
    start_picture(20, 0, 400, false);
    ASSERT_EQ(put_numbered_rows(8), STATUS_OK);
    std::vector<int16_t> expected = {NOT_DRAWN, 0, 2, 4, 6, NOT_DRAWN};
    std::vector<int16_t> drawn;
    for (int16_t y = 9; y < 15; y++) {
        drawn.push_back(row_on_screen(y));
    }
    EXPECT_EQ(drawn, expected);
}

TEST(PutRow, KeyStopsTheDrawingAfterTheRowThatNoticesIt)
{
    // Fitting, taller than the screen, and interlaced: row 0 is drawn each time.
    struct {
        int16_t height;
        bool interlaced;
    } const rows[] = {{100, false}, {400, false}, {16, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.height);
        start_picture(0, 0, row.height, row.interlaced);
        push_keys("k", 1);
        EXPECT_EQ(put_numbered_rows(row.height), STATUS_ABORTED);
        EXPECT_EQ(count_waiting_keys(), 0u);
        EXPECT_EQ(row_on_screen(0), 0);
        EXPECT_EQ(row_on_screen(1), NOT_DRAWN);
        EXPECT_EQ(row_on_screen(8), NOT_DRAWN);
    }
}

TEST(PutRow, KeyIsNoticedAfterARowThatIsNotDrawn)
{
    start_picture(0, 0, 400, false);
    ASSERT_EQ(put_numbered_rows(1), STATUS_OK);
    push_keys("k", 1);
    const uint8_t row[2] = {1, 2};
    EXPECT_EQ(put_row(row, 2), STATUS_ABORTED); // row 1 scales to 0: skipped
    EXPECT_EQ(count_waiting_keys(), 0u);
    EXPECT_EQ(row_on_screen(1), NOT_DRAWN);
}

} // namespace
