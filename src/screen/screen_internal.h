// What the files of the screen services share among themselves.  Nothing
// outside src/screen includes this header.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "screen/screen.h"

// The largest framebuffer of the BIOS modes: 640 x 480.
constexpr size_t FRAMEBUFFER_CAPACITY = 640 * 480;

// The adapter model.  One global instance is the truth; the presenters mirror
// it onto the terminal.
struct adapter_model {
    int16_t mode; // DEFAULT_MODE or a graphics mode number

    // Text mode (DEFAULT_MODE): the terminal's geometry and cells.
    int16_t rows;                 // 1..
    int16_t columns;              // 1..
    std::vector<text_cell> cells; // rows * columns, row-major, a ring of rows:
    int16_t top_row;              // 0..rows-1, the row of cells shown as row 1,
                                  // so that a scroll moves no cells
    int16_t row;                  // text position, 1..rows
    int16_t column;               // 1..columns
    uint8_t text_color;           // 0..31; 16..31 blink
    uint8_t bk_color;             // 0..7

    // Graphics mode: an indexed framebuffer and a 6-bit palette.
    int16_t width;          // pixels across
    int16_t height;         // pixels down
    int16_t colors;         // 2..256 colours of the mode
    int16_t bits_per_pixel; // 1..8
    // width * height pixel values, row-major.  Held in the model itself
    // rather than on the heap: the compiler then knows that a pixel store
    // changes no other field, and a picture's inner loop keeps the mode's
    // size and colour in registers instead of reloading them per pixel.
    uint8_t pixels[FRAMEBUFFER_CAPACITY];
    palette_entry palette[256]; // 6-bit components, PALETTE_KEEP never stored
    uint8_t draw_color;         // colour of set_pixel, 0..colors-1
    int16_t dirty_top;          // rows dirty_top..dirty_bottom changed since the
    int16_t dirty_bottom;       // last presentation; top > bottom when none
};

extern adapter_model g_adapter;

// True when the services run on the model alone (start_screen_model).
extern bool g_model_only;

// ---- graphics model (graphics.cpp) -------------------------------------------

// A colour as the VGA's DAC takes it: (red, green, blue), each 0..63.
struct palette_rgb {
    uint8_t red;   // 0..63
    uint8_t green; // 0..63
    uint8_t blue;  // 0..63
};

// The 16 PC colours, in PC order.
extern const palette_rgb PALETTE_EGA[16];

// Enter a graphics mode in the model and on the terminal.  Returns 0 for a mode
// number that is not a graphics mode, or when there is no screen for graphics.
int16_t enter_graphics_mode(int16_t mode);

// Fill the framebuffer with colour 0.
void clear_graphics();

// Fill a video_config for the current graphics mode.
void get_graphics_config(video_config* config);

// ---- terminal (terminal.cpp) -------------------------------------------------

// True when there is a terminal to show the screen on.
bool term_has_screen();

// True when the terminal says it shows 24-bit colour (COLORTERM).
bool term_truecolor();

// The output buffer: what goes to the terminal, written out in one call.
constexpr size_t TERM_OUTPUT_CAPACITY = 1 << 16;
struct terminal_output {
    char bytes[TERM_OUTPUT_CAPACITY];
    size_t length; // 0..TERM_OUTPUT_CAPACITY
    bool enabled;  // a terminal (or a writer) takes the output
};
extern terminal_output g_term_output;

// Set by SIGWINCH and SIGCONT: the text model must follow the terminal.
extern volatile sig_atomic_t g_text_resized;

// Append bytes to the output buffer; it is written out when full, and by
// term_flush.
void term_write(const char* bytes, size_t count);
void term_write(const std::string& bytes);

// Write the output buffer to the terminal in one call.
void term_flush();

// The terminal's size in cells, and in pixels when it says (0 otherwise).
void term_size(int* rows, int* columns, int* pixel_width, int* pixel_height);

// Send a query and read the terminal's replies until one ends with the byte
// final after a CSI (ESC [ ... final) or until timeout_ms have passed.
// Returns every reply read; keys typed meanwhile are kept as keys.
std::string term_query(const std::string& query, char final, int timeout_ms);

// True once after the terminal's size changed (SIGWINCH).
bool term_take_resize();

// ---- graphics presenter (graphics_presenter.cpp) -----------------------------

// Show the current graphics mode: alternate screen, cursor hidden, the
// framebuffer drawn at the monitor's 4:3 shape.  Called on every mode change
// into graphics.
void begin_graphics_presenter();

// Draw the changed framebuffer.  With complete false, at most a few times a
// second; with complete true, now and in full.
void present_graphics(bool complete);

// Leave the alternate screen and show the cursor.
void end_graphics_presenter();

// Escape sequences that undo what the presenter did to the terminal, for the
// restore on exit and in signal handlers (empty when nothing to undo).
const char* graphics_restore_sequence();

// ---- terminal start and stop (terminal.cpp) ----------------------------------

// Open the controlling terminal for the screen: raw keyboard, signal handlers.
// Returns false, with nothing changed, when there is none or TERM is dumb.
bool term_open();

// Send the terminal's output into fd instead, with no terminal modes, no
// signal handlers and no answers to queries; the terminal's size is given.
void term_open_writer(int fd, bool truecolor, int rows, int columns);

// Give the terminal back its saved modes and undo what is in force.  Safe to
// call more than once and when term_open failed.
void term_close();

// A descriptor that becomes readable when a resize or a continue wants the
// screen drawn again (-1 without a terminal), and the call that empties it.
int term_wake_fd();
void term_drain_wake();

// Block the signals that the terminal's handlers take, saving the old mask,
// and put it back.  Threads that libraries start in between inherit the
// block, so the handlers always run on the program's own thread.
void term_block_signals(sigset_t* saved);
void term_unblock_signals(const sigset_t* saved);

// True when keys come from the terminal (standard input is the terminal).
bool term_keys_from_terminal();

// True when standard output is a terminal (its writes move the cursor).
bool term_stdout_is_terminal();

// True once after the terminal's size changed, for the text model (the
// graphics presenter has term_take_resize).
bool term_take_text_resize();

// ---- keyboard (keyboard.cpp) -------------------------------------------------

// Start the key sources: the test queue in the model, else standard input.
void start_keyboard(bool model_only);

// Bytes that came from the terminal while it was asked something: typed keys.
void add_typed_bytes(const uint8_t* bytes, size_t count);

// End the program as the break does: terminal restored, then SIGINT.  In the
// model, throws screen_break instead.
[[noreturn]] void break_program();

// ---- text presenter (screen.cpp) ---------------------------------------------

// The terminal's cursor was moved by someone else (standard output).
void forget_terminal_cursor();
