// The pure parts of the graphics presenter: how a terminal draws pictures,
// where the monitor's picture goes, and how the framebuffer turns into what
// libchafa and the terminal take.  No I/O; graphics_presenter.cpp and its
// tests use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"

// How the terminal draws a graphics mode.
enum graphics_kind {
    GRAPHICS_SYMBOLS, // Unicode block symbols in coloured cells
    GRAPHICS_SIXELS,  // DEC sixel images
    GRAPHICS_KITTY,   // kitty graphics protocol images
    GRAPHICS_ITERM2,  // iTerm2 inline images
};

// A rectangle of character cells on the terminal, from its top-left cell.
struct cell_area {
    int left;    // 0..terminal columns - 1
    int top;     // 0..terminal rows - 1
    int columns; // 1..terminal columns
    int rows;    // 1..terminal rows
};

// The largest area of whole cells inside columns x rows that shows the 4:3
// shape of a PC monitor, centred.  cell_width and cell_height (both > 0) are
// a cell's size in pixels, or just its shape.
cell_area fit_monitor_area(int columns, int rows, int cell_width, int cell_height);

// Decide from environment variables (a NULL-terminated "NAME=value" list)
// how the terminal draws; returns false when they do not tell and the
// terminal must be asked.
bool kind_from_environment(char** envp, graphics_kind* kind);

// How the terminal draws, from its replies to the kitty graphics query and
// the primary device attributes request; symbols when neither says more.
graphics_kind kind_from_replies(const std::string& replies);

// Read a cell's size in pixels from a reply to CSI 16 t (CSI 6 ; h ; w t).
// Returns false, with nothing stored, when there is none.
bool parse_cell_size(const std::string& replies, int* width, int* height);

// Colours for symbols: 24 (direct colour), 256 or 16.  term may be null.
int symbol_color_depth(bool truecolor, const char* term);

// Turn 256 palette entries of 6-bit components into opaque RGBA pixels of
// 8-bit components, stored as their bytes red, green, blue, alpha.
void expand_palette(const palette_entry* palette, uint32_t* rgba);

// Scale a width x height framebuffer to out_width x out_height (all > 0) by
// the nearest pixel, each looked up in the expanded palette rgba.
void expand_pixels(const uint8_t* pixels, int width, int height, const uint32_t* rgba, uint32_t* out, int out_width,
                   int out_height);

// Append chafa's symbol rows (separated by a bare LF) to frame, each placed
// with a cursor move at its row of area.  A row equal to the one in shown at
// the same index is left out; shown ends up holding every row of printed.
void append_symbol_rows(std::string* frame, const char* printed, size_t length, const cell_area& area,
                        std::vector<std::string>* shown);

// Replace the header that chafa writes before a kitty or iTerm2 image by one
// that shows the image_width x image_height pixels over the cells of area and
// does not move the cursor.  Returns printed unchanged when it has no header.
std::string replace_image_header(graphics_kind kind, const std::string& printed, const cell_area& area, int image_width,
                                 int image_height);

// The escape sequences that undo the graphics screen for a terminal that
// draws in kind: any frame or image cut short ended, images deleted,
// attributes reset, main screen, cursor shown.
const char* restore_sequence_for(graphics_kind kind);

// The id of the one kitty image the presenter shows.
constexpr int KITTY_IMAGE_ID = 0x5A4F; // any number 1..4294967295 not used by the query
