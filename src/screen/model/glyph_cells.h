// The cells of a run of glyphs put into the text mode's ring of cells at
// once: sixteen at a time where the processor has SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "printable_ascii.h"
#include "screen/model/adapter_types.h"

#ifdef __SSE2__
// The cells of the sixteen bytes of block in the attribute that attrs holds
// sixteen times, stored whole at cells.
inline void store_cell_block(text_cell* cells, __m128i block, __m128i attrs)
{
    __m128i* at = reinterpret_cast<__m128i*>(cells);
    _mm_storeu_si128(at, _mm_unpacklo_epi8(block, attrs));
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi8(block, attrs));
}
#endif

// Put count (1 or more) glyphs of text (the sixteen bytes from text on
// readable) into the cells from cells on, all in attribute attr; the ring
// of cells ends at cells_end.  Sixteen at a time, the last sixteen over
// those before them where count is no multiple of sixteen; a run shorter
// than sixteen is blended into the cells that stand there where the ring
// holds sixteen from cells on, else put one by one.
__attribute__((always_inline)) inline void put_glyph_cells(text_cell* cells, const uint8_t* text, size_t count,
                                                           uint8_t attr, const text_cell* cells_end)
{
#ifdef __SSE2__
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    if (count >= 16) {
        size_t done = 0;
        for (; done + 16 <= count; done += 16)
            store_cell_block(cells + done, load_ascii_block(text + done), attrs);
        if (done < count)
            store_cell_block(cells + count - 16, load_ascii_block(text + count - 16), attrs);
        return;
    }
    if (cells_end - cells >= 16) {
        // Byte i of the low half is of cell i / 2, of the high half of cell 8 + i / 2.
        const __m128i low_cells = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const __m128i high_cells = _mm_add_epi8(low_cells, _mm_set1_epi8(8));
        __m128i drawn = _mm_set1_epi8(static_cast<char>(count));
        __m128i take_low = _mm_cmplt_epi8(low_cells, drawn);
        __m128i take_high = _mm_cmplt_epi8(high_cells, drawn);
        __m128i block = load_ascii_block(text);
        __m128i* at = reinterpret_cast<__m128i*>(cells);
        __m128i low = _mm_unpacklo_epi8(block, attrs);
        __m128i high = _mm_unpackhi_epi8(block, attrs);
        __m128i old_low = _mm_loadu_si128(at);
        __m128i old_high = _mm_loadu_si128(at + 1);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(take_low, low), _mm_andnot_si128(take_low, old_low)));
        _mm_storeu_si128(at + 1, _mm_or_si128(_mm_and_si128(take_high, high), _mm_andnot_si128(take_high, old_high)));
        return;
    }
#else
    (void)cells_end;
#endif
    for (size_t i = 0; i < count; ++i)
        cells[i] = text_cell{text[i], attr};
}
