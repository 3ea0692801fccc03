// What the terminal is and can do, asked of it once, at start, in one round
// trip: where its cursor stands, the kind of graphics it takes (told by the
// environment or by its replies), the size of its cells, its largest sixel
// image and its colours for symbols.  Every query is sent from here; the
// parsers of the replies are pure.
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
// how the terminal draws; returns false when they do not tell and the
// terminal must be asked.
bool kind_from_environment(char** envp, graphics_kind* kind);

// How the terminal draws, from its replies to the kitty graphics query and
// the primary device attributes request; symbols when neither says more.
graphics_kind kind_from_replies(const std::string& replies);

// Read a cell's size in pixels from a reply to CSI 16 t (CSI 6 ; h ; w t),
// each 1..REPLY_NUMBER_MAX.  Returns false, with nothing stored, when there
// is none.
bool parse_cell_size(const std::string& replies, int* width, int* height);

// Read the largest sixel image from a reply to XTSMGRAPHICS's read of the
// sixel geometry (CSI ? 2 ; 0 ; w ; h S), each 1..REPLY_NUMBER_MAX.  Returns
// false, with nothing stored, when there is none or it reports a failure.
bool parse_sixel_limit(const std::string& replies, int* width, int* height);

// Colours for symbols: 24 (direct colour), 256 or 16.  term may be null.
int symbol_color_depth(bool truecolor, const char* term);

// How the terminal draws graphics, found once.
struct graphics_abilities {
    graphics_kind kind;
    int color_depth;      // 24, 256 or 16, for symbols
    int cell_width;       // 1..REPLY_NUMBER_MAX pixels of a cell from CSI 16 t; 0 when not asked or not told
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
    bool kitty;       // the kitty graphics query, and a second cursor report after it
    bool cell_size;   // CSI 16 t: a graphics kind that may need it, and no pixel size told
    bool sixel_limit; // XTSMGRAPHICS: the terminal may draw sixels
};

// Choose the queries from what the environment told (kind_known, kind) and
// whether the terminal gives its size in pixels.
start_queries choose_start_queries(bool kind_known, graphics_kind kind, bool pixel_size_known);

// The bytes of the queries, in the order they are sent.
std::string compose_start_queries(const start_queries& queries);

// The cursor position reports that the queries ask for: 1 or 2.
int count_cursor_queries(const start_queries& queries);

// Where the text starts on a terminal of rows x columns cells that moved its
// cursor from before to after (cursor reports, from 1) while it was sent the
// kitty graphics query: it printed the query as text.  Stores the start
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
// and what the environment does not tell of how it draws.  The wait ends at
// the reply to the device attributes request, asked last, or after a short
// timeout.  A query it printed as text is erased.  Every byte received,
// the keys typed meanwhile among the replies, is appended to received.
terminal_answers ask_terminal(char** envp, int rows, int columns, std::string* received);
