// The text presenter: cursor moves, colour changes as the shortest SGR
// sequence for what changed, glyphs, scrolls and clears sent to the
// terminal, and the cursor left below the text at the end.
#include "screen/present/text_presenter.h"

#include <algorithm>
#include <cstring>

#include "cp437/cp437.h"
#include "printable_ascii.h"
#include "screen/model/graphics_model.h"
#include "screen/present/terminal_colors.h"
#include "screen/terminal/escapes.h"
#include "screen/terminal/output.h"
#include "screen/terminal/undo_stack.h"

namespace {

// The colour depths the presenter writes, as indices of its tables.
enum sgr_depth {
    SGR_DEPTH_16,  // the 16 ANSI colours, in the terminal's own palette
    SGR_DEPTH_256, // entries 16..255 of the standard 256-colour palette
    SGR_DEPTH_24,  // direct colour, the exact RGB
    SGR_DEPTHS,
};

constexpr uint8_t ATTR_BLINK = 0x80;
constexpr uint8_t TEXT_DEFAULT_ATTR = 0x07; // the text mode's colours when set: 7 on 0

// The most bytes of an SGR sequence that build_sgr_change writes: "0;",
// two colours, copied 32 bytes each, and blink.
constexpr size_t SGR_CHANGE_MAX = 64;

// The bytes past the UTF-8 of a run of glyphs that put_glyph_utf8 may
// write over: it stores sixteen at a time, the last of a run too.
constexpr size_t GLYPH_WRITE_SLACK = 16;

// A glyph run's colours and UTF-8, 4 bytes stored for each glyph, fit the
// output buffer: a run is at most a row.
static_assert(SGR_CHANGE_MAX + 4 * static_cast<size_t>(TEXT_MAX_COLUMNS) + GLYPH_WRITE_SLACK <= TERM_OUTPUT_CAPACITY,
              "a row of glyphs fits the output buffer");

#ifdef __SSE2__
// Write the UTF-8 of the size (1..16) glyphs at block (sixteen bytes
// readable) at out, and return where it ends; up to GLYPH_WRITE_SLACK bytes
// after the end are written over.  Printable ASCII is its own UTF-8: the
// block is stored whole, and each other glyph's UTF-8 goes in after as many
// of them as come before it.  A block with one other glyph at most, as text
// has most of them, takes no branch on where or whether it is: a branch
// there that goes either way from one block to the next costs more than the
// rest of the block.
__attribute__((always_inline)) inline char* put_block_utf8(char* out, const uint8_t* block, size_t size)
{
    __m128i bytes = load_ascii_block(block);
    unsigned others = ~printable_ascii_mask(bytes) & (0xFFFFu >> (16 - size));
    // The first other glyph, or size (a byte of the slack) where none.
    size_t at = static_cast<size_t>(__builtin_ctz(others | (1u << size)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    out += at;
    if ((others & (others - 1)) == 0) {
        // 1 for the other glyph, 0 for none; as a mask, all ones or none.
        size_t taken = static_cast<size_t>(others != 0);
        uint8_t b = block[at];
        std::memcpy(out, CP437_UTF8.bytes[b], 4);
        out += CP437_UTF8.length[b] & (0 - taken);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load_ascii_block(block + at + taken));
        return out + (size - at - taken);
    }
    while (others != 0) {
        size_t other = static_cast<size_t>(__builtin_ctz(others));
        others &= others - 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load_ascii_block(block + at));
        out += other - at;
        uint8_t b = block[other];
        std::memcpy(out, CP437_UTF8.bytes[b], 4);
        out += CP437_UTF8.length[b];
        at = other + 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load_ascii_block(block + at));
    return out + (size - at);
}
#endif

// Write the UTF-8 of count (1 or more) glyphs of text (TEXT_WALK_SLACK bytes
// after them readable) at out, and return where it ends; up to
// GLYPH_WRITE_SLACK bytes after the end are written over.  Sixteen glyphs a
// step.
__attribute__((always_inline)) inline char* put_glyph_utf8(char* out, const uint8_t* text, size_t count)
{
#ifdef __SSE2__
    const uint8_t* end = text + count;
    for (const uint8_t* block = text; block < end; block += 16)
        out = put_block_utf8(out, block, end - block < 16 ? static_cast<size_t>(end - block) : 16);
#else
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out, CP437_UTF8.bytes[text[i]], 4);
        out += CP437_UTF8.length[text[i]];
    }
#endif
    return out;
}

// What the text presenter may have in force when the terminal is given back:
// colours, and a cursor hidden by anything before; the cursor move to a
// fresh line below the text follows it.
const char TEXT_UNDO[] = CSI "0m" CSI "?25h";
constexpr size_t TEXT_UNDO_SIZE = sizeof TEXT_UNDO - 1;

// A line end on the bottom row, scrolling, and the new row erased in the
// colours in force.
const char SEQ_SCROLL_LINE[] = "\r\n" CSI "K";
// The screen erased in the colours in force, the cursor home.
const char SEQ_CLEAR[] = CSI "2J" CSI "H";
// The same in the terminal's own colours.
const char SEQ_CLEAR_IN_OWN_COLORS[] = CSI "0m" CSI "2J" CSI "H";

// What the terminal shows of the text mode.
struct text_presenter {
    bool shown;            // a terminal shows the text
    bool cursor_known;     // the terminal's cursor is at cursor_row, cursor_column
    bool wrap_pending;     // the presenter's glyphs took the last cell of
                           // cursor_row, and the cursor waits there to wrap
    bool message_wrap;     // standard output's text likely left it waiting so
    int16_t cursor_row;    // 1..rows: where the cursor is, or was last thought
    int16_t cursor_column; // 1..columns
    int attr;              // attribute in force on the terminal; -1 unknown
    int depth;             // sgr_depth: the colours written
    bool own_colors;       // since the text mode was set, the terminal's own colours are in
                           // force (SGR 0) and its screen is blank in them
    bool moved;            // a text operation ran since standard output last
                           // wrote: the cursor belongs at the text position
    int16_t rows;          // 1..32767: the terminal's rows as last seen
    int16_t columns;       // 1..32767: its columns
    int16_t lowest_row;    // 0..rows: the lowest row holding text written by
                           // the program (0: none) since the last clear
    int undo_place;        // the undo's place on the terminal's stack; -1 none
    int16_t undo_row;      // 1..rows+1: the row the undo leaves the cursor on;
                           // rows+1 is the bottom row, scrolled up
};

text_presenter g_text = {false, false, false, false, 1, 1, -1, SGR_DEPTH_16, false, false, 1, 1, 0, -1, 0};

// The SGR parameters that select one colour, such as "38;2;170;85;0" or
// "94", and the separator after them, in 32 bytes that are copied whole.
struct alignas(16) sgr_param {
    char bytes[31];
    uint8_t length; // 3..17, the separator's included
};

// Every colour's parameters, at each depth: [sgr_depth][colour].
struct sgr_param_table {
    sgr_param foreground[SGR_DEPTHS][16]; // text colours 0..15
    sgr_param background[SGR_DEPTHS][8];  // backgrounds 0..7
};

// The parameters of PC colour pc (0..15) as a text colour (foreground) or
// as a background, at depth (sgr_depth).
sgr_param make_sgr_param(int pc, bool foreground, int depth)
{
    static_assert(TERMINAL_COLOR_PARAM_MAX + 1 <= sizeof(sgr_param::bytes), "a colour's parameters fit");
    int color_depth = depth == SGR_DEPTH_24 ? 24 : depth == SGR_DEPTH_256 ? 256 : 16;
    uint8_t rgb[3];
    get_text_rgb(pc, rgb);
    sgr_param param = {};
    char* p = put_terminal_color(param.bytes, choose_terminal_color(rgb, color_depth), foreground, color_depth);
    *p++ = ';';
    param.length = static_cast<uint8_t>(p - param.bytes);
    return param;
}

sgr_param_table make_sgr_param_table()
{
    sgr_param_table table = {};
    for (int depth = 0; depth < SGR_DEPTHS; ++depth) {
        for (int pc = 0; pc < 16; ++pc)
            table.foreground[depth][pc] = make_sgr_param(pc, true, depth);
        for (int pc = 0; pc < 8; ++pc)
            table.background[depth][pc] = make_sgr_param(pc, false, depth);
    }
    return table;
}

const sgr_param_table SGR_PARAMS = make_sgr_param_table();

// Append one parameter and the separator after it; p has room for 32 bytes.
inline char* put_sgr_param(char* p, const sgr_param& param)
{
    std::memcpy(p, param.bytes, sizeof param);
    return p + param.length;
}

// Build the SGR sequence that takes the terminal from attribute from (-1:
// unknown, so everything is reset and set) to attribute to at depth
// (sgr_depth): only the parts that differ, text colour, background and blink
// ("5" on, "25" off), in one sequence.  out has room for SGR_CHANGE_MAX
// bytes.  Returns the length; 0 when nothing differs.
__attribute__((always_inline)) inline size_t build_sgr_change(int from, uint8_t to, int depth, char* out)
{
    unsigned changed = from < 0 ? 0xFFu : static_cast<unsigned>(from ^ to);
    if (changed == 0)
        return 0;
    char* p = out;
    std::memcpy(p, CSI, 2);
    p += 2;
    if (from < 0) {
        *p++ = '0';
        *p++ = ';';
    }
    if (changed & 0x0F)
        p = put_sgr_param(p, SGR_PARAMS.foreground[depth][to & 0x0F]);
    if (changed & 0x70)
        p = put_sgr_param(p, SGR_PARAMS.background[depth][(to >> 4) & 0x07]);
    if (from < 0 ? (to & ATTR_BLINK) != 0 : (changed & ATTR_BLINK) != 0) {
        if (to & ATTR_BLINK) {
            std::memcpy(p, "5;", 2);
            p += 2;
        } else {
            std::memcpy(p, "25;", 3);
            p += 3;
        }
    }
    p[-1] = 'm'; // over the last separator
    return static_cast<size_t>(p - out);
}

void send_new_attr(uint8_t attr)
{
    char sequence[SGR_CHANGE_MAX];
    size_t length = build_sgr_change(g_text.attr, attr, g_text.depth, sequence);
    write_terminal(sequence, length);
    g_text.attr = attr;
    g_text.own_colors = false;
}

inline void send_attr(uint8_t attr)
{
    if (g_text.attr != attr)
        send_new_attr(attr);
}

// Build the bytes that leave the terminal to the shell: the undo, then the
// cursor at column 1 of row (1..rows), or on the bottom row scrolled up a
// line when row is rows + 1.  out has room for TERM_UNDO_LENGTH bytes.
// Returns the length.
size_t build_text_exit(int16_t row, int16_t rows, char* out)
{
    char* p = out;
    std::memcpy(p, TEXT_UNDO, TEXT_UNDO_SIZE);
    p += TEXT_UNDO_SIZE;
    p = put_cursor_move(p, row > rows ? rows : row, 1);
    // In the default colours, so the new row is blank in them.
    if (row > rows) {
        *p++ = '\r';
        *p++ = '\n';
    }
    return static_cast<size_t>(p - out);
}

// The row the terminal's cursor leaves on at the end, with the cursor on
// cursor_row: the first row below every row holding the program's text, or
// the cursor's own row when it is lower.  1..rows+1.
int16_t find_exit_row(int16_t cursor_row)
{
    int16_t row = static_cast<int16_t>(g_text.lowest_row + 1);
    if (cursor_row > row)
        row = cursor_row;
    return row > g_text.rows ? static_cast<int16_t>(g_text.rows + 1) : row;
}

// Keep the undo on the terminal's stack leaving the cursor below the text,
// so that a signal gives the shell a fresh line too.
__attribute__((noinline)) void rebuild_exit_undo(int16_t row)
{
    char sequence[TERM_UNDO_LENGTH + 1];
    size_t length = build_text_exit(row, g_text.rows, sequence);
    sequence[length] = '\0';
    replace_terminal_undo(g_text.undo_place, sequence);
    g_text.undo_row = row;
}

// Rebuilt only when the row it goes to is above the exit row, or more than
// one row below it: text that scrolls on the bottom row moves the exit row
// between the bottom row and the scroll below it at every line, and a
// signal's one blank line more costs nothing.
inline void follow_exit_row()
{
    int16_t row = find_exit_row(g_text.cursor_row);
    if (row > g_text.undo_row || row + 1 < g_text.undo_row)
        rebuild_exit_undo(row);
}

// The text model's size is the terminal's as far as it is known.
inline void follow_size(const adapter_model& m)
{
    g_text.rows = m.rows;
    g_text.columns = m.columns;
    if (g_text.lowest_row > m.rows)
        g_text.lowest_row = m.rows;
    if (g_text.cursor_row > m.rows)
        g_text.cursor_row = m.rows;
}

// The terminal's cursor is at row, column after what was just sent.
void place_cursor(int16_t row, int16_t column)
{
    g_text.cursor_known = true;
    g_text.wrap_pending = false;
    g_text.message_wrap = false;
    g_text.cursor_row = row;
    g_text.cursor_column = column;
}

void send_new_cursor(int16_t row, int16_t column)
{
    // The next row's start, from the wait to wrap at the end of the row
    // above: CR LF is shorter.  (On a row of one cell the CR moves the
    // cursor nowhere, and some terminals then keep waiting to wrap.)
    if (g_text.wrap_pending && row == g_text.cursor_row + 1 && column == 1 && g_text.columns > 1) {
        write_terminal("\r\n", 2);
        place_cursor(row, column);
        follow_exit_row();
        return;
    }
    char move[CURSOR_MOVE_MAX];
    write_terminal(move, static_cast<size_t>(put_cursor_move(move, row, column) - move));
    place_cursor(row, column);
    follow_exit_row();
}

inline void send_cursor(int16_t row, int16_t column)
{
    if (!g_text.cursor_known || g_text.cursor_row != row || g_text.cursor_column != column)
        send_new_cursor(row, column);
}

// The terminal scrolled up a row: the text in it went up too.
void note_scroll()
{
    if (g_text.lowest_row > 0)
        --g_text.lowest_row;
}

// Follow the terminal's cursor through text that standard output wrote as
// it stood there, as a terminal moves it: each character takes a cell and
// wraps past the last column, CR LF and the bottom row's scroll, a tab to
// its stop.  UTF-8 continuation bytes take no cell; every character is
// taken as one cell wide.
void follow_written_text(const char* text, size_t length)
{
    int16_t row = g_text.cursor_row, column = g_text.cursor_column;
    bool pending = g_text.wrap_pending || g_text.message_wrap;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (b == '\n') {
            column = 1;
            pending = false;
            if (row < g_text.rows)
                ++row;
            else
                note_scroll();
        } else if (b == '\r') {
            column = 1;
            pending = false;
        } else if (b == '\t') {
            if (!pending)
                column = static_cast<int16_t>(std::min<int>(g_text.columns, (column - 1) / 8 * 8 + 9));
        } else if (b == '\b') {
            if (pending)
                pending = false;
            else if (column > 1)
                --column;
        } else if (b < 0x20 || b == 0x7F || (b & 0xC0) == 0x80) {
            // A control or a byte within a character: no cell.
        } else {
            if (pending) {
                pending = false;
                column = 1;
                if (row < g_text.rows)
                    ++row;
                else
                    note_scroll();
            }
            if (row > g_text.lowest_row)
                g_text.lowest_row = row;
            if (column < g_text.columns)
                ++column;
            else
                pending = true;
        }
    }
    g_text.cursor_row = row;
    g_text.cursor_column = column;
    g_text.wrap_pending = false;
    g_text.message_wrap = pending;
}

} // namespace

// 24, 256 or 16 colours as the presenter's depth.
int to_sgr_depth(int color_depth)
{
    return color_depth == 24 ? SGR_DEPTH_24 : color_depth == 256 ? SGR_DEPTH_256 : SGR_DEPTH_16;
}

void start_text_presenter(bool shown, int color_depth)
{
    g_text =
        text_presenter{shown, false, false, false, 1, 1, -1, to_sgr_depth(color_depth), false, false, 1, 1, 0, -1, 0};
    if (shown)
        g_text.undo_place = push_terminal_undo(TEXT_UNDO, "");
}

void choose_text_colors(int color_depth)
{
    g_text.depth = to_sgr_depth(color_depth);
    g_text.attr = -1; // the next colours are set whole, at the new depth
}

bool is_text_shown()
{
    return g_text.shown;
}

void note_text_operation()
{
    g_text.moved = true;
}

void forget_text_terminal()
{
    g_text.cursor_known = false;
    g_text.attr = -1;
}

void note_standard_output(const adapter_model& m, const char* text, size_t length)
{
    follow_size(m);
    follow_written_text(text, length);
    // Where a character wider than one cell, or a terminal of its own mind,
    // put the cursor is not known for sure: the next text places it again.
    g_text.cursor_known = false;
    g_text.moved = false;
    follow_exit_row();
}

void assume_text_cursor(const adapter_model& m)
{
    follow_size(m);
    place_cursor(m.row, m.column);
    // What stands left of the cursor, the shell's, stays above the end.
    g_text.lowest_row = static_cast<int16_t>(m.column > 1 ? m.row : m.row - 1);
    follow_exit_row();
}

namespace {

// The text scrolled up a row, the text in attribute attr, on a terminal of
// rows x columns: the terminal scrolls too, the new row in the background
// colour.
void send_scroll(int16_t rows, int16_t columns, uint8_t attr)
{
    // On the bottom row, the cursor waiting to wrap after its last cell
    // goes to column 1 with the CR (but for a row of one cell, as in
    // send_new_cursor); from anywhere else it is moved to the bottom row
    // first.  The erase makes the new row take the background colour on
    // terminals that scroll in their default colour.
    if (!g_text.wrap_pending || g_text.cursor_row != rows || columns == 1)
        send_cursor(rows, g_text.cursor_known ? g_text.cursor_column : 1);
    send_attr(attr);
    // Into the buffer's room, a copy of known size: a scroll comes at
    // nearly every line.
    std::memcpy(reserve_terminal_output(sizeof SEQ_SCROLL_LINE - 1), SEQ_SCROLL_LINE, sizeof SEQ_SCROLL_LINE - 1);
    commit_terminal_output(sizeof SEQ_SCROLL_LINE - 1);
    place_cursor(rows, 1);
    note_scroll();
    follow_exit_row();
}

} // namespace

text_follower follow_text(const adapter_model& m)
{
    follow_size(m);
    return text_follower{m.rows, m.columns};
}

void text_follower::show_glyphs(const uint8_t* text, size_t count, int16_t row, int16_t column, bool row_ended,
                                uint8_t attr)
{
    send_cursor(row, column);
    // The colours go straight into the room, the glyphs after them.
    char* room = reserve_terminal_output(SGR_CHANGE_MAX + 4 * count + GLYPH_WRITE_SLACK);
    size_t colors = 0;
    if (g_text.attr != attr) {
        colors = build_sgr_change(g_text.attr, attr, g_text.depth, room);
        g_text.attr = attr;
        g_text.own_colors = false;
    }
    char* end = put_glyph_utf8(room + colors, text, count);
    commit_terminal_output(static_cast<size_t>(end - room));
    g_text.cursor_column = static_cast<int16_t>(g_text.cursor_column + count);
    if (g_text.cursor_row > g_text.lowest_row) {
        g_text.lowest_row = g_text.cursor_row;
        follow_exit_row();
    }
    // The terminal now waits to wrap at the last column; where it puts the
    // cursor next differs between terminals, so it is placed again.
    if (row_ended) {
        g_text.cursor_known = false;
        g_text.wrap_pending = true;
        g_text.cursor_column = columns;
    }
}

void text_follower::show_scroll(uint8_t attr)
{
    send_scroll(rows, columns, attr);
}

void show_text_clear(const adapter_model& m)
{
    if (!g_text.shown)
        return;
    follow_size(m);
    // The erase fills with the background colour in force.  Right after the
    // text mode was set, in its colours still, the screen is the terminal's
    // as it was found: cleared in its own colours, as the mode set left it.
    if (!g_text.own_colors || get_text_attribute(m) != TEXT_DEFAULT_ATTR)
        send_attr(get_text_attribute(m));
    write_terminal(SEQ_CLEAR, sizeof SEQ_CLEAR - 1);
    place_cursor(1, 1);
    g_text.lowest_row = 0;
    follow_exit_row();
}

void show_text_mode(const adapter_model& m)
{
    if (!g_text.shown)
        return;
    follow_size(m);
    write_terminal(SEQ_CLEAR_IN_OWN_COLORS, sizeof SEQ_CLEAR_IN_OWN_COLORS - 1);
    g_text.attr = -1;
    g_text.own_colors = true;
    place_cursor(1, 1);
    g_text.lowest_row = 0;
    follow_exit_row();
}

void show_text_position(const adapter_model& m)
{
    if (g_text.shown && g_text.moved)
        send_cursor(m.row, m.column);
}

void show_text_end(const adapter_model& m)
{
    if (!g_text.shown)
        return;
    follow_size(m);
    // The text position is where the cursor belongs when text came last;
    // after a message, where the message left it.
    char sequence[TERM_UNDO_LENGTH];
    size_t length = build_text_exit(find_exit_row(g_text.moved ? m.row : g_text.cursor_row), m.rows, sequence);
    write_terminal(sequence, length);
    flush_terminal();
    // Written: giving the terminal back only resets the colours again.
    replace_terminal_undo(g_text.undo_place, TEXT_UNDO);
    g_text.undo_place = -1;
    g_text.attr = -1;
    g_text.cursor_known = false;
}
