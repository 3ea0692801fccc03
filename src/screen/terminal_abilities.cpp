// What the terminal is and can do: the queries sent to it at start, in one
// round trip, and what the environment and the replies say.
#include "screen/terminal_abilities.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <chafa.h>

#include "screen/terminal.h"

#define ESC "\x1b"
#define ST ESC "\\"

namespace {

constexpr int QUERY_TIMEOUT_MS = 300; // for replies from the terminal

const char SEQ_CURSOR_QUERY[] = ESC "[6n";
// Asks a kitty-protocol terminal to check a 1x1 RGB image without keeping it
// (a=q); terminals that know APC strings ignore it, a few print it as text.
const char SEQ_KITTY_QUERY[] = ESC "_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST;
const char SEQ_CELL_SIZE_QUERY[] = ESC "[16t";
// XTSMGRAPHICS: read (1) the sixel graphics geometry (item 2).
const char SEQ_SIXEL_LIMIT_QUERY[] = ESC "[?2;1;0S";
// The primary device attributes, which every terminal emulator answers: its
// reply ends the wait, since the replies come in the order of the queries.
const char SEQ_DEVICE_ATTRIBUTES_QUERY[] = ESC "[c";

// The most cells a terminal can print for SEQ_KITTY_QUERY: two a byte, for
// one that shows its ESC bytes as ^[, and one for a wrap pending before it.
constexpr int KITTY_QUERY_PRINTED_MAX = 2 * static_cast<int>(sizeof SEQ_KITTY_QUERY - 1) + 1;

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

// Append CSI row ; column H.
void append_cursor_move(std::string* out, int row, int column)
{
    char move[32];
    std::snprintf(move, sizeof move, ESC "[%d;%dH", row, column);
    *out += move;
}

} // namespace

// tmux passes neither images nor queries through to the terminal outside it,
// and it and GNU screen take an APC string (the kitty query) as a title or a
// status line to show: inside either only symbols are safe, and their TERM
// names them over ssh too, where TMUX and STY are not passed.  The Linux
// console draws no images.  iTerm2 and kitty name themselves.
bool kind_from_environment(char** envp, graphics_kind* kind)
{
    const char* tmux = g_environ_getenv(envp, "TMUX");
    const char* screen = g_environ_getenv(envp, "STY");
    const char* term = g_environ_getenv(envp, "TERM");
    bool multiplexer = (tmux != nullptr && tmux[0] != '\0') || (screen != nullptr && screen[0] != '\0');
    if (term != nullptr) {
        multiplexer = multiplexer || std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0;
    }
    if (multiplexer || (term != nullptr && std::strncmp(term, "linux", 5) == 0)) {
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
    if (replies.find(ESC "_Gi=31;OK") != std::string::npos) {
        return GRAPHICS_KITTY;
    }
    for (size_t at = replies.find(ESC "[?"); at != std::string::npos; at = replies.find(ESC "[?", at + 1)) {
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

// The first well-formed CSI 6 ; h ; w t among the replies gives the size.
bool parse_cell_size(const std::string& replies, int* width, int* height)
{
    for (size_t at = replies.find(ESC "["); at != std::string::npos; at = replies.find(ESC "[", at + 1)) {
        csi_reply r;
        if (read_csi(replies, at, &r) != 0 && r.marker == 0 && r.plain && r.final == 't' && r.count == 3 &&
            r.values[0] == 6 && r.values[1] > 0 && r.values[2] > 0) {
            *width = r.values[2];
            *height = r.values[1];
            return true;
        }
    }
    return false;
}

// Status 0 is success; 1..3 say the item, the action or the value failed.
bool parse_sixel_limit(const std::string& replies, int* width, int* height)
{
    for (size_t at = replies.find(ESC "[?"); at != std::string::npos; at = replies.find(ESC "[?", at + 1)) {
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

// COLORTERM's truecolor wins; a 256-colour TERM name comes next.
int symbol_color_depth(bool truecolor, const char* term)
{
    if (truecolor) {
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
    for (size_t at = replies.find(ESC "["); at != std::string::npos && found < max;
         at = replies.find(ESC "[", at + 1)) {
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

// The kitty query is worth asking only where the kind is not known; its
// second cursor report tells whether the terminal printed it.  Sixel
// terminals tell their largest image.  Every kind but symbols places its
// image by the cell's size in pixels.
start_queries choose_start_queries(bool kind_known, graphics_kind kind, bool pixel_size_known)
{
    start_queries q;
    q.kitty = !kind_known;
    q.sixel_limit = !kind_known || kind == GRAPHICS_SIXELS;
    q.cell_size = !pixel_size_known && (!kind_known || kind != GRAPHICS_SYMBOLS);
    return q;
}

// The cursor report first, before anything could be printed: it is where the
// text starts.  The device attributes last: their reply ends the wait.
std::string compose_start_queries(const start_queries& queries)
{
    std::string out = SEQ_CURSOR_QUERY;
    if (queries.kitty) {
        out += SEQ_KITTY_QUERY;
        out += SEQ_CURSOR_QUERY;
    }
    if (queries.cell_size)
        out += SEQ_CELL_SIZE_QUERY;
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
    if (advance > KITTY_QUERY_PRINTED_MAX)
        return std::string(); // longer than any printing of the query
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
    a.color_depth = symbol_color_depth(is_terminal_truecolor(), g_environ_getenv(envp, "TERM"));
    return a;
}

terminal_answers ask_terminal(char** envp, int rows, int columns, std::string* received)
{
    terminal_answers a = {false, 0, 0, 1, graphics_from_environment(envp)};
    graphics_kind kind = GRAPHICS_SYMBOLS;
    bool kind_known = kind_from_environment(envp, &kind);
    int size_rows, size_columns, pixel_width, pixel_height;
    read_terminal_size(&size_rows, &size_columns, &pixel_width, &pixel_height);
    start_queries queries = choose_start_queries(kind_known, kind, pixel_width > 0 && pixel_height > 0);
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
    if (!kind_known)
        a.graphics.kind = kind_from_replies(replies);
    if (queries.cell_size)
        parse_cell_size(replies, &a.graphics.cell_width, &a.graphics.cell_height);
    if (queries.sixel_limit)
        parse_sixel_limit(replies, &a.graphics.sixel_max_width, &a.graphics.sixel_max_height);
    return a;
}
