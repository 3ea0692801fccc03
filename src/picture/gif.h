// The GIF87a header and colour tables, and the video mode chosen for them
// (gif.cpp): the parts that the decoder and the tests call besides view_gif.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The video mode for a picture of the given colour count (2..256) and logical
// screen size, compared as signed 16-bit values.
int16_t choose_video_mode(int16_t color_count, int16_t height, int16_t width);

// base raised to exponent in 16-bit arithmetic; 1 for exponent 0, the base for
// a negative exponent.
int16_t int_power(int16_t base, int16_t exponent);

// low + (high << 8) of the next two bytes of the stream.
int16_t read_word_le(FILE* stream);

// getc and fread that go on after a signal the program survives (EINTR, which
// the C library's stream would keep as an error): EOF, or fewer bytes than
// count, only at the end of the file or a read error.
int read_picture_byte(FILE* stream);
size_t read_picture_bytes(uint8_t* bytes, size_t count, FILE* stream);
