// Printable ASCII, the bytes 0x20..0x7E, found sixteen at a time where the
// processor has SSE2: the glyph loop of the text mode tests its blocks so,
// and the script player's scan for plain text loads its blocks the same way,
// the two hot loops of text.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// True for a byte 0x20..0x7E, in one compare.
inline bool is_printable_ascii(uint8_t b)
{
    return static_cast<unsigned>(b) - 0x20u < 0x5Fu;
}

#ifdef __SSE2__
// The sixteen bytes at bytes (any alignment).
inline __m128i load_ascii_block(const uint8_t* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// One bit per byte of block, bit i for byte i, set for printable ASCII.
inline unsigned printable_ascii_mask(__m128i block)
{
    // b + 0x60 maps 0x20..0x7E onto -128..-34 and every other byte above.
    __m128i shifted = _mm_add_epi8(block, _mm_set1_epi8(0x60));
    __m128i printable = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0xDF)));
    return static_cast<unsigned>(_mm_movemask_epi8(printable));
}

// True when all sixteen bytes of block are printable ASCII.
inline bool is_printable_ascii_block(__m128i block)
{
    return printable_ascii_mask(block) == 0xFFFFu;
}
#endif
