// The picture viewer: GIF87a header and colour tables, video mode choice, the
// LZW decoder and the placing of decoded rows on the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Show the GIF87a picture whose stream stands right after its six signature
// bytes, until a key is pressed.  Returns STATUS_NO_MODE when the chosen mode
// cannot be set (nothing drawn), otherwise the decoder's status.  Does not
// close the stream.
int16_t view_gif(FILE* stream);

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

// Decode the LZW image data standing next in the stream into rows of the
// given width and hand each to put_row.  Returns STATUS_OK at the end code or
// the end of the data, STATUS_EOF when the minimum code size cannot be read,
// STATUS_BAD_CODE_SIZE, STATUS_NO_MEMORY, STATUS_BAD_DATA, or put_row's
// negative status.
int16_t decode_lzw(int16_t width, FILE* stream);

// Draw one decoded row of count pixels at its place on the screen and move the
// placement on.  Returns STATUS_OK, or STATUS_ABORTED when a key was waiting
// (the key is taken).
int16_t put_row(const uint8_t* pixels, int16_t count);

// Where rows go.  One picture is shown per run; view_gif sets it up.
struct placement_state {
    int16_t current_row;     // next row: screen row, or the row that is scaled
    int16_t left_offset;     // added to every x
    int16_t row_step;        // 1, or 8/4/2 in the interlace passes
    int16_t pass;            // 0 not interlaced; 1..4 interlace pass
    int16_t next_screen_row; // used when the picture is taller than the screen
    int16_t picture_height;
    int16_t screen_width;
    int16_t screen_height;
    int16_t picture_top; // the image's top position, for the passes
};

extern placement_state g_placement;

// Where decode_lzw hands its rows: put_row, unless a test or a benchmark puts
// a stand-in of its own here.
typedef int16_t (*row_sink)(const uint8_t* pixels, int16_t count);
extern row_sink g_row_sink;
