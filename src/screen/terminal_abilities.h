// What the terminal can draw: the kind of graphics it takes, told by the
// environment or by its replies to queries, the size of its cells and its
// colours for symbols.  Pure.
#pragma once

#include <string>

// How the terminal draws a graphics mode.
enum graphics_kind {
    GRAPHICS_SYMBOLS, // Unicode block symbols in coloured cells
    GRAPHICS_SIXELS,  // DEC sixel images
    GRAPHICS_KITTY,   // kitty graphics protocol images
    GRAPHICS_ITERM2,  // iTerm2 inline images
};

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
