// Fuzz target: the picture viewer on the screen model.
//
// The picture part is the stream view_gif reads, the bytes after "GIF87a".
// The keys are in the queue before the viewer starts, so that one key stops
// the drawing at its first row and a second one leaves the picture; with no
// keys the whole picture is decoded and the wait at its end is the break.
#include <cstdio>

#include "fuzz_targets.h"
#include "picture/lzw.h"
#include "picture/picture.h"
#include "picture/placement.h"
#include "screen/screen.h"
#include "status.h"

namespace {

constexpr const char* TARGET = "fuzz_picture";

long g_rows_put = 0;        // calls of the row sink in this run
bool g_width_known = false; // the input holds the image descriptor's width
int16_t g_image_width = 0;  // that width, as the viewer reads it

// The row sink in force: put_row, after checking what the decoder hands it.
int16_t check_and_put_row(const uint8_t* pixels, int16_t count)
{
    ++g_rows_put;
    if (count < 1)
        fail_fuzz_check(TARGET, "a row of fewer than one pixel");
    if (g_width_known && count > g_image_width)
        fail_fuzz_check(TARGET, "a row longer than the image width (or any row for a width below 1)");
    return put_row(pixels, count);
}

// Find the image width as the viewer reads it, in the bytes after the global
// colour table.  Returns false when the stream ends before it.
bool find_image_width(const uint8_t* picture, size_t size, int16_t* width)
{
    if (size < 5)
        return false;
    size_t colors = size_t(2) << (picture[4] & 7);
    size_t at = 7 + 3 * colors + 1 + 4; // screen descriptor, table, separator, left, top
    if (size < at + 2)
        return false;
    *width = static_cast<int16_t>(picture[at] | picture[at + 1] << 8);
    return true;
}

// True for the statuses view_gif is documented to return.
bool is_known_status(int16_t status)
{
    switch (status) {
    case STATUS_OK:
    case STATUS_EOF:
    case STATUS_NO_MODE:
    case STATUS_ABORTED:
    case STATUS_NO_MEMORY:
    case STATUS_BAD_CODE_SIZE:
    case STATUS_BAD_DATA:
        return true;
    default:
        return false;
    }
}

} // namespace

int fuzz_picture(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    keyed_input in = split_keyed_input(data, size);
    start_screen_model(25, 80);
    push_keys(reinterpret_cast<const char*>(in.keys), in.key_count);
    g_rows_put = 0;
    g_width_known = find_image_width(in.rest, in.rest_count, &g_image_width);
    g_row_sink = check_and_put_row;

    // fmemopen only reads the buffer in mode "rb".
    FILE* stream = fmemopen(const_cast<uint8_t*>(in.rest), in.rest_count, "rb");
    if (stream == nullptr)
        fail_fuzz_check(TARGET, "fmemopen");
    bool broke = false;
    int16_t status = 0;
    try {
        status = view_gif(stream);
    } catch (const screen_break&) {
        broke = true; // the key queue ran dry at a wait: the program's end
    }
    std::fclose(stream);
    g_row_sink = put_row;

    if (broke) {
        // The break can only come at the last wait, so a drawing that was not
        // stopped has run to its end: with a key, it stops at its first row.
        if (in.key_count > 0 && g_rows_put > 1)
            fail_fuzz_check(TARGET, "rows drawn after a key was waiting");
        return 0;
    }
    if (!is_known_status(status))
        fail_fuzz_check(TARGET, "a status of no known meaning");
    if (status == STATUS_NO_MODE)
        fail_fuzz_check(TARGET, "the model lacks a graphics mode");
    if (get_video_mode() != DEFAULT_MODE)
        fail_fuzz_check(TARGET, "the start-up mode is not set again");
    int16_t row, column;
    get_text_position(&row, &column);
    if (row != 1 || column != 1)
        fail_fuzz_check(TARGET, "the screen is not cleared at the end");
    // A key was waiting from the start: the first row takes it and stops the
    // drawing, and the wait at the end takes the next.
    size_t keys_taken = in.key_count - count_waiting_keys();
    if (g_rows_put > 0) {
        if (status != STATUS_ABORTED || g_rows_put != 1 || keys_taken != 2)
            fail_fuzz_check(TARGET, "a waiting key did not stop the drawing at the first row");
    } else if (status == STATUS_ABORTED || keys_taken != 1) {
        fail_fuzz_check(TARGET, "a picture with no rows did not wait for one key");
    }
    return 0;
}
