// What the terminal is and can do: the queries sent to it at start, in one
// round trip, and what the environment and the replies say.
#include "screen/terminal/terminal_abilities.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <chafa.h>

#include "screen/terminal/escapes.h"
#include "screen/terminal/output.h"
#include "screen/terminal/queries.h"
#include "screen/terminal/terminal.h"

namespace {

constexpr int QUERY_TIMEOUT_MS = 300; // for replies from the terminal

const char SEQ_CURSOR_QUERY[] = CSI "6n";
// Asks a kitty-protocol terminal to check a 1x1 RGB image without keeping it
// (a=q); terminals that know APC strings ignore it, a few print it as text.
const char SEQ_KITTY_QUERY[] = APC "Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST;
// A direct colour, the DECRQSS query of the SGR in force, and the colours
// reset: a terminal that keeps direct colours reports 38:2 (or 38;2), one
// that maps them to its 256-colour palette 38:5.  A terminal that knows
// neither takes the parameters as attributes (faint, bold, italic), which
// the reset ends, and DCS strings are ignored by every terminal that parses
// ECMA-48 (one that prints them is seen by the cursor reports around).
const char SEQ_COLOR_QUERY[] = CSI "38;2;1;2;3m" DCS "$qm" ST CSI "0m";
// XTVERSION: the terminal's name and version, DCS > | text ST.
const char SEQ_VERSION_QUERY[] = CSI ">0q";
const char SEQ_CELL_SIZE_QUERY[] = CSI "16t";
// The text area in pixels, for terminals that do not tell their cell (VTE).
const char SEQ_TEXT_AREA_QUERY[] = CSI "14t";
// XTSMGRAPHICS: read (1) the sixel graphics geometry (item 2).
const char SEQ_SIXEL_LIMIT_QUERY[] = CSI "?2;1;0S";
// The primary device attributes, which every terminal emulator answers: its
// reply ends the wait, since the replies come in the order of the queries.
const char SEQ_DEVICE_ATTRIBUTES_QUERY[] = CSI "c";

// The most cells a terminal can print for the queries between the two
// cursor reports: two a byte, for one that shows its ESC bytes as ^[, and
// one for a wrap pending before them.
constexpr int QUERIES_PRINTED_MAX =
    2 * static_cast<int>(sizeof SEQ_KITTY_QUERY - 1 + sizeof SEQ_COLOR_QUERY - 1 + sizeof SEQ_VERSION_QUERY - 1) + 1;

// One CSI sequence read from the replies.
struct csi_reply {
    char marker;   // the private marker ('<', '=', '>', '?') or 0
    int values[4]; // the first four parameters, 0..REPLY_NUMBER_MAX; 0 when empty
    int count;     // parameters given, 0..255
    bool plain;    // only digits and ';' after the marker
    char final;    // 0x40..0x7E
};

// Read the CSI sequence at replies[at], which is ESC [.  Returns the index
// after its final byte; 0 when it is cut short.
size_t read_csi(const std::string& replies, size_t at, csi_reply* r)
{
    *r = csi_reply{0, {0, 0, 0, 0}, 0, true, 0};
    size_t i = at + 2;
    if (i < replies.size() && replies[i] >= '<' && replies[i] <= '?')
        r->marker = replies[i++];
    for (; i < replies.size(); ++i) {
        char c = replies[i];
        if (c >= 0x40 && c <= 0x7E) {
            r->final = c;
            return i + 1;
        }
        if (c < 0x20 || c > 0x3F)
            return 0; // a control or a byte no sequence holds: cut short
        if (r->count == 0)
            r->count = 1;
        if (c >= '0' && c <= '9') {
            if (r->count <= 4) {
                int& v = r->values[r->count - 1];
                v = std::min(v * 10 + (c - '0'), REPLY_NUMBER_MAX);
            }
        } else if (c == ';') {
            r->count = std::min(r->count + 1, 255);
        } else {
            r->plain = false;
        }
    }
    return 0;
}

} // namespace

namespace {

// True when COLORTERM says the terminal shows 24-bit colour.
bool is_truecolor_environment(char** envp)
{
    const char* colorterm = g_environ_getenv(envp, "COLORTERM");
    return colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

} // namespace

// tmux passes neither images nor queries through to the terminal outside it,
// and it and GNU screen take an APC string (the kitty query) as a title or a
// status line to show, and GNU screen hands DCS strings to the terminal
// outside: inside either only symbols are safe, and their TERM names them
// over ssh too, where TMUX and STY are not passed.  The Linux console draws
// no images, and prints the text of a DCS string.
bool is_graphics_ruled_out(char** envp)
{
    const char* tmux = g_environ_getenv(envp, "TMUX");
    const char* screen = g_environ_getenv(envp, "STY");
    const char* term = g_environ_getenv(envp, "TERM");
    bool multiplexer = (tmux != nullptr && tmux[0] != '\0') || (screen != nullptr && screen[0] != '\0');
    if (term != nullptr) {
        multiplexer = multiplexer || std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0;
    }
    return multiplexer || (term != nullptr && std::strncmp(term, "linux", 5) == 0);
}

// iTerm2 and kitty name themselves.
bool kind_from_environment(char** envp, graphics_kind* kind)
{
    if (is_graphics_ruled_out(envp)) {
        *kind = GRAPHICS_SYMBOLS;
        return true;
    }
    const char* program = g_environ_getenv(envp, "TERM_PROGRAM");
    if (program != nullptr && std::strcmp(program, "iTerm.app") == 0) {
        *kind = GRAPHICS_ITERM2;
        return true;
    }
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    bool decided = true;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
        *kind = GRAPHICS_KITTY;
    } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
        *kind = GRAPHICS_ITERM2;
    } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        *kind = GRAPHICS_SIXELS;
    } else {
        decided = false;
    }
    chafa_term_info_unref(info);
    return decided;
}

// A kitty terminal answers the query with ESC _ G i=31 ; OK ST.  The DA1
// reply is CSI ? class ; attribute ; ... c, and attribute 4 is sixel graphics.
graphics_kind kind_from_replies(const std::string& replies)
{
    if (replies.find(APC "Gi=31;OK") != std::string::npos) {
        return GRAPHICS_KITTY;
    }
    for (size_t at = replies.find(CSI "?"); at != std::string::npos; at = replies.find(CSI "?", at + 1)) {
        size_t end = at + 3;
        while (end < replies.size() && ((replies[end] >= '0' && replies[end] <= '9') || replies[end] == ';')) {
            end++;
        }
        if (end >= replies.size() || replies[end] != 'c') {
            continue; // not a DA1 reply
        }
        // The first parameter is the terminal's class; the attributes follow.
        size_t field = replies.find(';', at + 3);
        while (field != std::string::npos && field < end) {
            size_t next = replies.find(';', field + 1);
            size_t stop = std::min(next == std::string::npos ? end : next, end);
            if (replies.compare(field + 1, stop - field - 1, "4") == 0) {
                return GRAPHICS_SIXELS;
            }
            field = next;
        }
    }
    return GRAPHICS_SYMBOLS;
}

namespace {

// XTVERSION's reply is DCS > | name version ST; iTerm2 writes "iTerm2 3.5.0".
bool is_iterm2_version(const std::string& replies)
{
    return replies.find(DCS ">|iTerm2 ") != std::string::npos;
}

// A DA1 reply among the replies: the terminal answered, whatever it said.
bool has_device_attributes(const std::string& replies)
{
    for (size_t at = replies.find(CSI "?"); at != std::string::npos; at = replies.find(CSI "?", at + 1)) {
        csi_reply r;
        if (read_csi(replies, at, &r) != 0 && r.marker == '?' && r.plain && r.final == 'c')
            return true;
    }
    return false;
}

} // namespace

graphics_kind choose_graphics_kind(bool environment_known, graphics_kind environment_kind, const std::string& replies)
{
    graphics_kind told = kind_from_replies(replies);
    if (told == GRAPHICS_KITTY)
        return told;
    // iTerm2 says sixels in its device attributes too; its own images are
    // the better choice there.
    if (is_iterm2_version(replies))
        return GRAPHICS_ITERM2;
    if (told == GRAPHICS_SIXELS || has_device_attributes(replies))
        return told;
    return environment_known ? environment_kind : GRAPHICS_SYMBOLS;
}

namespace {

// The first well-formed CSI code ; h ; w t among the replies gives the size.
bool parse_window_report(const std::string& replies, int code, int* width, int* height)
{
    for (size_t at = replies.find(CSI); at != std::string::npos; at = replies.find(CSI, at + 1)) {
        csi_reply r;
        if (read_csi(replies, at, &r) != 0 && r.marker == 0 && r.plain && r.final == 't' && r.count == 3 &&
            r.values[0] == code && r.values[1] > 0 && r.values[2] > 0) {
            *width = r.values[2];
            *height = r.values[1];
            return true;
        }
    }
    return false;
}

} // namespace

bool parse_cell_size(const std::string& replies, int* width, int* height)
{
    return parse_window_report(replies, 6, width, height);
}

bool parse_text_area(const std::string& replies, int* width, int* height)
{
    return parse_window_report(replies, 4, width, height);
}

// Whole pixels: a text area with a pixel or two of padding gives the cell.
bool derive_cell_size(int area_width, int area_height, int rows, int columns, int* width, int* height)
{
    if (rows < 1 || columns < 1 || area_width < columns || area_height < rows)
        return false;
    *width = area_width / columns;
    *height = area_height / rows;
    return true;
}

// Status 0 is success; 1..3 say the item, the action or the value failed.
bool parse_sixel_limit(const std::string& replies, int* width, int* height)
{
    for (size_t at = replies.find(CSI "?"); at != std::string::npos; at = replies.find(CSI "?", at + 1)) {
        csi_reply r;
        if (read_csi(replies, at, &r) != 0 && r.marker == '?' && r.plain && r.final == 'S' && r.count == 4 &&
            r.values[0] == 2 && r.values[1] == 0 && r.values[2] > 0 && r.values[3] > 0) {
            *width = r.values[2];
            *height = r.values[3];
            return true;
        }
    }
    return false;
}

// The reply's parameters are those of an SGR: 38 then 2 or 5, as
// sub-parameters (38:2::1:2:3, 38:2:1:2:3) or as parameters (38;2;1;2;3).
int color_depth_from_reply(const std::string& replies)
{
    size_t at = replies.find(DCS "1$r");
    if (at == std::string::npos)
        return 0;
    size_t end = replies.find(ST, at);
    if (end == std::string::npos || end == at + 5 || replies[end - 1] != 'm')
        return 0;
    std::string params = replies.substr(at + 5, end - 1 - (at + 5));
    for (size_t start = 0; start <= params.size();) {
        size_t stop = params.find(';', start);
        if (stop == std::string::npos)
            stop = params.size();
        std::string param = params.substr(start, stop - start);
        std::string next;
        if (stop < params.size()) {
            size_t after = params.find_first_of(";", stop + 1);
            next = params.substr(stop + 1, (after == std::string::npos ? params.size() : after) - stop - 1);
        }
        if (param == "38:2" || param.compare(0, 5, "38:2:") == 0 || (param == "38" && next == "2"))
            return 24;
        if (param == "38:5" || param.compare(0, 5, "38:5:") == 0 || (param == "38" && next == "5"))
            return 256;
        start = stop + 1;
    }
    return 0;
}

// ncurses names its direct-colour entries NAME-direct (xterm-direct,
// konsole-direct, ...); others use truecolor or 24bit in the name.
int color_depth_from_environment(bool truecolor, const char* term)
{
    if (truecolor) {
        return 24;
    }
    if (term != nullptr && (std::strstr(term, "-direct") != nullptr || std::strstr(term, "truecolor") != nullptr ||
                            std::strstr(term, "24bit") != nullptr)) {
        return 24;
    }
    if (term != nullptr && std::strstr(term, "256color") != nullptr) {
        return 256;
    }
    return 16;
}

int parse_cursor_reports(const std::string& replies, int max, int* rows, int* columns)
{
    int found = 0;
    for (size_t at = replies.find(CSI); at != std::string::npos && found < max; at = replies.find(CSI, at + 1)) {
        csi_reply r;
        if (read_csi(replies, at, &r) != 0 && r.marker == 0 && r.plain && r.final == 'R' && r.count == 2 &&
            r.values[0] > 0 && r.values[1] > 0) {
            rows[found] = r.values[0];
            columns[found] = r.values[1];
            found++;
        }
    }
    return found;
}

// 24 (millions of colours) is the most, then 256, then 16.
int choose_color_depth(bool truecolor, const char* term, const std::string& replies)
{
    int environment = color_depth_from_environment(truecolor, term), reply = color_depth_from_reply(replies);
    if (environment == 24 || reply == 24)
        return 24;
    return environment == 256 || reply == 256 ? 256 : 16;
}

// The replies weigh above the environment, so the graphics queries go out
// wherever images may be drawn; the second cursor report tells whether the
// terminal printed any of them.  Every kind but symbols places its image by
// the cell's size in pixels.
start_queries choose_start_queries(bool graphics_ruled_out, bool direct_color_known, bool pixel_size_known)
{
    start_queries q;
    q.kitty = !graphics_ruled_out;
    q.colors = !graphics_ruled_out && !direct_color_known;
    q.sixel_limit = !graphics_ruled_out;
    q.cell_size = !graphics_ruled_out && !pixel_size_known;
    return q;
}

// The cursor report first, before anything could be printed: it is where the
// text starts.  The device attributes last: their reply ends the wait.
std::string compose_start_queries(const start_queries& queries)
{
    std::string out = SEQ_CURSOR_QUERY;
    if (queries.kitty) {
        out += SEQ_KITTY_QUERY;
        if (queries.colors)
            out += SEQ_COLOR_QUERY;
        out += SEQ_VERSION_QUERY;
        out += SEQ_CURSOR_QUERY;
    }
    if (queries.cell_size) {
        out += SEQ_CELL_SIZE_QUERY;
        out += SEQ_TEXT_AREA_QUERY;
    }
    if (queries.sixel_limit)
        out += SEQ_SIXEL_LIMIT_QUERY;
    out += SEQ_DEVICE_ATTRIBUTES_QUERY;
    return out;
}

int count_cursor_queries(const start_queries& queries)
{
    return queries.kitty ? 2 : 1;
}

// The text printed runs from before to the cell left of after.  Printed on
// the bottom row it may have scrolled the screen by whole rows: the scroll is
// the one that makes the text's length come out between 1 and the most the
// query prints (one value where a row is longer than that).  A cursor left
// on the last column may stand on the last cell printed (a wrap pending), so
// that cell is erased too.
std::string erase_printed_query(int rows, int columns, int row_before, int column_before, int row_after,
                                int column_after, int* start_row, int* start_column)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    int r0 = std::min(std::max(row_before, 1), rows), c0 = std::min(std::max(column_before, 1), columns);
    int r1 = std::min(std::max(row_after, 1), rows), c1 = std::min(std::max(column_after, 1), columns);
    *start_row = r0;
    *start_column = c0;
    long advance = static_cast<long>(r1 - r0) * columns + (c1 - c0);
    if (advance == 0)
        return std::string();
    long scrolled = 0;
    if (advance < 1) {
        if (r1 != rows)
            return std::string(); // moved back with no scroll: not printed text
        scrolled = (1 - advance + columns - 1) / columns;
        advance += scrolled * columns;
    }
    if (advance > QUERIES_PRINTED_MAX)
        return std::string(); // longer than any printing of the queries
    long top = r0 - scrolled;
    if (top < 1) { // its start scrolled off the screen
        top = 1;
        c0 = 1;
    }
    int last_column = c1 == columns ? columns : c1 - 1; // on row r1; 0: nothing there
    std::string out;
    for (long row = top; row <= r1; ++row) {
        int from = row == top ? c0 : 1;
        int to = row == r1 ? last_column : columns;
        if (to < from)
            continue;
        // Blanks rather than ECH, which the oldest terminals lack; the
        // colours are still the terminal's defaults.
        append_cursor_move(&out, static_cast<int>(row), from);
        out.append(static_cast<size_t>(to - from + 1), ' ');
    }
    *start_row = static_cast<int>(top);
    *start_column = c0;
    append_cursor_move(&out, *start_row, *start_column);
    return out;
}

graphics_abilities graphics_from_environment(char** envp)
{
    graphics_abilities a = {GRAPHICS_SYMBOLS, 16, 0, 0, 0, 0};
    kind_from_environment(envp, &a.kind);
    a.color_depth = color_depth_from_environment(is_truecolor_environment(envp), g_environ_getenv(envp, "TERM"));
    return a;
}

terminal_answers ask_terminal(char** envp, int rows, int columns, std::string* received)
{
    terminal_answers a = {false, 0, 0, 1, graphics_from_environment(envp)};
    graphics_kind kind = GRAPHICS_SYMBOLS;
    bool kind_known = kind_from_environment(envp, &kind);
    bool ruled_out = is_graphics_ruled_out(envp);
    int size_rows, size_columns, pixel_width, pixel_height;
    read_terminal_size(&size_rows, &size_columns, &pixel_width, &pixel_height);
    start_queries queries =
        choose_start_queries(ruled_out, a.graphics.color_depth == 24, pixel_width > 0 && pixel_height > 0);
    std::string replies = query_terminal(compose_start_queries(queries), QUERY_TIMEOUT_MS);
    received->append(replies);
    a.reports_asked = count_cursor_queries(queries);

    int report_rows[2], report_columns[2];
    int reports = parse_cursor_reports(replies, a.reports_asked, report_rows, report_columns);
    if (reports > 0) {
        a.cursor_known = true;
        a.cursor_row = report_rows[0];
        a.cursor_column = report_columns[0];
    }
    if (queries.kitty && reports == 2) {
        write_terminal(erase_printed_query(rows,
                                           columns,
                                           report_rows[0],
                                           report_columns[0],
                                           report_rows[1],
                                           report_columns[1],
                                           &a.cursor_row,
                                           &a.cursor_column));
    }
    if (!ruled_out)
        a.graphics.kind = choose_graphics_kind(kind_known, kind, replies);
    a.graphics.color_depth =
        choose_color_depth(is_truecolor_environment(envp), g_environ_getenv(envp, "TERM"), replies);
    if (queries.cell_size && !parse_cell_size(replies, &a.graphics.cell_width, &a.graphics.cell_height)) {
        int area_width, area_height;
        if (parse_text_area(replies, &area_width, &area_height))
            derive_cell_size(
                area_width, area_height, size_rows, size_columns, &a.graphics.cell_width, &a.graphics.cell_height);
    }
    if (queries.sixel_limit)
        parse_sixel_limit(replies, &a.graphics.sixel_max_width, &a.graphics.sixel_max_height);
    return a;
}
