// Code page 437, the PC's character set.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode code point drawn for each byte value 0..255.
extern const uint16_t CP437_GLYPHS[256];

// Write the UTF-8 form of byte b's glyph into out (room for 3 bytes); returns
// the number of bytes written, 1..3.
inline size_t encode_cp437_utf8(uint8_t b, char* out)
{
    uint16_t u = CP437_GLYPHS[b];
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

// The UTF-8 form of every byte's glyph, four bytes stored for each (those
// past its length 0), for loops that copy four bytes and move on by the
// length.
struct cp437_utf8_table {
    char bytes[256][4];
    uint8_t length[256]; // 1..3
};
extern const cp437_utf8_table CP437_UTF8;
