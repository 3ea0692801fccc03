// Fuzz target: text and the text operations through the terminal writer.
//
// Two checks on what a terminal would be sent.  First, byte by byte: no byte
// of a file may ever reach the terminal as a control: in the text mode the
// only controls are the presenter's own CSI sequences (ESC [ digits and ';'
// and one of m H J K; ESC [ ? n h or l for the alternate screen, the cursor
// and synchronized output) and CR LF; every other byte is well-formed UTF-8
// of a character that is not a C1 control.  What the graphics presenter
// writes on the alternate screen is libchafa's and is not checked.  Second,
// played into libvterm: before the end the terminal must show the model's
// cells (glyphs, colours, blink) with its cursor at the text position; the
// end must leave the cursor at the start of a row below all the text and
// the colours reset, the text above untouched.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <vterm.h>

#include "fuzz_targets.h"
#include "screen/screen.h"

namespace {

constexpr const char* TARGET = "fuzz_text";
constexpr int MAX_ROWS = 32;
constexpr int MAX_COLUMNS = 96;

// The 16 VGA text colours in 8-bit red, green, blue: what the writer sends
// in 24-bit colour.
const uint8_t VGA_RGB[16][3] = {
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
};

// ANSI colour number of PC colours 0..7 (the PC has blue at 1, ANSI red).
const uint8_t PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The entry of the standard 256-colour palette that stands for rgb: the
// nearest of entries 16..255 (the 6 x 6 x 6 cube of levels 0, 95, 135, 175,
// 215, 255, then greys 8..238 by 10), by squared distance, the first on a tie.
int nearest_palette_entry(const uint8_t rgb[3])
{
    static const int LEVELS[6] = {0, 95, 135, 175, 215, 255};
    int best_entry = 16;
    long best = -1;
    for (int entry = 16; entry < 256; entry++) {
        int r = entry < 232 ? LEVELS[(entry - 16) / 36] : 8 + 10 * (entry - 232);
        int g = entry < 232 ? LEVELS[(entry - 16) / 6 % 6] : r;
        int b = entry < 232 ? LEVELS[(entry - 16) % 6] : r;
        long distance =
            long(r - rgb[0]) * (r - rgb[0]) + long(g - rgb[1]) * (g - rgb[1]) + long(b - rgb[2]) * (b - rgb[2]);
        if (best < 0 || distance < best) {
            best = distance;
            best_entry = entry;
        }
    }
    return best_entry;
}

// Video modes the operations choose from: the text mode, the graphics
// modes, and two numbers that are no mode.
const int16_t MODES[] = {DEFAULT_MODE, 4, 5, 6, 13, 14, 15, 16, 17, 18, 19, 3, 0};

// The code point the writer sends for each glyph byte, learnt from the
// writer itself on the first run; 0 for the bytes out_text never draws
// (NUL ends the text, LF and CR move the position).
uint32_t g_glyph_code[256];
bool g_glyphs_known = false;

// ---- the byte check ----------------------------------------------------------

// What the byte check found: the characters in order of output.
struct parsed_output {
    std::u32string characters;
};

// Check the private mode sequence ESC [ ? n h or l at out[at]; on entering
// the alternate screen, pass over what is drawn there up to the leaving.
// Returns the offset after it.
size_t check_private_mode(const std::string& out, size_t at)
{
    static const char* const KNOWN[] = {"1049h", "1049l", "25h", "25l", "2026h", "2026l"};
    for (const char* mode : KNOWN) {
        std::string sequence = std::string("\x1b[?") + mode;
        if (out.compare(at, sequence.size(), sequence) != 0)
            continue;
        if (sequence != "\x1b[?1049h")
            return at + sequence.size();
        size_t leave = out.find("\x1b[?1049l", at);
        if (leave == std::string::npos)
            fail_fuzz_check(TARGET, "the alternate screen is not left at the end");
        return leave + 8;
    }
    fail_fuzz_check(TARGET, "a private mode outside the writer's repertoire");
}

// Check that out holds only the writer's repertoire (see the top of the
// file), with every cursor move inside rows x columns, and collect its
// characters.
parsed_output check_output_bytes(const std::string& out, int rows, int columns)
{
    parsed_output parsed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
    size_t n = out.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b == 0x1B) {
            if (i + 1 >= n || p[i + 1] != '[')
                fail_fuzz_check(TARGET, "an ESC that does not start a CSI sequence");
            if (i + 2 < n && p[i + 2] == '?') {
                i = check_private_mode(out, i);
                continue;
            }
            size_t at = i + 2;
            unsigned params[4] = {0, 0, 0, 0};
            int count = 0;
            bool digits = false;
            while (at < n && ((p[at] >= '0' && p[at] <= '9') || p[at] == ';')) {
                if (p[at] == ';') {
                    count++;
                    digits = false;
                } else {
                    if (count < 4 && params[count] < 100000)
                        params[count] = params[count] * 10 + (p[at] - '0');
                    digits = true;
                }
                at++;
            }
            if (digits || count > 0)
                count++;
            if (at >= n)
                fail_fuzz_check(TARGET, "a CSI sequence cut short");
            unsigned char final = p[at];
            if (final != 'm' && final != 'H' && final != 'J' && final != 'K')
                fail_fuzz_check(TARGET, "a CSI sequence outside the writer's repertoire");
            if (final == 'H' && count != 0) {
                if (count != 2 || params[0] < 1 || params[0] > unsigned(rows) || params[1] < 1 ||
                    params[1] > unsigned(columns))
                    fail_fuzz_check(TARGET, "a cursor move off the screen");
            }
            i = at + 1;
            continue;
        }
        if (b == '\r') {
            if (i + 1 >= n || p[i + 1] != '\n')
                fail_fuzz_check(TARGET, "a CR not followed by LF");
            i += 2;
            continue;
        }
        if (b < 0x20 || b == 0x7F)
            fail_fuzz_check(TARGET, "a C0 control or DEL sent to the terminal");
        if (b < 0x80) {
            parsed.characters.push_back(b);
            i++;
            continue;
        }
        // UTF-8: the shortest form of a scalar value, 2 to 4 bytes.
        size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > n)
            fail_fuzz_check(TARGET, "a byte that is not UTF-8");
        uint32_t cp = b & (0x7F >> length);
        for (size_t k = 1; k < length; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                fail_fuzz_check(TARGET, "a byte that is not UTF-8");
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail_fuzz_check(TARGET, "an overlong or invalid UTF-8 sequence");
        if (cp >= 0x80 && cp <= 0x9F)
            fail_fuzz_check(TARGET, "a C1 control sent to the terminal");
        parsed.characters.push_back(cp);
        i += length;
    }
    return parsed;
}

// ---- the writer --------------------------------------------------------------

// What a run wrote to fd, from the start of the file.
std::string read_all(int fd)
{
    std::string out;
    if (lseek(fd, 0, SEEK_SET) != 0)
        fail_fuzz_check(TARGET, "lseek");
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0)
            fail_fuzz_check(TARGET, "read");
        if (got == 0)
            return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// A new empty file in memory for the writer's output.
int open_output_file()
{
    int fd = memfd_create("zorek-fuzz-text", MFD_CLOEXEC);
    if (fd < 0)
        fail_fuzz_check(TARGET, "memfd_create");
    return fd;
}

// Learn the code point the writer sends for each glyph byte by drawing it
// alone.
void learn_glyph_codes()
{
    for (int b = 1; b < 256; b++) {
        if (b == '\n' || b == '\r')
            continue;
        int fd = open_output_file();
        start_screen_writer(1, 2, 16, fd);
        char text[2] = {static_cast<char>(b), 0};
        out_text(text);
        stop_screen();
        parsed_output parsed = check_output_bytes(read_all(fd), 1, 2);
        close(fd);
        if (parsed.characters.size() != 1)
            fail_fuzz_check(TARGET, "a glyph is not sent as one character");
        g_glyph_code[b] = parsed.characters[0];
    }
    g_glyphs_known = true;
}

// The graphics presenter asks the environment what the terminal draws
// with: make it the same on every run, a terminal that draws symbols.  The
// other targets never show anything, and read only TMPDIR.  G_SLICE is
// glib's: libchafa's pool threads otherwise keep slice caches that the
// leak checker reports when a thread ends.
void fix_environment()
{
    const char* keep[] = {"TMPDIR", "G_SLICE"};
    std::string kept[2];
    for (int i = 0; i < 2; i++) {
        const char* value = std::getenv(keep[i]);
        kept[i] = value != nullptr ? value : "";
    }
    clearenv();
    setenv("TERM", "xterm-256color", 1);
    for (int i = 0; i < 2; i++)
        if (!kept[i].empty())
            setenv(keep[i], kept[i].c_str(), 1);
}

// The input's bytes as the operations read them.
struct byte_reader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// The next byte of r, 0..255; 0 past the end.
int take_byte(byte_reader* r)
{
    return r->at < r->size ? r->data[r->at++] : 0;
}

// Run the operation chosen by op, its operands taken from r.
void run_operation(int op, byte_reader* r)
{
    switch (op & 7) {
    case 1: {
        int row = take_byte(r) - 16; // below 1 and past the screen both clamp
        int column = take_byte(r) - 16;
        set_text_position(static_cast<int16_t>(row), static_cast<int16_t>(column));
        break;
    }
    case 2:
        set_text_color(static_cast<int8_t>(take_byte(r)));
        break;
    case 3:
        set_bk_color(static_cast<int8_t>(take_byte(r)));
        break;
    case 4:
        clear_screen(0);
        break;
    case 5:
        set_video_mode(MODES[take_byte(r) % (sizeof MODES / sizeof MODES[0])]);
        break;
    case 6:
        // In a graphics mode a push draws a frame of the blank framebuffer:
        // libchafa's work, slow and not what this target checks.
        if (get_video_mode() == DEFAULT_MODE)
            push_screen();
        break;
    case 7: {
        // A run of one glyph: wraps and scrolls quickly.
        int count = take_byte(r);
        char glyph = static_cast<char>(take_byte(r));
        std::string run(static_cast<size_t>(count), glyph);
        out_text(run.c_str());
        break;
    }
    default:
        break;
    }
}

// ---- the terminal --------------------------------------------------------------

// True when a libvterm colour is PC colour pc as the writer sends it.  The
// terminal's own default colours stand for 7 on 0, the colours it is found
// in before the first attribute is sent.
bool same_color(const VTermColor& color, int pc, bool foreground, int depth)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return pc == (foreground ? 7 : 0);
    if (depth == 24) {
        return VTERM_COLOR_IS_RGB(&color) && color.rgb.red == VGA_RGB[pc][0] && color.rgb.green == VGA_RGB[pc][1] &&
               color.rgb.blue == VGA_RGB[pc][2];
    }
    if (depth == 256)
        return VTERM_COLOR_IS_INDEXED(&color) && color.indexed.idx == nearest_palette_entry(VGA_RGB[pc]);
    int index = (pc >= 8 ? 8 : 0) + PC_TO_ANSI[pc & 7];
    return VTERM_COLOR_IS_INDEXED(&color) && color.indexed.idx == index;
}

// Counts the rows that scroll off the terminal's top.
int count_scrolled_row(int /*cols*/, const VTermScreenCell* /*cells*/, void* user)
{
    ++*static_cast<int*>(user);
    return 1;
}

// Whether the terminal's cell shows the model's cell: the glyph, and the
// colours and blink where they show.  Returns what differs, or nullptr.
const char* compare_cell(VTermScreen* screen, int terminal_row, int model_row, int column, int depth)
{
    text_cell cell = read_text_cell(static_cast<int16_t>(model_row + 1), static_cast<int16_t>(column + 1));
    VTermScreenCell shown;
    vterm_screen_get_cell(screen, VTermPos{terminal_row, column}, &shown);
    uint32_t want = g_glyph_code[cell.glyph];
    uint32_t got = shown.chars[0] == 0 ? ' ' : shown.chars[0];
    if (want == 0)
        return "the model holds a glyph out_text never draws";
    if (got != want || shown.width != 1)
        return "the terminal shows another glyph than the model";
    if (!same_color(shown.bg, (cell.attr >> 4) & 7, false, depth))
        return "the terminal shows another background colour than the model";
    if (want != ' ' && want != 0xA0 && !same_color(shown.fg, cell.attr & 15, true, depth))
        return "the terminal shows another text colour than the model";
    if (want != ' ' && want != 0xA0 && (shown.attrs.blink != 0) != ((cell.attr & 0x80) != 0))
        return "the terminal blinks otherwise than the model";
    return nullptr;
}

// Play shown (what was sent up to the end) into a terminal of rows x
// columns and check that it shows the model's cells with its cursor at the
// text position; then play end (what the end sent) and check that the
// cursor went to column 1 of a row with nothing but blanks from there
// down, every row above still showing the model's (one row up when the end
// scrolled the terminal to make that row), and the colours reset.
void check_terminal_screen(const std::string& shown, const std::string& end, int rows, int columns, int depth)
{
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, shown.data(), shown.size());

    const char* wrong = nullptr;
    int wrong_row = 0, wrong_column = 0;
    for (int r = 0; r < rows && wrong == nullptr; r++) {
        for (int c = 0; c < columns && wrong == nullptr; c++) {
            wrong = compare_cell(screen, r, r, c, depth);
            wrong_row = r + 1;
            wrong_column = c + 1;
        }
    }
    VTermState* state = vterm_obtain_state(vt);
    VTermPos cursor;
    if (wrong == nullptr) {
        vterm_state_get_cursorpos(state, &cursor);
        int16_t row, column;
        get_text_position(&row, &column);
        if (cursor.row != row - 1 || cursor.col != column - 1) {
            wrong = "the terminal's cursor is not at the text position";
            wrong_row = row;
            wrong_column = column;
        }
    }

    int scrolled = 0;
    VTermScreenCallbacks callbacks = {};
    callbacks.sb_pushline = count_scrolled_row;
    vterm_screen_set_callbacks(screen, &callbacks, &scrolled);
    vterm_input_write(vt, end.data(), end.size());
    vterm_state_get_cursorpos(state, &cursor);
    if (wrong == nullptr && (cursor.col != 0 || scrolled > 1 || (scrolled == 1 && cursor.row != rows - 1))) {
        wrong = "the end leaves the cursor elsewhere than at the start of a row, or scrolls more than once";
        wrong_row = cursor.row + 1;
        wrong_column = cursor.col + 1;
    }
    for (int r = 0; r < rows && wrong == nullptr; r++) {
        for (int c = 0; c < columns && wrong == nullptr; c++) {
            wrong_row = r + 1;
            wrong_column = c + 1;
            if (r < cursor.row) {
                wrong = compare_cell(screen, r, r + scrolled, c, depth);
                continue;
            }
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            if (cell.chars[0] != 0 && cell.chars[0] != ' ' && cell.chars[0] != 0xA0)
                wrong = "the end leaves the cursor on or above a row holding text";
        }
    }
    VTermValue blink;
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
    VTermValue fg_now, bg_now;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg_now);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg_now);
    if (wrong == nullptr &&
        (blink.boolean || !VTERM_COLOR_IS_DEFAULT_FG(&fg_now.color) || !VTERM_COLOR_IS_DEFAULT_BG(&bg_now.color)))
        wrong = "the end leaves colours or blink in force";
    vterm_free(vt);
    if (wrong != nullptr) {
        std::fprintf(stderr, "%s: at row %d, column %d of %d x %d\n", TARGET, wrong_row, wrong_column, rows, columns);
        fail_fuzz_check(TARGET, wrong);
    }
}

} // namespace

int fuzz_text(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    if (!g_glyphs_known) {
        fix_environment();
        learn_glyph_codes();
    }
    // Bytes 0..2: rows, columns, flags (bit 0: 24-bit colour, else bit 1:
    // 256 colours).
    int rows = 1 + data[0] % MAX_ROWS;
    int columns = 1 + data[1] % MAX_COLUMNS;
    int depth = (data[2] & 1) != 0 ? 24 : (data[2] & 2) != 0 ? 256 : 16;

    int fd = open_output_file();
    start_screen_writer(static_cast<int16_t>(rows), static_cast<int16_t>(columns), depth, fd);
    // The rest: text up to each NUL goes to out_text; after a NUL, one byte
    // chooses an operation, with its operands after it.
    byte_reader r = {data, size, 3};
    while (r.at < size) {
        size_t end = r.at;
        while (end < size && data[end] != 0)
            end++;
        std::string text(reinterpret_cast<const char*>(data + r.at), end - r.at);
        out_text(text.c_str());
        r.at = end;
        if (r.at < size) {
            r.at++; // the NUL
            run_operation(take_byte(&r), &r);
        }
    }
    if (get_video_mode() != DEFAULT_MODE)
        set_video_mode(DEFAULT_MODE);
    // What the screen shows before the end, and what the end adds.
    push_screen();
    off_t shown = lseek(fd, 0, SEEK_CUR);
    stop_screen();
    std::string out = read_all(fd);
    close(fd);
    if (shown < 0 || static_cast<size_t>(shown) > out.size())
        fail_fuzz_check(TARGET, "lseek");

    check_output_bytes(out, rows, columns);
    check_terminal_screen(
        out.substr(0, static_cast<size_t>(shown)), out.substr(static_cast<size_t>(shown)), rows, columns, depth);
    return 0;
}
