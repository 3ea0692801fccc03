// The text half of the adapter model: the cells of the text mode as a ring
// of rows, the text position and the colours, and text drawn into them.
// Pure: each function works on the model it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/model/adapter_model.h"
#include "screen/model/glyph_cells.h"
#include "screen/model/text_walk.h"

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

// Where the cells of text row 1..rows start in the ring.
inline size_t find_row_start(const adapter_model& m, int16_t row)
{
    int ring_row = m.top_row + row - 1;
    if (ring_row >= m.rows)
        ring_row -= m.rows;
    return static_cast<size_t>(ring_row) * m.columns;
}

// The cells of text row 1..rows, from column 1.
const text_cell* get_text_row(const adapter_model& m, int16_t row);

// Fill config for the text mode.
void get_text_config(const adapter_model& m, video_config* config);

// Scroll the text up one row; the new bottom row is blank in the background
// colour.
void scroll_text_up(adapter_model* m);

// Draw count bytes of text at the text position as out_text writes them
// (walk_text), in the current colours: each glyph into its cell, the
// position moved on, the text scrolled up past the last row, the new bottom
// row blank in the background colour.  The TEXT_WALK_SLACK bytes after them
// are read too.  Each run of glyphs and each scroll, once drawn, is told to
// follow, which shows it (the text presenter's text_follower) or not
// (no_text_follower): follow.show_glyphs(text, n, row, column, row_ended,
// attr) and follow.show_scroll(attr), as walk_text meets them, attr the
// text's.
template <typename Follow>
__attribute__((always_inline)) inline void draw_text(adapter_model* m, const uint8_t* text, size_t count,
                                                     Follow& follow)
{
    struct cell_drawer {
        adapter_model* m;
        uint8_t attr;
        Follow& follow;

        __attribute__((always_inline)) void meet_glyphs(const uint8_t* run, size_t n, int16_t row, int16_t column,
                                                        bool row_ended)
        {
            text_cell* cells = m->cells.data();
            put_glyph_cells(cells + find_row_start(*m, row) + (column - 1), run, n, attr, cells + m->cells.size());
            follow.show_glyphs(run, n, row, column, row_ended, attr);
        }

        __attribute__((always_inline)) void meet_scroll()
        {
            scroll_text_up(m);
            follow.show_scroll(attr);
        }
    };
    cell_drawer drawer = {m, get_text_attribute(*m), follow};
    int16_t row = m->row, column = m->column;
    walk_text(text, count, m->rows, m->columns, &row, &column, drawer);
    m->row = row;
    m->column = column;
}

// The follower of draw_text where nothing shows the text.
struct no_text_follower {
    void show_glyphs(const uint8_t*, size_t, int16_t, int16_t, bool, uint8_t) {}
    void show_scroll(uint8_t) {}
};
