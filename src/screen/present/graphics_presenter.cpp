// The graphics presenter: the chafa canvas, the frames built from the
// framebuffer (through chafa, or as a PNG for iTerm2) and written in one
// call each, wrapped in synchronized output so that the terminal shows them
// whole, and the clock that paces them.
#include "screen/present/graphics_presenter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <chafa.h>

#include "screen/model/graphics_model.h"
#include "screen/present/graphics_frames.h"
#include "screen/present/monitor_area.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/escapes.h"
#include "screen/terminal/output.h"
#include "screen/terminal/signals.h"
#include "screen/terminal/terminal.h"
#include "screen/terminal/undo_stack.h"

extern char** environ;

namespace {

// ---- escape sequences ---------------------------------------------------------

const char SEQ_ENTER_ALTERNATE[] = CSI "?1049h";
const char SEQ_HIDE_CURSOR[] = CSI "?25l";
const char SEQ_CLEAR[] = CSI "0m" CSI "2J"; // in the default colours
const char SEQ_BEGIN_FRAME[] = CSI "?2026h" CSI "0m";
const char SEQ_END_FRAME[] = CSI "?2026l";

// ---- tuning -------------------------------------------------------------------

constexpr long FRAME_INTERVAL_MS = 100; // between frames while drawing goes on
// 0..1: chafa's effort per cell.  From 0.75 chafa weighs every symbol of the
// map for each cell, and with the few below that costs less than its quick
// pick among many, which sorts each cell's pixels first.
constexpr gfloat SYMBOL_WORK_FACTOR = 1.0f;
// The symbols: the block elements that split a cell into two parts at an
// eighth, the lower ones (U+2581..U+2587) and the left ones
// (U+2589..U+258F), and the space.  The upper and right ones and the full
// block are these with their colours swapped, which chafa weighs alike; the
// whole block set draws a PC picture's edges no better, and its quadrants
// cost time.
constexpr gunichar SYMBOLS_LOWER_FIRST = 0x2581;
constexpr gunichar SYMBOLS_LOWER_LAST = 0x2587;
constexpr gunichar SYMBOLS_LEFT_FIRST = 0x2589;
constexpr gunichar SYMBOLS_LEFT_LAST = 0x258F;
constexpr int CHAFA_MAX_THREADS = 8; // eight drew a 160 x 50 frame some 3 ms sooner than four
static_assert(SYMBOL_CELL_PIXELS == CHAFA_SYMBOL_WIDTH_PIXELS && SYMBOL_CELL_PIXELS == CHAFA_SYMBOL_HEIGHT_PIXELS,
              "the place sizes the symbols' pixels as chafa works with them");

// ---- state --------------------------------------------------------------------

// What a chafa canvas was made for; a new one is made when any field changes.
struct canvas_shape {
    graphics_kind kind; // as drawn
    int columns;        // 1.. cells of the area (symbols)
    int rows;
    int image_width; // 1.. pixels of the image (sixels, kitty, iTerm2)
    int image_height;
    int color_depth; // 24, 256 or 16 (symbols); 0 for images
};

// True when a canvas made for a also serves b.
bool same_shape(const canvas_shape& a, const canvas_shape& b)
{
    return a.kind == b.kind && a.columns == b.columns && a.rows == b.rows && a.image_width == b.image_width &&
           a.image_height == b.image_height && a.color_depth == b.color_depth;
}

struct graphics_presenter {
    bool shown;                          // the graphics screen is in force
    int screen_undo;                     // its place on the terminal's undo stack, -1..TERM_UNDO_DEPTH-1
    int image_undo;                      // the kitty image's place; -1 when not pushed
    bool chafa_ready;                    // term_info and the threads are set up
    graphics_abilities abilities;        // how the terminal draws; symbols until told
    bool geometry_valid;                 // place fits the terminal's size
    bool clear_needed;                   // the next frame starts from a cleared screen
    picture_place place;                 // where the picture goes, the kind drawn and the image's size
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

// ---- helpers ------------------------------------------------------------------

// The sequences chafa writes, and its threads; once, on the first graphics
// mode.
void prepare_chafa()
{
    graphics_presenter& p = g_presenter;
    // The terminal's own sequences where they are known, common ones for
    // the rest (the kind and depth are chosen already, and each needs its
    // sequences whatever the environment says).
    ChafaTermDb* db = chafa_term_db_get_default();
    p.term_info = chafa_term_db_detect(db, environ);
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
    chafa_term_info_supplement(p.term_info, fallback);
    chafa_term_info_unref(fallback);
    // kitty answers a transmission whose last chunk does not itself ask for
    // quiet, whatever the first said: every chunk carries q=2.
    chafa_term_info_set_seq(p.term_info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMAGE_CHUNK, APC "Gm=1,q=2;", nullptr);
    chafa_term_info_set_seq(p.term_info, CHAFA_TERM_SEQ_END_KITTY_IMAGE, APC "Gm=0,q=2" ST, nullptr);

    int threads = std::max(1, std::min(chafa_get_n_actual_threads(), CHAFA_MAX_THREADS));
    chafa_set_n_threads(threads);
    // chafa draws each pass of a frame on a pool of its own, whose threads
    // glib keeps for the next one only up to this many: more end with each
    // pass and are made again, a frame's passes making some forty.
    g_thread_pool_set_max_unused_threads(threads);
    p.chafa_ready = true;
}

// Make sure the chafa canvas fits the place: the kind drawn, the area and
// the image.
void prepare_canvas()
{
    graphics_presenter& p = g_presenter;
    canvas_shape want = {p.place.kind, 0, 0, 0, 0, 0};
    if (p.place.kind == GRAPHICS_SYMBOLS) {
        want.columns = p.place.area.columns;
        want.rows = p.place.area.rows;
        want.color_depth = p.abilities.color_depth;
    } else {
        want.image_width = p.place.image_width;
        want.image_height = p.place.image_height;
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
    switch (want.kind) {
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
        chafa_symbol_map_add_by_range(symbols, SYMBOLS_LOWER_FIRST, SYMBOLS_LOWER_LAST);
        chafa_symbol_map_add_by_range(symbols, SYMBOLS_LEFT_FIRST, SYMBOLS_LEFT_LAST);
        chafa_symbol_map_add_by_tags(symbols, CHAFA_SYMBOL_TAG_SPACE);
        chafa_canvas_config_set_symbol_map(p.config, symbols);
        chafa_symbol_map_unref(symbols);
        chafa_canvas_config_set_work_factor(p.config, SYMBOL_WORK_FACTOR);
        break;
    }
    case GRAPHICS_KITTY:
    case GRAPHICS_SIXELS: // never drawn by chafa: written from the framebuffer
    case GRAPHICS_ITERM2: // never drawn by chafa: written as PNG
        // One "cell" per pixel: chafa then encodes the mode's own pixels,
        // unscaled, and the terminal scales them to the area (the header
        // that says how many cells is replaced).
        chafa_canvas_config_set_pixel_mode(p.config, CHAFA_PIXEL_MODE_KITTY);
        chafa_canvas_config_set_canvas_mode(p.config, CHAFA_CANVAS_MODE_TRUECOLOR);
        chafa_canvas_config_set_geometry(p.config, want.image_width, want.image_height);
        chafa_canvas_config_set_cell_geometry(p.config, 1, 1);
        break;
    }
    p.canvas = chafa_canvas_new(p.config);
    p.shape = want;
    p.shown_rows.clear();
}

// Append the image libchafa draws of the framebuffer at the place: symbol
// rows that changed, or a kitty image.
void append_chafa_image(std::string* frame, const adapter_model& m)
{
    graphics_presenter& p = g_presenter;
    prepare_canvas();
    // chafa scales smoothly, which blurs the edges of PC pixels into colours
    // the picture does not have: hand it pixels at the size it works at,
    // which the place bounds.
    int out_width = p.place.image_width, out_height = p.place.image_height;
    uint32_t palette[256];
    expand_palette(m.palette, palette);
    p.rgba.resize(static_cast<size_t>(out_width) * static_cast<size_t>(out_height));
    expand_pixels(m.pixels, m.width, m.height, palette, p.rgba.data(), out_width, out_height);
    // chafa draws on threads of its own: a signal one of them takes goes on
    // to the program's thread, so nothing is blocked while it draws.
    chafa_canvas_draw_all_pixels(p.canvas,
                                 CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(p.rgba.data()),
                                 out_width,
                                 out_height,
                                 out_width * 4);
    GString* printed = chafa_canvas_print(p.canvas, p.term_info);
    graphics_kind kind = p.place.kind;
    if (kind == GRAPHICS_SYMBOLS) {
        append_symbol_rows(frame, printed->str, printed->len, p.place.area, &p.shown_rows);
    } else {
        append_cursor_move(frame, p.place.image_top + 1, p.place.image_left + 1);
        *frame += replace_image_header(kind, std::string(printed->str, printed->len), p.place.area, m.width, m.height);
    }
    g_string_free(printed, TRUE);
}

// Draw the whole framebuffer now, as one frame.  Returns false, with
// nothing drawn, when there is no framebuffer yet.
bool draw_frame(const adapter_model& m)
{
    graphics_presenter& p = g_presenter;
    size_t count =
        static_cast<size_t>(std::max<int16_t>(m.width, 0)) * static_cast<size_t>(std::max<int16_t>(m.height, 0));
    if (count == 0 || count > FRAMEBUFFER_CAPACITY) {
        return false; // no framebuffer yet
    }
    if (!p.geometry_valid) {
        int rows, columns, pixel_width, pixel_height;
        read_terminal_size(&rows, &columns, &pixel_width, &pixel_height);
        p.place = place_picture(p.abilities, rows, columns, pixel_width, pixel_height, m.width, m.height);
        p.geometry_valid = true;
        p.clear_needed = true;
    }
    graphics_kind kind = p.place.kind;
    std::string frame = SEQ_BEGIN_FRAME;
    if (kind == GRAPHICS_KITTY) {
        frame += SEQ_KITTY_DELETE; // a new image would go on top of the old one
    }
    if (p.clear_needed) {
        frame += SEQ_CLEAR;
        p.shown_rows.clear();
        p.clear_needed = false;
    }
    if (kind == GRAPHICS_ITERM2) {
        // The mode's own pixels as an indexed PNG, which every reader of
        // iTerm2 images decodes (xterm.js reads no TIFF, which chafa
        // writes); the terminal scales it to the area.
        append_cursor_move(&frame, p.place.image_top + 1, p.place.image_left + 1);
        frame += build_iterm2_image(encode_indexed_png(m.pixels, m.width, m.height, m.colors, m.palette), p.place.area);
    } else if (kind == GRAPHICS_SIXELS) {
        // The mode's pixels at the image's size, each colour register the
        // palette's own colour: chafa's sixels take their palette from a
        // sample of the image, which misses most of a 256-colour one.
        append_cursor_move(&frame, p.place.image_top + 1, p.place.image_left + 1);
        frame += encode_sixel_image(
            m.pixels, m.width, m.height, m.colors, m.palette, p.place.image_width, p.place.image_height);
    } else {
        append_chafa_image(&frame, m);
    }
    frame += SEQ_END_FRAME;

    // While the frame goes out, a signal finds an image string or
    // synchronized output begun.
    int place = push_terminal_undo(undo_for(kind).frame, "");
    write_terminal(frame);
    flush_terminal();
    pop_terminal_undo(place);
    return true;
}

// Draw when something changed: with complete, now; else when the last frame
// is FRAME_INTERVAL_MS old.  A resize redraws all at the new size.
bool present(const adapter_model& m, bool complete)
{
    graphics_presenter& p = g_presenter;
    if (!p.shown) {
        return false;
    }
    if (take_terminal_resize(TERM_WATCH_GRAPHICS)) {
        p.geometry_valid = false;
    }
    if (!has_graphics_changes(m) && p.geometry_valid) {
        return false;
    }
    if (!complete && now_ms() - p.last_frame_ms < FRAME_INTERVAL_MS) {
        return false;
    }
    bool drawn = draw_frame(m);
    // Counted from the end of the frame: a slow frame leaves the same time
    // for drawing the picture as a fast one.
    p.last_frame_ms = now_ms();
    return drawn;
}

} // namespace

void open_graphics_screen()
{
    graphics_presenter& p = g_presenter;
    if (!p.shown) {
        write_terminal(SEQ_ENTER_ALTERNATE, sizeof SEQ_ENTER_ALTERNATE - 1);
        p.screen_undo = push_terminal_undo(undo_for(p.abilities.kind).screen, undo_for(p.abilities.kind).screen_redo);
        p.image_undo = -1;
    } else if (p.abilities.kind == GRAPHICS_KITTY) {
        write_terminal(SEQ_KITTY_DELETE, std::strlen(SEQ_KITTY_DELETE)); // the last mode's picture
    }
    write_terminal(SEQ_HIDE_CURSOR, sizeof SEQ_HIDE_CURSOR - 1);
    p.shown = true;
}

void begin_graphics_mode(const graphics_abilities& abilities)
{
    graphics_presenter& p = g_presenter;
    p.abilities = abilities;
    if (!p.chafa_ready) {
        prepare_chafa();
    }
    const char* image_undo = undo_for(p.abilities.kind).image;
    if (image_undo != nullptr && p.image_undo < 0) {
        p.image_undo = push_terminal_undo(image_undo, "");
    }
    write_terminal(SEQ_CLEAR, sizeof SEQ_CLEAR - 1);
    flush_terminal();
    // A new mode may have another size; the terminal may have been resized
    // while in text mode.
    take_terminal_resize(TERM_WATCH_GRAPHICS);
    p.geometry_valid = false;
    p.clear_needed = true;
    p.shown_rows.clear();
    // The first frame waits its interval too: drawn at once, it would show
    // the mode's blank screen and cost a frame for nothing.
    p.last_frame_ms = now_ms();
}

bool show_graphics_progress(const adapter_model& m)
{
    return present(m, false);
}

bool show_graphics(const adapter_model& m)
{
    return present(m, true);
}

void close_graphics_screen()
{
    graphics_presenter& p = g_presenter;
    if (!p.shown) {
        return;
    }
    if (p.abilities.kind == GRAPHICS_KITTY) {
        write_terminal(SEQ_KITTY_DELETE, std::strlen(SEQ_KITTY_DELETE));
    }
    const char* leave = undo_for(p.abilities.kind).screen;
    write_terminal(leave, std::strlen(leave));
    flush_terminal();
    pop_terminal_undo(p.screen_undo);
    p.shown = false;
}
