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

#include "screen/graphics_frames.h"
#include "screen/monitor_area.h"
#include "screen/screen_internal.h"
#include "screen/terminal_abilities.h"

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

// Asks a kitty-protocol terminal to check a 1x1 RGB image without keeping it
// (a=q), then the primary device attributes, which every terminal answers:
// the DA1 reply ends the wait, early, on terminals that ignore the first.
const char SEQ_GRAPHICS_QUERY[] = ESC "_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST ESC "[c";
const char SEQ_CELL_SIZE_QUERY[] = ESC "[16t";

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
