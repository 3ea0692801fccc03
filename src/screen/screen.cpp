// The adapter model's text mode, video mode changes, and the text presenter
// that mirrors text onto the terminal as it is written.
//
// The presenter writes each glyph as it is drawn, so that the terminal's
// cursor follows the text position as the PC's did: standard output written
// between two texts (a prompt) appears right after the text, and later text
// writes over it.  Cursor moves and colour changes are sent lazily, only when
// a glyph needs them.
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "screen/cp437.h"
#include "screen/screen_internal.h"

adapter_model g_adapter = {};
bool g_model_only = false;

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
constexpr int16_t FALLBACK_ROWS = 25;
constexpr int16_t FALLBACK_COLUMNS = 80;

// What the terminal shows of the text mode.
struct text_presenter {
    bool active;           // a terminal shows the text
    bool cursor_known;     // cursor_row/cursor_column are the terminal's cursor
    int16_t cursor_row;    // 1..rows
    int16_t cursor_column; // 1..columns
    int attr;              // attribute in force on the terminal; -1 unknown
    bool truecolor;        // 24-bit SGR, else the 16 ANSI colours
    bool moved;            // a text operation ran since standard output last
                           // wrote: the cursor belongs at the text position
};

text_presenter g_text = {false, false, 1, 1, -1, false, false};

uint8_t current_attr()
{
    uint8_t fg = g_adapter.text_color & 0x0F;
    uint8_t blink = g_adapter.text_color >= 16 ? ATTR_BLINK : 0;
    return static_cast<uint8_t>(blink | (g_adapter.bk_color << 4) | fg);
}

text_cell blank_cell()
{
    return text_cell{0x20, current_attr()};
}

// The cells of text row 1..rows.
text_cell* row_cells(int16_t row)
{
    int ring_row = g_adapter.top_row + row - 1;
    if (ring_row >= g_adapter.rows)
        ring_row -= g_adapter.rows;
    return g_adapter.cells.data() + static_cast<size_t>(ring_row) * g_adapter.columns;
}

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
    term_write(g_sgr.bytes[depth][attr], g_sgr.length[depth][attr]);
    g_text.attr = attr;
}

inline void send_attr(uint8_t attr)
{
    if (g_text.attr != attr)
        send_new_attr(attr);
}

// The UTF-8 form of every byte's glyph.
struct glyph_utf8_table {
    uint8_t length[256]; // 1..3
    char bytes[256][4];
};

glyph_utf8_table make_glyph_utf8_table()
{
    glyph_utf8_table table = {};
    for (int b = 0; b < 256; ++b)
        table.length[b] = static_cast<uint8_t>(encode_cp437_utf8(static_cast<uint8_t>(b), table.bytes[b]));
    return table;
}

const glyph_utf8_table GLYPH_UTF8 = make_glyph_utf8_table();

// The bytes that end a run of glyphs: NUL, LF and CR.
struct run_end_table {
    bool ends[256];
};

constexpr run_end_table make_run_end_table()
{
    run_end_table table = {};
    table.ends[0x00] = table.ends[0x0A] = table.ends[0x0D] = true; // NUL, LF, CR
    return table;
}

constexpr run_end_table RUN_END = make_run_end_table();

// Fill count cells with one cell, doubling what is filled at each copy.
void fill_row(text_cell* cells, size_t count, text_cell cell)
{
    if (count == 0)
        return;
    cells[0] = cell;
    for (size_t done = 1; done < count; done *= 2)
        std::memcpy(cells + done, cells, (done < count - done ? done : count - done) * sizeof(text_cell));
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
    term_write(buf, static_cast<size_t>(p - buf));
    g_text.cursor_known = true;
    g_text.cursor_row = row;
    g_text.cursor_column = column;
}

inline void send_cursor(int16_t row, int16_t column)
{
    if (!g_text.cursor_known || g_text.cursor_row != row || g_text.cursor_column != column)
        send_new_cursor(row, column);
}

// Give the model a text mode of the given size, keeping what fits of the old
// cells and clamping the text position.
void resize_text(int16_t rows, int16_t columns)
{
    if (rows < 1)
        rows = FALLBACK_ROWS;
    if (columns < 1)
        columns = FALLBACK_COLUMNS;
    std::vector<text_cell> cells(static_cast<size_t>(rows) * columns, blank_cell());
    int16_t keep_rows = rows < g_adapter.rows ? rows : g_adapter.rows;
    int16_t keep_columns = columns < g_adapter.columns ? columns : g_adapter.columns;
    for (int16_t r = 0; r < keep_rows; ++r)
        std::copy(row_cells(static_cast<int16_t>(r + 1)),
                  row_cells(static_cast<int16_t>(r + 1)) + keep_columns,
                  cells.begin() + static_cast<std::ptrdiff_t>(r) * columns);
    g_adapter.cells.swap(cells);
    g_adapter.top_row = 0;
    g_adapter.rows = rows;
    g_adapter.columns = columns;
    if (g_adapter.row > rows)
        g_adapter.row = rows;
    if (g_adapter.column > columns)
        g_adapter.column = columns;
    g_text.cursor_known = false;
}

// Follow a change of the terminal's size.
void check_resize()
{
    if (!g_text_resized || !g_text.active || !term_take_text_resize())
        return;
    int rows = 0, columns = 0, pw = 0, ph = 0;
    term_size(&rows, &columns, &pw, &ph);
    g_text.attr = -1; // after a stop and continue the terminal's colours were reset
    resize_text(static_cast<int16_t>(rows), static_cast<int16_t>(columns));
}

void fill_cells(text_cell cell)
{
    std::fill(g_adapter.cells.begin(), g_adapter.cells.end(), cell);
}

// Scroll the text up one row; the new bottom row is blank in the background
// colour.  The terminal scrolls at once too.
void scroll_up()
{
    // The old top row becomes the new bottom row, blank.
    text_cell* reused = row_cells(1);
    g_adapter.top_row = static_cast<int16_t>(g_adapter.top_row + 1 < g_adapter.rows ? g_adapter.top_row + 1 : 0);
    fill_row(reused, static_cast<size_t>(g_adapter.columns), blank_cell());
    if (!g_text.active)
        return;
    // A move to the bottom row first also ends a pending wrap at its last
    // cell; the erase makes the new row take the background colour on
    // terminals that scroll in their default colour.
    send_cursor(g_adapter.rows, g_text.cursor_known ? g_text.cursor_column : 1);
    send_attr(current_attr());
    term_write("\r\n\x1b[2K", 6);
    g_text.cursor_known = true;
    g_text.cursor_row = g_adapter.rows;
    g_text.cursor_column = 1;
}

void new_line()
{
    g_adapter.column = 1;
    if (g_adapter.row < g_adapter.rows)
        ++g_adapter.row;
    else
        scroll_up();
}

// Draw the glyphs of up to count bytes of text from the text position along
// its row, up to the row's end or the first NUL, LF or CR.  Returns the bytes
// drawn.  Drawing the last cell of a row moves the text position to the next
// row.
size_t put_glyph_run(const unsigned char* text, size_t count_max, uint8_t attr)
{
    size_t room = static_cast<size_t>(g_adapter.columns - g_adapter.column + 1);
    if (count_max < room)
        room = count_max + 1; // the row's end is not reached
    text_cell* cell = row_cells(g_adapter.row) + (g_adapter.column - 1);
    size_t count = 0;
    if (g_text.active) {
        send_cursor(g_adapter.row, g_adapter.column);
        send_attr(attr);
        // Room for the longest glyphs, 4 bytes stored for each.
        size_t limit = room < TERM_OUTPUT_CAPACITY / 4 ? room : TERM_OUTPUT_CAPACITY / 4;
        if (limit > count_max)
            limit = count_max;
        if (g_term_output.length + 4 * limit > TERM_OUTPUT_CAPACITY)
            term_flush();
        char* out = g_term_output.bytes + g_term_output.length;
#ifdef __SSE2__
        // Sixteen printable ASCII bytes at a time: each is its own UTF-8
        // glyph, and its cell is the byte beside the attribute.
        const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
        while (count + 16 <= limit) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + count));
            // b + 0x60 maps 0x20..0x7E onto -128..-34 and every other byte above.
            __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(0x60));
            __m128i printable = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0xDF)));
            if (_mm_movemask_epi8(printable) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + count), _mm_unpacklo_epi8(bytes, attrs));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + count + 8), _mm_unpackhi_epi8(bytes, attrs));
            out += 16;
            count += 16;
        }
#endif
        for (; count < limit; ++count) {
            unsigned char b = text[count];
            if (b - 0x20u < 0x5Fu) {
                cell[count] = text_cell{b, attr};
                *out++ = static_cast<char>(b); // printable ASCII is its own glyph
                continue;
            }
            if (RUN_END.ends[b])
                break;
            cell[count] = text_cell{b, attr};
            std::memcpy(out, GLYPH_UTF8.bytes[b], 4);
            out += GLYPH_UTF8.length[b];
        }
        if (g_term_output.enabled)
            g_term_output.length = static_cast<size_t>(out - g_term_output.bytes);
        g_text.cursor_column = static_cast<int16_t>(g_text.cursor_column + count);
    } else {
        size_t limit = room < count_max ? room : count_max;
        for (; count < limit; ++count) {
            unsigned char b = text[count];
            if (RUN_END.ends[b])
                break;
            cell[count] = text_cell{b, attr};
        }
    }
    if (count < room) {
        g_adapter.column = static_cast<int16_t>(g_adapter.column + count);
        return count;
    }
    // The terminal now waits to wrap at the last column; where it puts the
    // cursor next differs between terminals, so it is placed again.
    g_text.cursor_known = false;
    new_line();
    return count;
}

// Set up an empty text mode of the given size with the start-up colours.
void reset_text_mode(int16_t rows, int16_t columns)
{
    g_adapter.mode = DEFAULT_MODE;
    g_adapter.text_color = 7;
    g_adapter.bk_color = 0;
    g_adapter.rows = 0;
    g_adapter.columns = 0;
    g_adapter.cells.clear();
    g_adapter.top_row = 0;
    resize_text(rows, columns);
    fill_cells(blank_cell());
    g_adapter.row = 1;
    g_adapter.column = 1;
}

void read_terminal_size(int16_t* rows, int16_t* columns)
{
    int r = 0, c = 0, pw = 0, ph = 0;
    if (g_text.active)
        term_size(&r, &c, &pw, &ph);
    *rows = r > 0 && r <= 0x7FFF ? static_cast<int16_t>(r) : FALLBACK_ROWS;
    *columns = c > 0 && c <= 0x7FFF ? static_cast<int16_t>(c) : FALLBACK_COLUMNS;
}

// Read the terminal's answer to the cursor position report: ESC [ row ; col R.
bool parse_cursor_report(const std::string& reply, int* row, int* column)
{
    size_t at = reply.rfind('R');
    while (at != std::string::npos) {
        size_t start = reply.rfind("\x1b[", at);
        if (start == std::string::npos)
            return false;
        int r = 0, c = 0;
        if (std::sscanf(reply.c_str() + start, "\x1b[%d;%dR", &r, &c) == 2 && r > 0 && c > 0) {
            *row = r;
            *column = c;
            return true;
        }
        if (at == 0)
            break;
        at = reply.rfind('R', at - 1);
    }
    return false;
}

} // namespace

void forget_terminal_cursor()
{
    g_text.cursor_known = false;
}

void start_screen()
{
    g_model_only = false;
    g_text = text_presenter{false, false, 1, 1, -1, false, false};
    g_text.active = term_open();
    g_text.truecolor = g_text.active && term_truecolor();
    int16_t rows, columns;
    read_terminal_size(&rows, &columns);
    reset_text_mode(rows, columns);
    start_keyboard(false);

    // The text starts where the terminal's cursor stands; without an answer,
    // at the start of the bottom row.
    int row = rows, column = 1;
    if (g_text.active) {
        std::string reply = term_query("\x1b[6n", 'R', 300);
        int r, c;
        if (parse_cursor_report(reply, &r, &c)) {
            row = r;
            column = c;
        }
        term_take_text_resize();
    }
    set_text_position(static_cast<int16_t>(row > 0x7FFF ? 0x7FFF : row),
                      static_cast<int16_t>(column > 0x7FFF ? 0x7FFF : column));
    g_text.cursor_known = true;
    g_text.cursor_row = g_adapter.row;
    g_text.cursor_column = g_adapter.column;
}

void start_screen_model(int16_t rows, int16_t columns)
{
    term_close();
    g_model_only = true;
    g_text = text_presenter{false, false, 1, 1, -1, false, false};
    reset_text_mode(rows, columns);
    start_keyboard(true);
}

void start_screen_writer(int16_t rows, int16_t columns, bool truecolor, int fd)
{
    start_screen_model(rows, columns);
    term_open_writer(fd, truecolor, rows, columns);
    g_text.active = true;
    g_text.truecolor = truecolor;
}

void stop_screen()
{
    if (!term_has_screen())
        return;
    if (g_text.active && g_adapter.mode == DEFAULT_MODE) {
        send_cursor(g_adapter.row, g_adapter.column);
        term_write("\x1b[0m", 4);
        g_text.attr = -1;
    }
    term_flush();
    term_close();
}

void push_screen()
{
    if (!term_has_screen())
        return;
    if (g_adapter.mode != DEFAULT_MODE)
        present_graphics(true);
    else if (g_text.active && g_text.moved)
        send_cursor(g_adapter.row, g_adapter.column);
    term_flush();
}

void write_message(const char* text)
{
    push_screen();
    std::fputs(text, stdout);
    // Standard output on the terminal moves its cursor, not the text
    // position; the cursor stays where the message left it until the next
    // text operation.
    if (g_text.active && term_stdout_is_terminal()) {
        g_text.cursor_known = false;
        g_text.moved = false;
    }
}

int16_t set_video_mode(int16_t mode)
{
    if (mode != DEFAULT_MODE) {
        if (enter_graphics_mode(mode) == 0)
            return 0;
        g_adapter.text_color = 7;
        g_adapter.bk_color = 0;
        g_adapter.row = 1;
        g_adapter.column = 1;
        g_text.cursor_known = false;
        g_text.attr = -1;
        return 1;
    }
    if (g_adapter.mode != DEFAULT_MODE && term_has_screen())
        end_graphics_presenter();
    int16_t rows = g_adapter.rows, columns = g_adapter.columns;
    if (g_text.active) {
        term_take_text_resize();
        read_terminal_size(&rows, &columns);
    }
    reset_text_mode(rows, columns);
    g_adapter.width = 0;
    g_adapter.height = 0;
    g_text.moved = true;
    if (g_text.active) {
        term_write("\x1b[0m\x1b[2J\x1b[H", 11);
        g_text.attr = -1;
        g_text.cursor_known = true;
        g_text.cursor_row = 1;
        g_text.cursor_column = 1;
    }
    return g_adapter.rows;
}

void get_video_config(video_config* config)
{
    if (g_adapter.mode != DEFAULT_MODE) {
        get_graphics_config(config);
        return;
    }
    *config = video_config{g_adapter.columns,
                           g_adapter.rows,
                           g_adapter.columns,
                           g_adapter.rows,
                           16,
                           4,
                           1,
                           DEFAULT_MODE,
                           VIDEO_ADAPTER_VGA,
                           VIDEO_MONITOR_COLOR,
                           256};
}

void clear_screen(int16_t /*area*/)
{
    g_text.moved = true;
    g_adapter.row = 1;
    g_adapter.column = 1;
    if (g_adapter.mode != DEFAULT_MODE) {
        clear_graphics();
        return;
    }
    check_resize();
    fill_cells(blank_cell());
    if (g_text.active) {
        // The erase fills with the background colour in force.
        send_attr(current_attr());
        term_write("\x1b[2J\x1b[H", 7);
        g_text.cursor_known = true;
        g_text.cursor_row = 1;
        g_text.cursor_column = 1;
    }
}

void out_text(const char* text)
{
    out_text_run(text, std::strlen(text));
}

void out_text_run(const char* text, size_t count)
{
    if (g_adapter.mode != DEFAULT_MODE)
        return; // no text is drawn in a graphics mode
    g_text.moved = true;
    check_resize();
    uint8_t attr = current_attr();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + count;
    while (p < end) {
        if (*p == '\n') {
            new_line();
            ++p;
        } else if (*p == '\r') {
            g_adapter.column = 1;
            ++p;
        } else if (*p == 0) {
            ++p;
        } else {
            p += put_glyph_run(p, static_cast<size_t>(end - p), attr);
        }
    }
}

void set_text_position(int16_t row, int16_t column)
{
    g_text.moved = true;
    check_resize();
    g_adapter.row = row < 1 ? 1 : (row > g_adapter.rows ? g_adapter.rows : row);
    g_adapter.column = column < 1 ? 1 : (column > g_adapter.columns ? g_adapter.columns : column);
}

int16_t set_text_color(int16_t color)
{
    int16_t previous = g_adapter.text_color;
    g_adapter.text_color = static_cast<uint8_t>(color >= 0 && color <= 31 ? color : 15);
    return previous;
}

int32_t set_bk_color(int32_t color)
{
    int32_t previous = g_adapter.bk_color;
    g_adapter.bk_color = static_cast<uint8_t>(color & 7);
    return previous;
}

int16_t get_video_mode()
{
    return g_adapter.mode;
}

text_cell read_text_cell(int16_t row, int16_t column)
{
    if (row < 1 || row > g_adapter.rows || column < 1 || column > g_adapter.columns)
        return text_cell{0x20, 0x07};
    return row_cells(row)[column - 1];
}

void get_text_position(int16_t* row, int16_t* column)
{
    *row = g_adapter.row;
    *column = g_adapter.column;
}

int16_t get_text_color()
{
    return g_adapter.text_color;
}

int16_t get_bk_color()
{
    return g_adapter.bk_color;
}
