// The graphics presenter: the frames built from the framebuffer (symbols
// and sixels written here, kitty images through chafa, a PNG for iTerm2)
// and written in one call each, wrapped in synchronized output so that the terminal shows them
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
constexpr int CHAFA_MAX_THREADS = 8; // the most threads chafa draws a kitty image on

// ---- state --------------------------------------------------------------------

// What the chafa canvas (kitty images) was made for; a new one is made when
// the image's size changes.
struct canvas_shape {
    int image_width; // 1.. pixels of the image
    int image_height;
};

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
    std::vector<uint32_t> rgba;          // the framebuffer through the palette, at the image's size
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

// Make sure the chafa canvas fits the place's kitty image.
void prepare_canvas()
{
    graphics_presenter& p = g_presenter;
    canvas_shape want = {p.place.image_width, p.place.image_height};
    if (p.canvas != nullptr && want.image_width == p.shape.image_width && want.image_height == p.shape.image_height) {
        return;
    }
    if (p.canvas != nullptr) {
        chafa_canvas_unref(p.canvas);
        chafa_canvas_config_unref(p.config);
    }
    p.config = chafa_canvas_config_new();
    // Pictures are shown with the colours they have: no contrast stretch.
    chafa_canvas_config_set_preprocessing_enabled(p.config, FALSE);
    // One "cell" per pixel: chafa then encodes the mode's own pixels,
    // unscaled, and the terminal scales them to the area (the header that
    // says how many cells is replaced).
    chafa_canvas_config_set_pixel_mode(p.config, CHAFA_PIXEL_MODE_KITTY);
    chafa_canvas_config_set_canvas_mode(p.config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_geometry(p.config, want.image_width, want.image_height);
    chafa_canvas_config_set_cell_geometry(p.config, 1, 1);
    p.canvas = chafa_canvas_new(p.config);
    p.shape = want;
}

// The framebuffer through the palette at the image's size, in p.rgba.
void expand_framebuffer(const adapter_model& m)
{
    graphics_presenter& p = g_presenter;
    uint32_t palette[256];
    expand_palette(m.palette, palette);
    p.rgba.resize(static_cast<size_t>(p.place.image_width) * static_cast<size_t>(p.place.image_height));
    expand_pixels(m.pixels, m.width, m.height, palette, p.rgba.data(), p.place.image_width, p.place.image_height);
}

// Append the rows of symbols that changed since the last frame.
void append_symbol_image(std::string* frame, const adapter_model& m)
{
    graphics_presenter& p = g_presenter;
    // Each cell's pixels are the PC pixels under them, none blended.
    expand_framebuffer(m);
    std::string rows = encode_symbol_rows(p.rgba.data(), p.place.area.columns, p.place.area.rows, p.abilities.color_depth);
    append_symbol_rows(frame, rows.data(), rows.size(), p.place.area, &p.shown_rows);
}

// Append the kitty image libchafa writes of the framebuffer at the place.
void append_kitty_image(std::string* frame, const adapter_model& m)
{
    graphics_presenter& p = g_presenter;
    prepare_canvas();
    expand_framebuffer(m);
    // chafa draws on threads of its own: a signal one of them takes goes on
    // to the program's thread, so nothing is blocked while it draws.
    chafa_canvas_draw_all_pixels(p.canvas,
                                 CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(p.rgba.data()),
                                 p.place.image_width,
                                 p.place.image_height,
                                 p.place.image_width * 4);
    GString* printed = chafa_canvas_print(p.canvas, p.term_info);
    append_cursor_move(frame, p.place.image_top + 1, p.place.image_left + 1);
    *frame += replace_image_header(
        GRAPHICS_KITTY, std::string(printed->str, printed->len), p.place.area, m.width, m.height);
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
    } else if (kind == GRAPHICS_SYMBOLS) {
        append_symbol_image(&frame, m);
    } else {
        append_kitty_image(&frame, m);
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
