// How a run of text moves through the text mode, written once: the runs of
// glyphs along the rows, the line ends and the scrolls that it comes to.  The
// model walks text so to draw its cells, and the text presenter follows each
// step it takes to send the same to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "printable_ascii.h"

// The bytes after a run of text that a walk reads, never using their values:
// it looks at sixteen bytes at a time, the last of a run too.
constexpr size_t TEXT_WALK_SLACK = 16;

// The count of bytes at text (at most limit, which is 1 or more) before the
// first NUL, LF or CR: the glyphs of one run along a row.
__attribute__((always_inline)) inline size_t find_glyph_run(const uint8_t* text, size_t limit)
{
    size_t count = 0;
#ifdef __SSE2__
    for (;;) {
        __m128i block = load_ascii_block(text + count);
        __m128i ends = _mm_or_si128(
            _mm_cmpeq_epi8(block, _mm_setzero_si128()),
            _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x0A)), _mm_cmpeq_epi8(block, _mm_set1_epi8(0x0D))));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
        if (mask != 0) {
            count += static_cast<size_t>(__builtin_ctz(mask));
            break;
        }
        count += 16;
        if (count >= limit)
            break;
    }
#else
    while (count < limit && text[count] != 0x00 && text[count] != 0x0A && text[count] != 0x0D)
        ++count;
#endif
    return count < limit ? count : limit;
}

// Walk count bytes of text (TEXT_WALK_SLACK readable after them) from row,
// column on a text mode of rows x columns, as out_text writes them: a LF
// goes to column 1 of the next row, a CR to column 1, a NUL is nothing, and
// every other byte is a glyph in the next cell, the cell after a row's last
// being column 1 of the next row; past the last row the text scrolls up one
// row.  Tells visit, in order:
//   visit.meet_glyphs(text, n, row, column, row_ended): n (1 or more)
//     glyphs at row, column, along the row; row_ended when the last took its
//     last cell;
//   visit.meet_scroll(): the text scrolled up a row (after a line end on the
//     last row).
// row and column are left where the text ends.
template <typename Visit>
__attribute__((always_inline)) inline void walk_text(const uint8_t* text, size_t count, int16_t rows, int16_t columns,
                                                     int16_t* row, int16_t* column, Visit& visit)
{
    const uint8_t* p = text;
    const uint8_t* end = text + count;
    int16_t r = *row;
    int16_t c = *column;
    while (p < end) {
        uint8_t b = *p;
        if (b == 0x0A || b == 0x0D || b == 0x00) {
            ++p;
            if (b == 0x00)
                continue;
            c = 1;
            if (b == 0x0D)
                continue;
        } else {
            size_t room = static_cast<size_t>(columns - c + 1);
            size_t left = static_cast<size_t>(end - p);
            size_t n = find_glyph_run(p, left < room ? left : room);
            bool row_ended = n == room;
            visit.meet_glyphs(p, n, r, c, row_ended);
            p += n;
            if (!row_ended) {
                c = static_cast<int16_t>(c + n);
                continue;
            }
            c = 1;
        }
        // A line end: the next row, or a scroll on the last.
        if (r < rows)
            ++r;
        else
            visit.meet_scroll();
    }
    *row = r;
    *column = c;
}
