// The LZW code reader and decoder (lzw.cpp): the image data into rows, each
// handed to the row sink.
#pragma once

#include <cstdint>
#include <cstdio>

// Decode the LZW image data standing next in the stream into rows of the
// given width and hand each to put_row.  Returns STATUS_OK at the end code or
// the end of the data, STATUS_EOF when the minimum code size cannot be read,
// STATUS_BAD_CODE_SIZE, STATUS_NO_MEMORY, STATUS_BAD_DATA, or put_row's
// negative status.
int16_t decode_lzw(int16_t width, FILE* stream);

// Where decode_lzw hands its rows: put_row, unless a test or a benchmark puts
// a stand-in of its own here.
typedef int16_t (*row_sink)(const uint8_t* pixels, int16_t count);
extern row_sink g_row_sink;
