// The text half of the adapter model: the cells of the text mode as a ring
// of rows, the text position and the colours, line ends, scrolling and runs
// of glyphs.  Pure: each function works on the model it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/model/adapter_model.h"

// The text mode's size when the terminal does not say (or says less than 1).
constexpr int16_t TEXT_FALLBACK_ROWS = 25;
constexpr int16_t TEXT_FALLBACK_COLUMNS = 80;

// Set up an empty text mode of rows x columns (the fallback below 1, the
// largest above it) with the start-up colours, 7 on 0, and the position at
// row 1, column 1.
void reset_text_mode(adapter_model* m, int16_t rows, int16_t columns);

// Give the text mode rows x columns (the fallback below 1, the largest above
// it), keeping what fits of the old cells and clamping the position.
void resize_text_mode(adapter_model* m, int16_t rows, int16_t columns);

// Blank every cell in the background colour; the position does not move.
void blank_text_cells(adapter_model* m);

// Move the text position; rows and columns count from 1 and are clamped.
void move_text_position(adapter_model* m, int16_t row, int16_t column);

// Back to column 1 of the row (a CR).
void return_text_carriage(adapter_model* m);

// Text colour 0..15; 16..31 blink colour c - 16; other values give 15.
// Returns the previous colour.
int16_t change_text_color(adapter_model* m, int16_t color);

// Background colour c & 7.  Returns the previous background.
int32_t change_bk_color(adapter_model* m, int32_t color);

// The attribute byte of text written now: bits 0-3 foreground, 4-6
// background, 7 blink.  Inline: every glyph run and scroll asks it.
inline uint8_t get_text_attribute(const adapter_model& m)
{
    uint8_t blink = m.text_color >= 16 ? 0x80 : 0;
    return static_cast<uint8_t>(blink | (m.bk_color << 4) | (m.text_color & 0x0F));
}

// The cells of text row 1..rows, from column 1.
const text_cell* get_text_row(const adapter_model& m, int16_t row);

// Fill config for the text mode.
void get_text_config(const adapter_model& m, video_config* config);

// Move to column 1 of the next row; on the bottom row scroll up instead, the
// new bottom row blank in the background colour.  Returns true when it
// scrolled.
bool advance_text_line(adapter_model* m);

// What draw_glyph_run did.
struct glyph_run {
    size_t drawn;       // bytes of text drawn, one cell each
    size_t utf8_length; // bytes of UTF-8 written beside them, 0 without
    bool row_ended;     // the row's last cell was drawn: the position went on to the next row
    bool scrolled;      // ... and the text scrolled up to make room for it
};

// The bytes after a run of text that draw_glyph_run reads (their values
// unused), and the bytes past the UTF-8 of a run that it may write: its
// loop takes sixteen bytes at a time, the last of a run too.
constexpr size_t GLYPH_READ_SLACK = 16;
constexpr size_t GLYPH_WRITE_SLACK = 16;

// Draw the glyphs of up to count bytes of text at the text position, along
// its row, up to the row's end or the first NUL, LF or CR, in the current
// colours; the GLYPH_READ_SLACK bytes after the count are read too.
// Drawing the last cell of a row moves the position to the next row,
// scrolling on the bottom row.  With utf8 (room for 4 bytes per byte of
// count and GLYPH_WRITE_SLACK more), each glyph's UTF-8 is written there
// too, in the same pass, for a presenter that mirrors the cells.
glyph_run draw_glyph_run(adapter_model* m, const uint8_t* text, size_t count, char* utf8);
