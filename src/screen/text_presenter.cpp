// The text presenter: cursor moves, colours as SGR sequences built once per
// attribute, glyphs, scrolls and clears sent to the terminal.
#include "screen/text_presenter.h"

#include <cstring>

#include "screen/graphics_model.h"
#include "screen/terminal.h"

namespace {

// The 16 text colours, 8-bit red, green, blue, in PC order (0..15): the
// DAC's 6-bit colours scaled, so 2A gives AA and 15 gives 55.
struct text_rgb_table {
    uint8_t rgb[16][3];
};

text_rgb_table make_text_rgb_table()
{
    text_rgb_table table = {};
    for (int i = 0; i < 16; ++i) {
        table.rgb[i][0] = static_cast<uint8_t>(PALETTE_EGA[i].red * 255 / 63);
        table.rgb[i][1] = static_cast<uint8_t>(PALETTE_EGA[i].green * 255 / 63);
        table.rgb[i][2] = static_cast<uint8_t>(PALETTE_EGA[i].blue * 255 / 63);
    }
    return table;
}

const text_rgb_table VGA_TEXT = make_text_rgb_table();

// ANSI colour number (0..7) of each PC colour 0..7: the PC puts blue at 1,
// ANSI puts red there.
const uint8_t PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t ATTR_BLINK = 0x80;

// The most bytes of text one glyph run takes: its UTF-8 fits the output buffer.
constexpr size_t GLYPH_RUN_MAX = TERM_OUTPUT_CAPACITY / 4;

// Undoes what the text presenter may have in force: colours, and a cursor
// hidden by anything before.
const char TEXT_UNDO[] = "\x1b[0m\x1b[?25h";

// What the terminal shows of the text mode.
struct text_presenter {
    bool shown;            // a terminal shows the text
    bool cursor_known;     // cursor_row/cursor_column are the terminal's cursor
    int16_t cursor_row;    // 1..rows
    int16_t cursor_column; // 1..columns
    int attr;              // attribute in force on the terminal; -1 unknown
    bool truecolor;        // 24-bit SGR, else the 16 ANSI colours
    bool moved;            // a text operation ran since standard output last
                           // wrote: the cursor belongs at the text position
};

text_presenter g_text = {false, false, 1, 1, -1, false, false};

// Append decimal n (0..65535) to out; returns the end.
char* put_number(char* out, unsigned n)
{
    char digits[8];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Build the SGR sequence that selects attr: reset, foreground, background,
// blink.  Returns its length.
size_t build_sgr(uint8_t attr, bool truecolor, char* out)
{
    char* p = out;
    std::memcpy(p, "\x1b[0", 3);
    p += 3;
    uint8_t fg = attr & 0x0F;
    uint8_t bg = (attr >> 4) & 0x07;
    if (truecolor) {
        const uint8_t* f = VGA_TEXT.rgb[fg];
        const uint8_t* b = VGA_TEXT.rgb[bg];
        std::memcpy(p, ";38;2;", 6);
        p += 6;
        p = put_number(p, f[0]);
        *p++ = ';';
        p = put_number(p, f[1]);
        *p++ = ';';
        p = put_number(p, f[2]);
        std::memcpy(p, ";48;2;", 6);
        p += 6;
        p = put_number(p, b[0]);
        *p++ = ';';
        p = put_number(p, b[1]);
        *p++ = ';';
        p = put_number(p, b[2]);
    } else {
        *p++ = ';';
        p = put_number(p, (fg < 8 ? 30u : 90u) + PC_TO_ANSI[fg & 7]);
        *p++ = ';';
        p = put_number(p, 40u + PC_TO_ANSI[bg]);
    }
    if (attr & ATTR_BLINK) {
        std::memcpy(p, ";5", 2);
        p += 2;
    }
    *p++ = 'm';
    return static_cast<size_t>(p - out);
}

// Every attribute's SGR sequence, built the first time it is needed.
struct sgr_cache {
    char bytes[2][256][48]; // [truecolor][attr]
    uint8_t length[2][256]; // 0: not built yet
};
sgr_cache g_sgr = {};

void send_new_attr(uint8_t attr)
{
    int depth = g_text.truecolor ? 1 : 0;
    if (g_sgr.length[depth][attr] == 0)
        g_sgr.length[depth][attr] = static_cast<uint8_t>(build_sgr(attr, g_text.truecolor, g_sgr.bytes[depth][attr]));
    write_terminal(g_sgr.bytes[depth][attr], g_sgr.length[depth][attr]);
    g_text.attr = attr;
}

inline void send_attr(uint8_t attr)
{
    if (g_text.attr != attr)
        send_new_attr(attr);
}

void send_new_cursor(int16_t row, int16_t column)
{
    char buf[24];
    char* p = buf;
    *p++ = '\x1b';
    *p++ = '[';
    p = put_number(p, static_cast<unsigned>(row));
    *p++ = ';';
    p = put_number(p, static_cast<unsigned>(column));
    *p++ = 'H';
    write_terminal(buf, static_cast<size_t>(p - buf));
    g_text.cursor_known = true;
    g_text.cursor_row = row;
    g_text.cursor_column = column;
}

inline void send_cursor(int16_t row, int16_t column)
{
    if (!g_text.cursor_known || g_text.cursor_row != row || g_text.cursor_column != column)
        send_new_cursor(row, column);
}

// The terminal's cursor is at row, column after what was just sent.
void place_cursor(int16_t row, int16_t column)
{
    g_text.cursor_known = true;
    g_text.cursor_row = row;
    g_text.cursor_column = column;
}

} // namespace

void start_text_presenter(bool shown, bool truecolor)
{
    g_text = text_presenter{shown, false, 1, 1, -1, truecolor, false};
    if (shown)
        push_terminal_undo(TEXT_UNDO, "");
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

void note_standard_output()
{
    g_text.cursor_known = false;
    g_text.moved = false;
}

void assume_text_cursor(const adapter_model& m)
{
    place_cursor(m.row, m.column);
}

glyph_output begin_glyph_output(const adapter_model& m, size_t count)
{
    send_cursor(m.row, m.column);
    send_attr(get_text_attribute(m));
    // Room for the longest glyphs, 4 bytes stored for each, as far as the
    // row's end.
    size_t limit = count < GLYPH_RUN_MAX ? count : GLYPH_RUN_MAX;
    size_t room = static_cast<size_t>(m.columns - m.column + 1);
    return glyph_output{reserve_terminal_output(4 * (limit < room ? limit : room)), limit};
}

void end_glyph_output(const glyph_run& run)
{
    commit_terminal_output(run.utf8_length);
    g_text.cursor_column = static_cast<int16_t>(g_text.cursor_column + run.drawn);
    // The terminal now waits to wrap at the last column; where it puts the
    // cursor next differs between terminals, so it is placed again.
    if (run.row_ended)
        g_text.cursor_known = false;
}

void show_text_scroll(const adapter_model& m)
{
    if (!g_text.shown)
        return;
    // A move to the bottom row first also ends a pending wrap at its last
    // cell; the erase makes the new row take the background colour on
    // terminals that scroll in their default colour.
    send_cursor(m.rows, g_text.cursor_known ? g_text.cursor_column : 1);
    send_attr(get_text_attribute(m));
    write_terminal("\r\n\x1b[2K", 6);
    place_cursor(m.rows, 1);
}

void show_text_clear(const adapter_model& m)
{
    if (!g_text.shown)
        return;
    // The erase fills with the background colour in force.
    send_attr(get_text_attribute(m));
    write_terminal("\x1b[2J\x1b[H", 7);
    place_cursor(1, 1);
}

void show_text_mode()
{
    if (!g_text.shown)
        return;
    write_terminal("\x1b[0m\x1b[2J\x1b[H", 11);
    g_text.attr = -1;
    place_cursor(1, 1);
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
    send_cursor(m.row, m.column);
    write_terminal("\x1b[0m", 4);
    g_text.attr = -1;
}
