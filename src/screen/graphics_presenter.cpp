// The graphics presenter: mirrors the framebuffer of a graphics mode onto the
// terminal's alternate screen through libchafa, as kitty or iTerm2 images,
// sixels, or Unicode block symbols, at the 4:3 shape of a PC monitor.
//
// Each frame is built in memory, wrapped in synchronized output so that the
// terminal shows it whole, and written in one call.  While a picture is being
// drawn, frames go out at most every FRAME_INTERVAL_MS.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <chafa.h>

#include "screen/graphics_presenter_internal.h"
#include "screen/screen_internal.h"

extern char** environ;

namespace {

// ---- escape sequences ---------------------------------------------------------

#define ESC "\x1b"
#define ST ESC "\\"

const char SEQ_ENTER_ALTERNATE[] = ESC "[?1049h";
const char SEQ_HIDE_CURSOR[] = ESC "[?25l";
const char SEQ_CLEAR[] = ESC "[0m" ESC "[2J"; // in the default colours
const char SEQ_BEGIN_FRAME[] = ESC "[?2026h" ESC "[0m";
const char SEQ_END_FRAME[] = ESC "[?2026l";
const char SEQ_LEAVE[] = ESC "[0m" ESC "[?1049l" ESC "[?25h";

#define KITTY_DELETE ESC "_Ga=d,d=I,i=23119,q=2" ST // 23119 is KITTY_IMAGE_ID
static_assert(KITTY_IMAGE_ID == 23119, "the delete sequence names the image id");

// Asks a kitty-protocol terminal to check a 1x1 RGB image without keeping it
// (a=q), then the primary device attributes, which every terminal answers:
// the DA1 reply ends the wait, early, on terminals that ignore the first.
const char SEQ_GRAPHICS_QUERY[] = ESC "_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST ESC "[c";
const char SEQ_CELL_SIZE_QUERY[] = ESC "[16t";

// Undo sequences, for graphics_restore_sequence.  A frame may be cut short
// by a signal: ST ends an image string in progress, so that what follows is
// read as sequences, and synchronized output is ended.
const char RESTORE_SYMBOLS[] = ESC "[?2026l" ESC "[0m" ESC "[?1049l" ESC "[?25h";
const char RESTORE_PIXELS[] = ST ESC "[?2026l" ESC "[0m" ESC "[?1049l" ESC "[?25h";
const char RESTORE_KITTY[] = ST ESC "[?2026l" KITTY_DELETE ESC "[0m" ESC "[?1049l" ESC "[?25h";

// ---- tuning -------------------------------------------------------------------

constexpr int QUERY_TIMEOUT_MS = 300;   // for replies from the terminal
constexpr long FRAME_INTERVAL_MS = 100; // between frames while drawing goes on
constexpr int FALLBACK_COLUMNS = 80;    // when the terminal does not say its size
constexpr int FALLBACK_ROWS = 25;
constexpr int FALLBACK_CELL_WIDTH = 10;     // pixels, when the terminal does not say
constexpr int FALLBACK_CELL_HEIGHT = 20;    // (the shape of most terminal fonts)
constexpr gfloat SYMBOL_WORK_FACTOR = 0.2f; // 0..1: chafa's effort per cell
constexpr int CHAFA_MAX_THREADS = 4;        // more only add start-up cost per frame

// ---- state --------------------------------------------------------------------

// What a chafa canvas was made for; a new one is made when any field changes.
struct canvas_shape {
    graphics_kind kind;
    int columns; // cells of the area
    int rows;
    int cell_width; // pixels of a cell (sixels)
    int cell_height;
    int image_width; // pixels of the mode (kitty, iTerm2)
    int image_height;
    int color_depth; // 24, 256 or 16 (symbols)
};

// True when a canvas made for a also serves b.
bool same_shape(const canvas_shape& a, const canvas_shape& b)
{
    return a.kind == b.kind && a.columns == b.columns && a.rows == b.rows && a.cell_width == b.cell_width &&
           a.cell_height == b.cell_height && a.image_width == b.image_width && a.image_height == b.image_height &&
           a.color_depth == b.color_depth;
}

struct graphics_presenter {
    bool detected;                       // the terminal's abilities are known
    graphics_kind kind;                  // how it draws
    int color_depth;                     // 24, 256 or 16, for symbols
    int asked_cell_width;                // 1.. pixels, from CSI 16 t; 0 when unknown
    int asked_cell_height;               // 1.. pixels; 0 when unknown
    bool geometry_valid;                 // area and cell size fit the terminal's size
    bool clear_needed;                   // the next frame starts from a cleared screen
    cell_area area;                      // where the picture goes
    int cell_width;                      // 1.. pixels of a cell
    int cell_height;                     // 1.. pixels of a cell
    ChafaTermInfo* term_info;            // sequences chafa writes with
    ChafaCanvasConfig* config;           // null until the first frame
    ChafaCanvas* canvas;                 // null until the first frame
    canvas_shape shape;                  // what canvas was made for
    std::vector<uint32_t> rgba;          // the framebuffer through the palette, at chafa's size
    std::vector<std::string> shown_rows; // symbols: each row as last written
    long last_frame_ms;                  // monotonic clock at the end of the last frame,
                                         // or at the mode change before the first
};

graphics_presenter g_presenter = {};

// Read by graphics_restore_sequence, possibly inside a signal handler.
volatile sig_atomic_t g_shown = 0; // the graphics screen is in force
volatile sig_atomic_t g_shown_kind = GRAPHICS_SYMBOLS;

// ---- helpers ------------------------------------------------------------------

// Milliseconds of the monotonic clock.
long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True when text begins with prefix.
bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Append the cursor move to the cell at 0-based row, column.
void append_cursor_move(std::string* out, int row, int column)
{
    char move[32];
    int n = std::snprintf(move, sizeof move, ESC "[%d;%dH", row + 1, column + 1);
    out->append(move, size_t(n));
}

// Find out how the terminal draws, its colours for symbols and, for images,
// the size of its cells; once, on the first graphics mode.
void detect_terminal()
{
    graphics_presenter& p = g_presenter;
    if (!kind_from_environment(environ, &p.kind)) {
        p.kind = kind_from_replies(term_query(SEQ_GRAPHICS_QUERY, 'c', QUERY_TIMEOUT_MS));
        // A terminal that knows neither request may have shown it as text.
        term_write(SEQ_CLEAR, sizeof SEQ_CLEAR - 1);
    }
    if (p.kind != GRAPHICS_SYMBOLS) {
        int rows, columns, pixel_width, pixel_height;
        term_size(&rows, &columns, &pixel_width, &pixel_height);
        if (pixel_width <= 0 || pixel_height <= 0) {
            std::string reply = term_query(SEQ_CELL_SIZE_QUERY, 't', QUERY_TIMEOUT_MS);
            parse_cell_size(reply, &p.asked_cell_width, &p.asked_cell_height);
        }
    }
    p.color_depth = symbol_color_depth(term_truecolor(), std::getenv("TERM"));

    // The sequences chafa writes: the terminal's own where they are known,
    // common ones for the rest (the kind and depth are chosen above, and
    // each needs its sequences whatever the environment says).
    ChafaTermDb* db = chafa_term_db_get_default();
    p.term_info = chafa_term_db_detect(db, environ);
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
    chafa_term_info_supplement(p.term_info, fallback);
    chafa_term_info_unref(fallback);
    // kitty answers a transmission whose last chunk does not itself ask for
    // quiet, whatever the first said: every chunk carries q=2.
    chafa_term_info_set_seq(p.term_info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMAGE_CHUNK, ESC "_Gm=1,q=2;", nullptr);
    chafa_term_info_set_seq(p.term_info, CHAFA_TERM_SEQ_END_KITTY_IMAGE, ESC "_Gm=0,q=2" ST, nullptr);

    int threads = chafa_get_n_actual_threads();
    chafa_set_n_threads(std::max(1, std::min(threads, CHAFA_MAX_THREADS)));
    p.detected = true;
}

// Work out the area of the picture from the terminal's size and cells.
void update_geometry()
{
    graphics_presenter& p = g_presenter;
    int rows, columns, pixel_width, pixel_height;
    term_size(&rows, &columns, &pixel_width, &pixel_height);
    if (rows <= 0 || columns <= 0) {
        rows = FALLBACK_ROWS;
        columns = FALLBACK_COLUMNS;
        pixel_width = pixel_height = 0;
    }
    p.cell_width = pixel_width / columns;
    p.cell_height = pixel_height / rows;
    if (p.cell_width <= 0 || p.cell_height <= 0) {
        p.cell_width = p.asked_cell_width;
        p.cell_height = p.asked_cell_height;
    }
    if (p.cell_width <= 0 || p.cell_height <= 0) {
        p.cell_width = FALLBACK_CELL_WIDTH;
        p.cell_height = FALLBACK_CELL_HEIGHT;
    }
    // After a sixel or iTerm2 image the terminal puts the cursor on the row
    // below it; on the bottom row that would scroll the picture away.
    int usable_rows = rows;
    if ((p.kind == GRAPHICS_SIXELS || p.kind == GRAPHICS_ITERM2) && rows > 1) {
        usable_rows = rows - 1;
    }
    p.area = fit_monitor_area(columns, usable_rows, p.cell_width, p.cell_height);
    p.geometry_valid = true;
}

// Make sure the chafa canvas fits the area, the mode and the kind.
void prepare_canvas()
{
    graphics_presenter& p = g_presenter;
    canvas_shape want = {p.kind, p.area.columns, p.area.rows, 0, 0, 0, 0, 0};
    if (p.kind == GRAPHICS_SIXELS) {
        want.cell_width = p.cell_width;
        want.cell_height = p.cell_height;
    } else if (p.kind == GRAPHICS_KITTY || p.kind == GRAPHICS_ITERM2) {
        want.image_width = g_adapter.width;
        want.image_height = g_adapter.height;
    } else {
        want.color_depth = p.color_depth;
    }
    if (p.canvas != nullptr && same_shape(want, p.shape)) {
        return;
    }
    if (p.canvas != nullptr) {
        chafa_canvas_unref(p.canvas);
        chafa_canvas_config_unref(p.config);
    }
    p.config = chafa_canvas_config_new();
    // Pictures are shown with the colours they have: no contrast stretch.
    chafa_canvas_config_set_preprocessing_enabled(p.config, FALSE);
    switch (p.kind) {
    case GRAPHICS_SYMBOLS: {
        chafa_canvas_config_set_pixel_mode(p.config, CHAFA_PIXEL_MODE_SYMBOLS);
        chafa_canvas_config_set_geometry(p.config, want.columns, want.rows);
        ChafaCanvasMode mode = want.color_depth == 24    ? CHAFA_CANVAS_MODE_TRUECOLOR
                               : want.color_depth == 256 ? CHAFA_CANVAS_MODE_INDEXED_240
                                                         : CHAFA_CANVAS_MODE_INDEXED_16;
        // 240 rather than 256: the first 16 colours differ from one terminal
        // theme to the next, the colour cube does not.
        chafa_canvas_config_set_canvas_mode(p.config, mode);
        ChafaSymbolMap* symbols = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(symbols, ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
        chafa_canvas_config_set_symbol_map(p.config, symbols);
        chafa_symbol_map_unref(symbols);
        chafa_canvas_config_set_work_factor(p.config, SYMBOL_WORK_FACTOR);
        break;
    }
    case GRAPHICS_SIXELS:
        // The image covers the area's pixels; chafa makes its height a
        // multiple of 6, one sixel band.
        chafa_canvas_config_set_pixel_mode(p.config, CHAFA_PIXEL_MODE_SIXELS);
        chafa_canvas_config_set_canvas_mode(p.config, CHAFA_CANVAS_MODE_TRUECOLOR);
        chafa_canvas_config_set_geometry(p.config, want.columns, want.rows);
        chafa_canvas_config_set_cell_geometry(p.config, want.cell_width, want.cell_height);
        break;
    case GRAPHICS_KITTY:
    case GRAPHICS_ITERM2:
        // One "cell" per pixel: chafa then encodes the mode's own pixels,
        // unscaled, and the terminal scales them to the area (the header
        // that says how many cells is replaced).
        chafa_canvas_config_set_pixel_mode(p.config,
                                           p.kind == GRAPHICS_KITTY ? CHAFA_PIXEL_MODE_KITTY : CHAFA_PIXEL_MODE_ITERM2);
        chafa_canvas_config_set_canvas_mode(p.config, CHAFA_CANVAS_MODE_TRUECOLOR);
        chafa_canvas_config_set_geometry(p.config, want.image_width, want.image_height);
        chafa_canvas_config_set_cell_geometry(p.config, 1, 1);
        break;
    }
    p.canvas = chafa_canvas_new(p.config);
    p.shape = want;
    p.shown_rows.clear();
}

// Draw the whole framebuffer now, as one frame.
void draw_frame()
{
    graphics_presenter& p = g_presenter;
    size_t count = size_t(std::max<int16_t>(g_adapter.width, 0)) * size_t(std::max<int16_t>(g_adapter.height, 0));
    if (count == 0 || count > FRAMEBUFFER_CAPACITY) {
        return; // no framebuffer yet
    }
    if (!p.geometry_valid) {
        update_geometry();
        p.clear_needed = true;
    }
    prepare_canvas();

    // chafa scales smoothly, which blurs the edges of PC pixels into colours
    // the picture does not have: hand it pixels at the size it works at.
    int out_width = g_adapter.width, out_height = g_adapter.height;
    if (p.kind == GRAPHICS_SYMBOLS) {
        out_width = p.area.columns * CHAFA_SYMBOL_WIDTH_PIXELS;
        out_height = p.area.rows * CHAFA_SYMBOL_HEIGHT_PIXELS;
    } else if (p.kind == GRAPHICS_SIXELS) {
        out_width = p.area.columns * p.cell_width;
        out_height = std::max(6, p.area.rows * p.cell_height / 6 * 6); // whole sixel bands
    }
    uint32_t palette[256];
    expand_palette(g_adapter.palette, palette);
    p.rgba.resize(size_t(out_width) * size_t(out_height));
    expand_pixels(g_adapter.pixels, g_adapter.width, g_adapter.height, palette, p.rgba.data(), out_width, out_height);
    // chafa draws on threads of its own; they must never take the
    // terminal's signals, or a redraw after a continue is lost.
    sigset_t saved_mask;
    term_block_signals(&saved_mask);
    chafa_canvas_draw_all_pixels(p.canvas,
                                 CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(p.rgba.data()),
                                 out_width,
                                 out_height,
                                 out_width * 4);
    GString* printed = chafa_canvas_print(p.canvas, p.term_info);
    term_unblock_signals(&saved_mask);

    std::string frame = SEQ_BEGIN_FRAME;
    if (p.kind == GRAPHICS_KITTY) {
        frame += KITTY_DELETE; // a new image would go on top of the old one
    }
    if (p.clear_needed) {
        frame += SEQ_CLEAR;
        p.shown_rows.clear();
        p.clear_needed = false;
    }
    if (p.kind == GRAPHICS_SYMBOLS) {
        append_symbol_rows(&frame, printed->str, printed->len, p.area, &p.shown_rows);
    } else {
        append_cursor_move(&frame, p.area.top, p.area.left);
        if (p.kind == GRAPHICS_SIXELS) {
            frame.append(printed->str, printed->len);
        } else {
            frame += replace_image_header(
                p.kind, std::string(printed->str, printed->len), p.area, g_adapter.width, g_adapter.height);
        }
    }
    frame += SEQ_END_FRAME;
    g_string_free(printed, TRUE);

    term_write(frame);
    term_flush();
    g_adapter.dirty_top = g_adapter.height;
    g_adapter.dirty_bottom = -1;
}

} // namespace

// ---- pure parts ---------------------------------------------------------------

// Cells W x H of w x h pixels look 4:3 when 3 * W * w == 4 * H * h: take the
// full height if the width that needs fits, else the full width.
cell_area fit_monitor_area(int columns, int rows, int cell_width, int cell_height)
{
    long cw = std::max(cell_width, 1), ch = std::max(cell_height, 1);
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    long width = (4L * rows * ch + (3 * cw) / 2) / (3 * cw);
    long height = rows;
    if (width > columns) {
        width = columns;
        height = (3L * columns * cw + (4 * ch) / 2) / (4 * ch);
    }
    width = std::min<long>(std::max<long>(width, 1), columns);
    height = std::min<long>(std::max<long>(height, 1), rows);
    cell_area area;
    area.columns = int(width);
    area.rows = int(height);
    area.left = (columns - area.columns) / 2;
    area.top = (rows - area.rows) / 2;
    return area;
}

// tmux passes neither images nor queries through to the terminal outside it,
// so inside tmux only symbols are safe.  iTerm2 and kitty name themselves.
bool kind_from_environment(char** envp, graphics_kind* kind)
{
    const char* tmux = g_environ_getenv(envp, "TMUX");
    if (tmux != nullptr && tmux[0] != '\0') {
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
    for (size_t at = replies.find(ESC "[6;"); at != std::string::npos; at = replies.find(ESC "[6;", at + 1)) {
        int h = 0, w = 0, used = 0;
        if (std::sscanf(replies.c_str() + at, ESC "[6;%d;%dt%n", &h, &w, &used) == 2 && used > 0 && h > 0 && w > 0) {
            *width = w;
            *height = h;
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

// 6-bit v becomes v * 255 / 63: 0 stays black, 63 becomes full 255.
void expand_palette(const palette_entry* palette, uint32_t* rgba)
{
    for (int i = 0; i < 256; i++) {
        palette_entry e = palette[i];
        uint8_t bytes[4] = {
            uint8_t((e & 0x3F) * 255 / 63),
            uint8_t(((e >> 8) & 0x3F) * 255 / 63),
            uint8_t(((e >> 16) & 0x3F) * 255 / 63),
            255,
        };
        std::memcpy(&rgba[i], bytes, sizeof bytes);
    }
}

// Each output pixel takes the source pixel under its centre, so that a PC
// pixel stays one sharp colour instead of being blended with its neighbours.
void expand_pixels(const uint8_t* pixels, int width, int height, const uint32_t* rgba, uint32_t* out, int out_width,
                   int out_height)
{
    std::vector<int> source_x(static_cast<size_t>(out_width));
    for (int x = 0; x < out_width; x++) {
        source_x[size_t(x)] = int((2L * x + 1) * width / (2L * out_width));
    }
    int last_y = -1;
    for (int y = 0; y < out_height; y++) {
        int sy = int((2L * y + 1) * height / (2L * out_height));
        uint32_t* row = out + size_t(y) * size_t(out_width);
        if (sy == last_y) {
            std::memcpy(row, row - out_width, size_t(out_width) * sizeof *row);
            continue;
        }
        const uint8_t* source = pixels + size_t(sy) * size_t(width);
        for (int x = 0; x < out_width; x++) {
            row[x] = rgba[source[source_x[size_t(x)]]];
        }
        last_y = sy;
    }
}

// chafa ends every row with an attribute reset, so each row can be written
// on its own; a bare LF would scroll at the bottom, hence the cursor moves.
void append_symbol_rows(std::string* frame, const char* printed, size_t length, const cell_area& area,
                        std::vector<std::string>* shown)
{
    size_t start = 0;
    size_t row = 0;
    while (start <= length) {
        const char* newline = static_cast<const char*>(std::memchr(printed + start, '\n', length - start));
        size_t stop = newline != nullptr ? size_t(newline - printed) : length;
        if (stop == length && start == length && row > 0) {
            break; // a final LF ends the last row, it starts none
        }
        if (row >= shown->size() || (*shown)[row].compare(0, std::string::npos, printed + start, stop - start) != 0) {
            if (row >= shown->size()) {
                shown->resize(row + 1);
            }
            (*shown)[row].assign(printed + start, stop - start);
            append_cursor_move(frame, area.top + int(row), area.left);
            frame->append(printed + start, stop - start);
        }
        row++;
        start = stop + 1;
    }
    shown->resize(row);
}

// The image header carries the cell count; chafa's names its pixel "cells".
std::string replace_image_header(graphics_kind kind, const std::string& printed, const cell_area& area, int image_width,
                                 int image_height)
{
    char header[160];
    size_t end;
    int n;
    if (kind == GRAPHICS_KITTY) {
        // chafa's first APC, up to ST, carries the size; its data chunks follow.
        if (!starts_with(printed, ESC "_G") || (end = printed.find(ST)) == std::string::npos) {
            return printed;
        }
        end += 2;
        // q=2: no replies to read back.  C=1: the cursor stays, so that an
        // image on the bottom row does not scroll.
        n = std::snprintf(header,
                          sizeof header,
                          ESC "_Ga=T,q=2,C=1,i=%d,f=32,s=%d,v=%d,c=%d,r=%d,m=1" ST,
                          KITTY_IMAGE_ID,
                          image_width,
                          image_height,
                          area.columns,
                          area.rows);
    } else if (kind == GRAPHICS_ITERM2) {
        // The OSC 1337 arguments end at the colon; the base64 file follows.
        if (!starts_with(printed, ESC "]1337;File=") || (end = printed.find(':')) == std::string::npos) {
            return printed;
        }
        end += 1;
        n = std::snprintf(header,
                          sizeof header,
                          ESC "]1337;File=inline=1;width=%d;height=%d;preserveAspectRatio=0:",
                          area.columns,
                          area.rows);
    } else {
        return printed;
    }
    std::string out(header, size_t(n));
    out.append(printed, end, std::string::npos);
    return out;
}

// Constant strings, so that a signal handler may write them.
const char* restore_sequence_for(graphics_kind kind)
{
    switch (kind) {
    case GRAPHICS_SYMBOLS:
        return RESTORE_SYMBOLS;
    case GRAPHICS_KITTY:
        return RESTORE_KITTY;
    case GRAPHICS_SIXELS:
    case GRAPHICS_ITERM2:
        break;
    }
    return RESTORE_PIXELS;
}

// ---- presenter ----------------------------------------------------------------

// Enter the alternate screen with the cursor hidden, find out on the first
// call what the terminal can draw, and clear; the next presentation draws.
void begin_graphics_presenter()
{
    graphics_presenter& p = g_presenter;
    if (!g_shown) {
        term_write(SEQ_ENTER_ALTERNATE, sizeof SEQ_ENTER_ALTERNATE - 1);
    } else if (p.kind == GRAPHICS_KITTY) {
        term_write(KITTY_DELETE, sizeof KITTY_DELETE - 1); // the last mode's picture
    }
    term_write(SEQ_HIDE_CURSOR, sizeof SEQ_HIDE_CURSOR - 1);
    g_shown = 1;
    if (!p.detected) {
        detect_terminal();
    }
    g_shown_kind = p.kind;
    term_write(SEQ_CLEAR, sizeof SEQ_CLEAR - 1);
    term_flush();
    // A new mode may have another size; the terminal may have been resized
    // while in text mode.
    term_take_resize();
    p.geometry_valid = false;
    p.clear_needed = true;
    p.shown_rows.clear();
    // The first frame waits its interval too: drawn at once, it would show
    // the mode's blank screen and cost a frame for nothing.
    p.last_frame_ms = now_ms();
}

// Draw when something changed: with complete, now; else when the last frame
// is FRAME_INTERVAL_MS old.  A resize redraws all at the new size.
void present_graphics(bool complete)
{
    graphics_presenter& p = g_presenter;
    if (!g_shown) {
        return;
    }
    if (term_take_resize()) {
        p.geometry_valid = false;
    }
    bool dirty = g_adapter.dirty_top <= g_adapter.dirty_bottom;
    if (!dirty && p.geometry_valid) {
        return;
    }
    if (!complete && now_ms() - p.last_frame_ms < FRAME_INTERVAL_MS) {
        return;
    }
    draw_frame();
    // Counted from the end of the frame: a slow frame leaves the same time
    // for drawing the picture as a fast one.
    p.last_frame_ms = now_ms();
}

// Delete the image, leave the alternate screen, show the cursor.
void end_graphics_presenter()
{
    if (!g_shown) {
        return;
    }
    if (g_presenter.kind == GRAPHICS_KITTY) {
        term_write(KITTY_DELETE, sizeof KITTY_DELETE - 1);
    }
    term_write(SEQ_LEAVE, sizeof SEQ_LEAVE - 1);
    term_flush();
    g_shown = 0;
}

// Safe in a signal handler: reads two flags and returns a constant.
const char* graphics_restore_sequence()
{
    if (!g_shown) {
        return "";
    }
    return restore_sequence_for(graphics_kind(g_shown_kind));
}
