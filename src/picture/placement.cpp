// Row placement: each decoded row goes to its screen row, scaled down to the
// screen where the picture is larger, in the order of the interlace passes,
// and a waiting key stops the drawing.
//
// Scaled positions are computed in long double (a 64-bit significand on
// x86-64), the quotient first and then the product, truncated toward zero.
// The exact rounding matters: 200 / 280 rounds to just below 5/7, so picture
// row 21 of 280 lands on screen row 14, not 15.

#include <cstdint>

#include "picture/placement.h"
#include "screen/screen.h"
#include "status.h"

placement_state g_placement = {
    0, // current_row
    0, // left_offset
    1, // row_step
    0, // pass
    0, // next_screen_row
    0, // picture_height
    0, // screen_width
    0, // screen_height
    0, // picture_top
};

namespace {

// Where each interlace pass after the first starts and how far it steps, by
// the pass that ends (1..3).  The first row is counted from the image's top.
struct interlace_restart {
    int16_t first_row; // 4, 2, 1 rows below the image's top
    int16_t row_step;  // 8, 4, 2
};
const interlace_restart INTERLACE_RESTARTS[3] = {
    {4, 8}, // after pass 1: pass 2 draws rows 4, 12, 20, ...
    {2, 4}, // after pass 2: pass 3 draws rows 2, 6, 10, ...
    {1, 2}, // after pass 3: pass 4 draws rows 1, 3, 5, ...
};

// The position scaled by numerator / denominator: the quotient first, then the
// product, truncated toward zero.  numerator < denominator keeps it in range.
int16_t scale_position(int16_t numerator, int16_t denominator, int16_t position)
{
    long double scale = static_cast<long double>(numerator) / denominator;
    return static_cast<int16_t>(scale * position);
}

// The product truncated toward zero against n: -1 below n, 0 at n, 1 above.
// Compared, not converted: a conversion to an integer switches the x87
// rounding mode there and back, and in the -O2 builds the two of every row
// took a third of the time of placing a 1024 x 768 picture into 320 x 200.
// The truncation is n for a product in [n, n + 1) when n > 0, in (n - 1, n]
// when n < 0, in (-1, 1) when n = 0.
int compare_truncated(long double product, int16_t n)
{
    if (n > 0 ? product < n : product <= n - 1)
        return -1;
    if (n < 0 ? product > n : product >= n + 1)
        return 1;
    return 0;
}

// The x of each pixel of a row squeezed to the screen width, kept for the
// row width it was computed for: the scale takes a long double product a
// pixel, the same for every full row of the picture.
struct squeezed_columns {
    int16_t count;        // the row width the table is for; 0: none yet
    int16_t screen_width; // and the screen width and left offset it was made with
    int16_t left_offset;
    int16_t x[32767]; // x of pixel i, the left offset added in 16 bits, for i < count
};
squeezed_columns g_squeezed = {0, 0, 0, {}};

// The table of x for rows of count pixels on a screen narrower than them.
const int16_t* find_squeezed_columns(int16_t count)
{
    squeezed_columns& t = g_squeezed;
    if (t.count != count || t.screen_width != g_placement.screen_width || t.left_offset != g_placement.left_offset) {
        long double scale = static_cast<long double>(g_placement.screen_width) / count;
        for (int16_t i = 0; i < count; i++) {
            int16_t x = static_cast<int16_t>(scale * i);
            t.x[i] = static_cast<int16_t>(x + g_placement.left_offset);
        }
        t.count = count;
        t.screen_width = g_placement.screen_width;
        t.left_offset = g_placement.left_offset;
    }
    return t.x;
}

// Draw count pixels on screen row y, squeezed to the screen width when the
// row is wider; where several pixels land on one x the last one stays.  Each
// pixel is set_color then set_pixel, a row at a time.
void draw_row(const uint8_t* pixels, int16_t count, int16_t y)
{
    if (count <= g_placement.screen_width)
        set_pixel_run(g_placement.left_offset, y, pixels, count);
    else
        set_pixels_at(find_squeezed_columns(count), y, pixels, count);
}

// After the current row has moved on: while it lies below the picture, start
// the next interlace pass.  A pass with no row inside the picture is passed
// over at once; pass 0 (not interlaced) and pass 4 never end.
void advance_interlace_pass()
{
    placement_state& p = g_placement;
    while (p.pass >= 1 && p.pass <= 3 && static_cast<int16_t>(p.current_row - p.picture_top) + 1 > p.picture_height) {
        const interlace_restart& next = INTERLACE_RESTARTS[p.pass - 1];
        p.pass = static_cast<int16_t>(p.pass + 1);
        p.row_step = next.row_step;
        p.current_row = static_cast<int16_t>(p.picture_top + next.first_row);
    }
}

} // namespace

// Draw one decoded row at its place and move the placement on.  Returns
// STATUS_OK, or STATUS_ABORTED when a key was waiting (the key is taken).
int16_t put_row(const uint8_t* pixels, int16_t count)
{
    placement_state& p = g_placement;
    if (p.screen_height < p.picture_height) {
        // Taller than the screen: a row is drawn only when its scaled position
        // is the next screen row still free, so each screen row gets the first
        // picture row that scales onto it.  The first free row is the scaled
        // top, so that a picture placed below the top is drawn too.  The
        // products are those of scale_position, compared with the row.
        long double scale = static_cast<long double>(p.screen_height) / p.picture_height;
        if (compare_truncated(scale * p.picture_top, p.next_screen_row) > 0) {
            p.next_screen_row = scale_position(p.screen_height, p.picture_height, p.picture_top);
        }
        if (compare_truncated(scale * p.current_row, p.next_screen_row) == 0) {
            draw_row(pixels, count, p.next_screen_row);
            p.next_screen_row = static_cast<int16_t>(p.next_screen_row + 1);
        }
    } else {
        draw_row(pixels, count, p.current_row);
    }
    p.current_row = static_cast<int16_t>(p.current_row + p.row_step);
    advance_interlace_pass();

    // The screen shows the drawing as it goes, at the frame clock's pace.
    show_drawing_progress();
    // Polled once per row, drawn or not, so a key stops even a long run of
    // skipped rows.
    if (key_waiting()) {
        get_key();
        return STATUS_ABORTED;
    }
    return STATUS_OK;
}
