// Screen and keyboard services.
//
// One in-memory model of a PC display adapter is the truth: the current video
// mode, the text cells and text position of the text mode, and the indexed
// framebuffer and palette of a graphics mode.  A presenter mirrors the model
// onto what the services were given at start to show it on: the controlling
// terminal, or a writer into a descriptor; on nothing (no controlling
// terminal, TERM=dumb, or a caller that reads the model itself) the model is
// updated and nothing is shown.
//
// Keys come from what the services were given at start: standard input,
// decoded from the terminal's escape sequences when it is the terminal, one
// byte per key when it is a pipe or a file; or the keys the caller hands over.
#pragma once

#include <cstddef>
#include <cstdint>

// The adapter's types: video mode numbers, video_config, palette_entry,
// text_cell.
#include "screen/model/adapter_types.h"

// ---- lifetime -------------------------------------------------------------

// What the services show the model on.
enum screen_sink {
    SCREEN_ON_NOTHING,  // the model alone: every mode is set in it, nothing is shown
    SCREEN_ON_TERMINAL, // the controlling terminal: raw keyboard, signal handlers, the start text
                        // position from its cursor; where there is none (or TERM=dumb), the model
                        // alone with no graphics mode, which nothing could show
    SCREEN_ON_WRITER,   // what a terminal would be sent, written into a descriptor: no modes, no
                        // signal handlers, nothing asked (benchmarks, fuzzing of the presenters)
};

// Where keys come from.
enum screen_keys {
    KEYS_FROM_STANDARD_INPUT, // the terminal's keys through the key decoder where standard input is the
                              // terminal; else each byte of standard input one key
    KEYS_FROM_CALLER,         // only the keys handed over with push_keys; a wait with none left is the
                              // break
};

// What the services run on, given at start.
struct screen_setup {
    screen_sink sink;
    screen_keys keys;
    int16_t rows;    // the text mode's size where no terminal tells it (SCREEN_ON_NOTHING,
    int16_t columns; // SCREEN_ON_WRITER): 1..TEXT_MAX_ROWS x 1..TEXT_MAX_COLUMNS, 25 x 80 below 1
    int color_depth; // SCREEN_ON_WRITER: the colours written, as a terminal's replies would tell
                     // them: 24 (direct colour), 256 or 16 (any other value)
    int fd;          // SCREEN_ON_WRITER: where the bytes go, a pipe or a file; never closed here
    // What the break does (Ctrl-C, the end of the keys at a wait): nullptr
    // ends the program, the terminal given back first (SIGINT).  A caller
    // with no process to end gives a procedure that does not return: it
    // throws (throw_screen_break) or jumps.
    void (*on_break)();
};

// Make the services ready on what setup gives, the text mode at the start
// position, nothing shown yet.  Call before any output; may be called again
// to start afresh (what was open is closed first).
void start_screen(const screen_setup& setup);

// The model alone, a text mode of rows x columns, the keys handed over, the
// break thrown as screen_break: start_screen of {SCREEN_ON_NOTHING,
// KEYS_FROM_CALLER, rows, columns, 16, -1, throw_screen_break}.  For callers
// that read the screen from the model (zorek-script's render, the tests).
void start_screen_model(int16_t rows, int16_t columns);

// A writer into fd of a terminal of rows x columns cells in color_depth
// colours, the keys handed over, the break thrown as screen_break:
// start_screen of {SCREEN_ON_WRITER, KEYS_FROM_CALLER, rows, columns,
// color_depth, fd, throw_screen_break}.
void start_screen_writer(int16_t rows, int16_t columns, int color_depth, int fd);

// Thrown by throw_screen_break, the break of a caller that has no process to
// end (start_screen_model, start_screen_writer).
struct screen_break {};

// Throw screen_break.
[[noreturn]] void throw_screen_break();

// Give the terminal back its modes (cooked input, cursor shown, main screen,
// attributes reset), the cursor at the start of a line below the text and
// the messages written, so that the shell's next output overwrites none of
// them.  Safe to call more than once.
void stop_screen();

// Write a message to standard output, after pushing the screen's pending
// output so that both arrive in order.  On the terminal each "\n" is
// written as CR LF; into a file or a pipe as it is.
void write_message(const char* text);

// Write a message to standard error as write_message writes to standard
// output, after everything standard output holds.
void write_error_message(const char* text);

// Push buffered screen output to the terminal.
void push_screen();

// ---- video modes, palette, pixels --------------------------------------------

// Set a video mode: modes 4, 5, 6, 13..19 or DEFAULT_MODE.  Returns nonzero
// with the screen cleared, default colours and the text position at row 1,
// column 1; 0 when the mode is not available, with nothing changed.
int16_t set_video_mode(int16_t mode);

// Fill the record for the current mode.
void get_video_config(video_config* config);

// Load one palette entry per colour of the mode.  Returns nonzero when loaded;
// 0, with nothing changed, when any entry is out of range or the mode takes
// no colours (mode 15, text modes).
int16_t remap_all_palette(const palette_entry* entries);

// Colour of later pixels; below 0 or above the highest index gives the highest.
void set_color(int16_t color);

// Set one pixel in the current colour; off the screen nothing.
void set_pixel(int16_t x, int16_t y);

// Set count pixels (0..32767) of row y from x on, each in its own colour, as
// set_color(colors[i]) then set_pixel(x + i, y) would for i = 0 .. count - 1,
// in one call: the colour of later pixels is then the last one's.
void set_pixel_run(int16_t x, int16_t y, const uint8_t* colors, int16_t count);

// The same with pixel i at xs[i]: set_color(colors[i]) then set_pixel(xs[i], y)
// for each in turn, so that where several land on one x the last stays.
void set_pixels_at(const int16_t* xs, int16_t y, const uint8_t* colors, int16_t count);

// A row of a picture was drawn: where a graphics mode is shown, draw what
// changed when a frame is due (the frame clock paces frames while drawing
// goes on), or all of it after a resize.  Nothing in the text mode or on
// the model alone.
void show_drawing_progress();

// ---- text ------------------------------------------------------------------

// Blank the whole screen in the background colour (graphics: colour 0) and
// put the text position at row 1, column 1.  The area argument is ignored.
void clear_screen(int16_t area);

// Write text up to its NUL at the text position: "\n" goes to column 1 of the
// next row, "\r" to column 1, every other byte is drawn as its code page 437
// glyph.  Past the last column: next row; past the last row: scroll up one
// line, blank in the background colour.
void out_text(const char* text);

// The bytes after a run of text that out_text_run reads, never using their
// values: its glyph loop takes sixteen bytes at a time, the last of a run
// too.
constexpr size_t TEXT_RUN_SLACK = 16;

// Write count bytes of text exactly as out_text writes them one at a time
// (a NUL writes nothing).  For callers that hold a run of text bytes in a
// buffer with TEXT_RUN_SLACK bytes more after them.
void out_text_run(const char* text, size_t count);

// A run of text and the colours it is written in, for out_text_spans.
constexpr int16_t TEXT_SPAN_KEEP = INT16_MIN; // a colour left as it is
struct text_span {
    int16_t text_color; // set_text_color's argument before the text, or TEXT_SPAN_KEEP
    int16_t bk_color;   // set_bk_color's argument before the text, or TEXT_SPAN_KEEP
    const char* text;   // as out_text_run takes them, TEXT_RUN_SLACK bytes after them readable
    size_t count;       // bytes of text, 0 for none
};

// For each span in turn: set_text_color and set_bk_color where it changes
// them, then out_text_run of its text where it has any.  In one call, for a
// caller that holds many short runs of text in changing colours; a change of
// the terminal's size is followed before the first text, not between spans.
void out_text_spans(const text_span* spans, size_t count);

// Move the text position; rows and columns count from 1 and are clamped.
void set_text_position(int16_t row, int16_t column);

// Text colour 0..15; 16..31 blink colour c - 16; other values give 15.
// Returns the previous colour.
int16_t set_text_color(int16_t color);

// Background colour c & 7 for later text, scrolls and clears.  Returns the
// previous background.
int32_t set_bk_color(int32_t color);

// ---- keyboard --------------------------------------------------------------

// Wait for one key without echo and return its code 0..255; an extended key
// gives 0 and leaves its scan code for the next call.  The break (Ctrl-C, or
// the end of the keys) does what the start was given: ends the program, or
// calls the caller's procedure, which does not return.
int16_t get_key();

// Nonzero if a key is waiting; takes none.  A pending scan code counts.
// Only looks: it shows nothing.  The break as at get_key.
int16_t key_waiting();

// Add keys to those waiting, as if typed: they are read before any from
// standard input.  The only keys where the start gave KEYS_FROM_CALLER.
void push_keys(const char* keys, size_t count);

// Keys waiting that were pushed or read, not yet taken.
size_t count_waiting_keys();

// The colour that text colour c (0..15, taken as c & 15) shows as: 8-bit
// red, green and blue, the VGA's 6-bit levels scaled (2A gives AA, 15 gives
// 55).  For programs that draw the text screen themselves.
void read_text_rgb(int16_t color, uint8_t rgb[3]);

// ---- reading the model ------------------------------------------------------
//
// What the screen shows, for a caller that draws it itself (zorek-script's
// render) or checks it.

// The current video mode (DEFAULT_MODE for text).
int16_t get_video_mode();

// The text cell at row, column (from 1); a blank cell (a space in 7 on 0)
// outside the text mode's rows and columns.  A graphics mode keeps the
// cells as the text mode left them.
text_cell read_text_cell(int16_t row, int16_t column);

// The text position, row and column from 1.
void get_text_position(int16_t* row, int16_t* column);

// The current text colour (0..31; 16..31 blink) and background (0..7).
int16_t get_text_color();
int16_t get_bk_color();

// The pixel value at x, y in a graphics mode; 0 off the screen and in the
// text mode.
uint8_t read_pixel(int16_t x, int16_t y);

// Palette entry index (0..255) of the current graphics mode (in the text
// mode, of the last one), 6-bit components; 0 outside 0..255.
palette_entry read_palette(int16_t index);
