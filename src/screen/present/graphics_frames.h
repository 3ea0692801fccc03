// The pure parts of a graphics frame: the framebuffer turned into the
// pixels that libchafa and the symbols take, the symbol rows and chafa's
// kitty image placed for the terminal, and the images written from the
// framebuffer itself (PNG for iTerm2, sixels).  No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/model/adapter_types.h"
#include "screen/present/monitor_area.h"
#include "screen/terminal/terminal_abilities.h"

// The id of the one kitty image the presenter shows.
constexpr int KITTY_IMAGE_ID = 0x5A4F; // any number 1..4294967295 not used by the query

// Deletes that image.
extern const char SEQ_KITTY_DELETE[];

// Turn 256 palette entries of 6-bit components into opaque RGBA pixels of
// 8-bit components, stored as their bytes red, green, blue, alpha.
void expand_palette(const palette_entry* palette, uint32_t* rgba);

// Scale a width x height framebuffer to out_width x out_height (all > 0) by
// the nearest pixel, each looked up in the expanded palette rgba.
void expand_pixels(const uint8_t* pixels, int width, int height, const uint32_t* rgba, uint32_t* out, int out_width,
                   int out_height);

// The symbols that a frame of symbols draws its cells with: the space,
// and the blocks that split a cell at an eighth, the lower ones (k eighths
// high: U+2580 + k) and the left ones (k eighths wide: U+2590 - k), for k
// 1..7.  The upper and right ones and the full block are these with their
// colours swapped.
constexpr int SYMBOL_BLOCK_SPLITS = 7;

// The cells of a frame in symbols, from rgba: columns x rows cells of
// SYMBOL_CELL_PIXELS x SYMBOL_CELL_PIXELS opaque pixels each, as
// expand_pixels writes them.  Each cell is the symbol whose two parts, each
// in the mean colour of the pixels it covers, come nearest its pixels (the
// least sum of squared differences; the space on a tie, then the lower
// blocks, then the left ones), its colours written at color_depth: 24 the
// exact RGB, 256 the nearest entries 16..255 of the standard palette, else
// the nearest of the 16 ANSI colours.  Each row sets its colours from its
// first cell on, only as they change, and ends with SGR 0; the rows are
// separated by a bare LF, as append_symbol_rows takes them.
std::string encode_symbol_rows(const uint32_t* rgba, int columns, int rows, int color_depth);

// Append the symbol rows (separated by a bare LF) to frame, each placed
// with a cursor move at its row of area.  A row equal to the one in shown at
// the same index is left out; shown ends up holding every row of printed.
void append_symbol_rows(std::string* frame, const char* printed, size_t length, const cell_area& area,
                        std::vector<std::string>* shown);

// Replace the header that chafa writes before a kitty image by one that
// shows the image_width x image_height pixels over the cells of area and
// does not move the cursor.  Returns printed unchanged when it has no
// header, or for another kind.
std::string replace_image_header(graphics_kind kind, const std::string& printed, const cell_area& area, int image_width,
                                 int image_height);

// The width x height framebuffer pixels (each masked to colors - 1) as an
// indexed PNG file: its palette the first colors entries of palette (6-bit
// components; colors 2, 4, 16 or 256) at 1, 2, 4 or 8 bits a pixel, as many
// as the colours need.  Returns the file's bytes; empty when libpng fails.
std::string encode_indexed_png(const uint8_t* pixels, int width, int height, int colors, const palette_entry* palette);

// The standard base64 of bytes (RFC 4648), padded.
std::string encode_base64(const std::string& bytes);

// An iTerm2 inline image of the file png (OSC 1337 ; File= ... BEL) shown
// over the cells of area, stretched to them.
std::string build_iterm2_image(const std::string& png, const cell_area& area);

// The width x height framebuffer pixels (each masked to colors - 1, colors
// 2..256) as a sixel image of out_width x out_height pixels (1..), scaled by
// the nearest pixel as expand_pixels scales: DCS 0;1;0 q, the raster
// attributes, a colour register for each pixel value drawn, with its own
// number and the palette's colour exactly (as the percentages of sixels
// give it), then every band of six rows, each colour's run-length encoded
// line in turn, each band ended by a graphics new line, and ST.
std::string encode_sixel_image(const uint8_t* pixels, int width, int height, int colors, const palette_entry* palette,
                               int out_width, int out_height);

// The undo of each change the graphics presenter makes to a terminal that
// draws in kind, pushed on the terminal's undo stack as it makes the change
// and popped as it undoes it.  Constant strings.
struct graphics_undo {
    const char* screen;      // the alternate screen, cursor hidden: attributes reset, main screen, cursor shown
    const char* screen_redo; // the alternate screen entered again, cursor hidden, after a continue
    const char* image;       // an image that stays on the screen: deleted; nullptr when none stays
    const char* frame;       // a frame being written: an image string cut short ended (ST), then
                             // synchronized output ended
};
graphics_undo undo_for(graphics_kind kind);
