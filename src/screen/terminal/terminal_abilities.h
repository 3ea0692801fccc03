// What the terminal is and can do, asked of it once, at start, in one round
// trip: where its cursor stands, the kind of graphics it takes, the size of
// its cells, its largest sixel image and how many colours it shows (told by
// its replies, or by the environment where they say nothing).  Every query
// is sent from here; the parsers of the replies are pure.
#pragma once

#include <string>

// How the terminal draws a graphics mode.
enum graphics_kind {
    GRAPHICS_SYMBOLS, // Unicode block symbols in coloured cells
    GRAPHICS_SIXELS,  // DEC sixel images
    GRAPHICS_KITTY,   // kitty graphics protocol images
    GRAPHICS_ITERM2,  // iTerm2 inline images
};

// The largest number read from a reply; larger ones are taken as this.  No
// terminal has more rows, columns or pixels.
constexpr int REPLY_NUMBER_MAX = 65535;

// Decide from environment variables (a NULL-terminated "NAME=value" list)
// how the terminal draws; returns false when they do not tell.
bool kind_from_environment(char** envp, graphics_kind* kind);

// True when the environment names a terminal multiplexer (tmux, GNU screen)
// or the Linux console: only symbols are drawn there, and the terminal is
// asked nothing but its cursor and its device attributes.
bool is_graphics_ruled_out(char** envp);

// How the terminal draws, from its replies to the kitty graphics query and
// the primary device attributes request; symbols when neither says more.
graphics_kind kind_from_replies(const std::string& replies);

// How the terminal draws, from its replies and what the environment said
// (environment_known, environment_kind; kind_from_environment).  The
// replies weigh above the environment, which may be left over from another
// terminal: kitty's answer to its query gives kitty images, XTVERSION's
// naming iTerm2 gives iTerm2 images, the sixel attribute of the device
// attributes gives sixels; a terminal that answered the device attributes
// but none of those draws symbols.  Only where no device attributes came
// back does the environment choose, and symbols where it says nothing.
graphics_kind choose_graphics_kind(bool environment_known, graphics_kind environment_kind, const std::string& replies);

// Read a cell's size in pixels from a reply to CSI 16 t (CSI 6 ; h ; w t),
// each 1..REPLY_NUMBER_MAX.  Returns false, with nothing stored, when there
// is none.
bool parse_cell_size(const std::string& replies, int* width, int* height);

// Read the largest sixel image from a reply to XTSMGRAPHICS's read of the
// sixel geometry (CSI ? 2 ; 0 ; w ; h S), each 1..REPLY_NUMBER_MAX.  Returns
// false, with nothing stored, when there is none or it reports a failure.
bool parse_sixel_limit(const std::string& replies, int* width, int* height);

// Read the text area's size in pixels from a reply to CSI 14 t
// (CSI 4 ; h ; w t), each 1..REPLY_NUMBER_MAX.  Returns false, with nothing
// stored, when there is none.
bool parse_text_area(const std::string& replies, int* width, int* height);

// A cell's size in pixels from the text area's, area_width x area_height
// pixels (0..REPLY_NUMBER_MAX), over rows x columns cells: each at least 1.
// Returns false, with nothing stored, when the cells are not told (below 1)
// or the area gives a side below one pixel.
bool derive_cell_size(int area_width, int area_height, int rows, int columns, int* width, int* height);

// The colours a terminal showed for the direct colour set before the
// DECRQSS query of the SGR (CSI 38 ; 2 ; r ; g ; b m, then DCS $ q m ST),
// from its reply DCS 1 $ r ... m ST: 24 when it keeps the direct colour, 256
// when it took the nearest entry of its 256-colour palette (38 ; 5 ; n), 0
// when there is no reply or it says neither.
int color_depth_from_reply(const std::string& replies);

// Colours from the environment: 24 for COLORTERM's truecolor (truecolor),
// or a TERM name of direct colour ("-direct", "truecolor", "24bit" in it);
// 256 for a TERM name holding "256color"; else 16.  term may be null.
int color_depth_from_environment(bool truecolor, const char* term);

// The terminal's colours: the most that the environment or its reply to the
// colour query tells (a reply that says nothing, as xterm.js's, takes none
// away).  24, 256 or 16.
int choose_color_depth(bool truecolor, const char* term, const std::string& replies);

// How the terminal draws graphics, found once.
struct graphics_abilities {
    graphics_kind kind;
    int color_depth;      // 24, 256 or 16: the colours of its text and symbols
    int cell_width;       // 1..REPLY_NUMBER_MAX pixels of a cell (CSI 16 t, or the text area of
                          // CSI 14 t over the cells); 0 when not asked or not told
    int cell_height;      // 1..REPLY_NUMBER_MAX pixels; 0 when not asked or not told
    int sixel_max_width;  // 1..REPLY_NUMBER_MAX pixels of the widest sixel image; 0 when not told
    int sixel_max_height; // 1..REPLY_NUMBER_MAX pixels of the tallest; 0 when not told
};

// Read the cursor position reports among the replies (CSI row ; column R,
// both 1..REPLY_NUMBER_MAX), in the order they came, at most max of them.
// Returns how many were stored.
int parse_cursor_reports(const std::string& replies, int max, int* rows, int* columns);

// The queries worth sending at start, besides the cursor position report
// first and the primary device attributes request last.
struct start_queries {
    bool kitty;       // the kitty graphics query and XTVERSION, and a second cursor report
                      // after them (and after colors)
    bool colors;      // a direct colour and the DECRQSS query of the SGR, the colours reset
                      // (sent with kitty only, between the cursor reports)
    bool cell_size;   // CSI 16 t and CSI 14 t: no pixel size told
    bool sixel_limit; // XTSMGRAPHICS: the terminal may draw sixels
};

// Choose the queries: nothing of graphics where the environment rules them
// out (is_graphics_ruled_out), no colour query where it tells 24-bit colour
// already, no cell size where the terminal gives its size in pixels.
start_queries choose_start_queries(bool graphics_ruled_out, bool direct_color_known, bool pixel_size_known);

// The bytes of the queries, in the order they are sent.
std::string compose_start_queries(const start_queries& queries);

// The cursor position reports that the queries ask for: 1 or 2.
int count_cursor_queries(const start_queries& queries);

// Where the text starts on a terminal of rows x columns cells that moved its
// cursor from before to after (cursor reports, from 1) while it was sent the
// queries between them (the kitty graphics query, the colour query,
// XTVERSION): it printed some as text.  Stores the start
// position (before, or where the printed text begins after a scroll) and
// returns the bytes that erase the printed text and put the cursor at the
// start; empty, with before stored, when the cursor did not move.
std::string erase_printed_query(int rows, int columns, int row_before, int column_before, int row_after,
                                int column_after, int* start_row, int* start_column);

// What the terminal was asked at start, and what it said.
struct terminal_answers {
    bool cursor_known;           // the terminal reported its cursor
    int cursor_row;              // 1..REPLY_NUMBER_MAX where text starts; 0 when not known
    int cursor_column;           // 1..REPLY_NUMBER_MAX; 0 when not known
    int reports_asked;           // 1..2 cursor position reports asked
    graphics_abilities graphics; // how it draws graphics
};

// How the terminal draws, from the environment alone, for a terminal that
// cannot be asked (a writer).
graphics_abilities graphics_from_environment(char** envp);

// Ask the terminal of rows x columns cells everything at once: its cursor,
// how it draws and its colours.  The wait ends at the reply to the device
// attributes request, asked last, or after a short timeout.  A query it
// printed as text is erased, and the colours it was set for the colour
// query are reset.  Every byte received,
// the keys typed meanwhile among the replies, is appended to received.
terminal_answers ask_terminal(char** envp, int rows, int columns, std::string* received);
