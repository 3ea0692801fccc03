// The adapter model: a PC display adapter as plain data.  One instance, held
// by the services, is the truth of what the screen shows; text_model.h and
// graphics_model.h change it, and the presenters are given it to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/model/adapter_types.h"

// The largest terminal believed, in cells, whatever it reports: the text
// mode is at most this large, as its cells are held in memory (16 MiB at
// most), and a graphics mode is placed within it.  Two 8K screens side by
// side in a 4-pixel font are 3840 columns; an 8K screen in a 2-pixel font is
// 2160 rows.
constexpr int16_t TEXT_MAX_ROWS = 2048;
constexpr int16_t TEXT_MAX_COLUMNS = 4096;

// The largest framebuffer of the BIOS modes: 640 x 480.
constexpr size_t FRAMEBUFFER_CAPACITY = 640 * 480;

struct adapter_model {
    int16_t mode; // DEFAULT_MODE or a graphics mode number

    // Text mode (DEFAULT_MODE): the terminal's geometry and cells.
    int16_t rows;                 // 1..TEXT_MAX_ROWS
    int16_t columns;              // 1..TEXT_MAX_COLUMNS
    std::vector<text_cell> cells; // rows * columns, row-major, a ring of rows:
    int16_t top_row;              // 0..rows-1, the row of cells shown as row 1,
                                  // so that a scroll moves no cells
    int16_t row;                  // text position, 1..rows
    int16_t column;               // 1..columns
    uint8_t text_color;           // 0..31; 16..31 blink
    uint8_t bk_color;             // 0..7

    // Graphics mode: an indexed framebuffer and a 6-bit palette.
    int16_t width;          // pixels across; 0 with no framebuffer
    int16_t height;         // pixels down; 0 with no framebuffer
    int16_t colors;         // 2..256 colours of the mode
    int16_t bits_per_pixel; // 1..8
    // width * height pixel values, row-major.  Held in the model itself
    // rather than on the heap: the compiler then knows that a pixel store
    // changes no other field, and a picture's inner loop keeps the mode's
    // size and colour in registers instead of reloading them per pixel.
    uint8_t pixels[FRAMEBUFFER_CAPACITY];
    palette_entry palette[256]; // 6-bit components, PALETTE_KEEP never stored
    uint8_t draw_color;         // colour of set_pixel, 0..colors-1
    int16_t dirty_top;          // rows dirty_top..dirty_bottom changed since they
    int16_t dirty_bottom;       // were last shown; top > bottom when none
};
