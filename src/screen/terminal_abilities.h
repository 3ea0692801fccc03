// What the terminal is and can do, asked of it: where its cursor stands at
// start, the kind of graphics it takes (told by the environment or by its
// replies to queries), the size of its cells and its colours for symbols.
// Every query is sent from here; the parsers of the replies are pure.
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

// How the terminal draws graphics, found once.
struct graphics_abilities {
    graphics_kind kind;
    int color_depth;      // 24, 256 or 16, for symbols
    int cell_width;       // 1.. pixels of a cell from CSI 16 t; 0 when not asked or not told
    int cell_height;      // 1.. pixels; 0 when not asked or not told
    int sixel_max_width;  // 1.. pixels of the largest sixel image the terminal shows; 0 when not told
    int sixel_max_height; // 1.. pixels; 0 when not told
};

// Read the terminal's answer to the cursor position report: the last
// ESC [ row ; column R among the replies, both from 1.  Returns false, with
// nothing stored, when there is none.
bool parse_cursor_report(const std::string& replies, int* row, int* column);

// Ask the terminal where its cursor stands (row and column from 1).  Returns
// false, with nothing stored, when it does not answer in time.  Keys typed
// meanwhile are appended to typed.
bool ask_cursor_position(int* row, int* column, std::string* typed);

// Find out how the terminal draws: from the environment where it tells,
// else from the terminal's replies; and for images the size of its cells
// where the terminal gives no pixel size.  Call with the alternate screen in
// force: a terminal that knows neither query may show it as text, and that
// screen is cleared.  Keys typed meanwhile are appended to typed.
graphics_abilities ask_graphics_abilities(std::string* typed);
