// Screen and keyboard services.
//
// One in-memory model of a PC display adapter is the truth: the current video
// mode, the text cells and text position of the text mode, and the indexed
// framebuffer and palette of a graphics mode.  When the program runs on a
// terminal, a presenter mirrors the model onto it; without one (no controlling
// terminal, TERM=dumb, or the tests) the model is updated and nothing is shown.
//
// Keys come from standard input: decoded from the terminal's escape sequences
// when it is the terminal, one byte per key when it is a pipe or a file, or
// from a queue filled by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

// The adapter's types: video mode numbers, video_config, palette_entry,
// text_cell.
#include "screen/model/adapter_types.h"

// ---- lifetime -------------------------------------------------------------

// Make the services ready on the controlling terminal, if there is one: raw
// keyboard, signal handlers, the start text position from the cursor position
// report.  Without a terminal the model alone is used.  Call once, before any
// output.
void start_screen();

// Make the services ready on the model alone, with a text mode of the given
// size, keys from the test queue and the break thrown as screen_break.  For
// tests and fuzzing; may be called again to start afresh.
void start_screen_model(int16_t rows, int16_t columns);

// Make the services ready on the model, with a text mode of the given size
// and keys from the test queue as start_screen_model, and the presenters
// writing what a terminal would be sent into the file descriptor fd (a pipe
// or a file; never closed here).  color_depth chooses the colours, as a
// terminal's replies would: 24 (direct colour), 256 or 16 (any other
// value).  For benchmarks and fuzzing of the terminal writer.
void start_screen_writer(int16_t rows, int16_t columns, int color_depth, int fd);

// Give the terminal back its modes (cooked input, cursor shown, main screen,
// attributes reset), the cursor at the start of a line below the text and
// the messages written, so that the shell's next output overwrites none of
// them.  Safe to call more than once.
void stop_screen();

// Thrown by get_key in the model when the test key queue is empty: the model's
// stand-in for the break that ends the program.
struct screen_break {};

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

// ---- text ------------------------------------------------------------------

// Blank the whole screen in the background colour (graphics: colour 0) and
// put the text position at row 1, column 1.  The area argument is ignored.
void clear_screen(int16_t area);

// Write text up to its NUL at the text position: "\n" goes to column 1 of the
// next row, "\r" to column 1, every other byte is drawn as its code page 437
// glyph.  Past the last column: next row; past the last row: scroll up one
// line, blank in the background colour.
void out_text(const char* text);

// Write count bytes of text exactly as out_text writes them one at a time
// (a NUL writes nothing).  For callers that hold a run of text bytes.
void out_text_run(const char* text, size_t count);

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
// the end of redirected key input) ends the program.
int16_t get_key();

// Nonzero if a key is waiting; takes none.  A pending scan code counts.
int16_t key_waiting();

// The colour that text colour c (0..15, taken as c & 15) shows as: 8-bit
// red, green and blue, the VGA's 6-bit levels scaled (2A gives AA, 15 gives
// 55).  For programs that draw the text screen themselves.
void read_text_rgb(int16_t color, uint8_t rgb[3]);

// ---- for tests ---------------------------------------------------------------

// Add keys to the test queue (model only).
void push_test_keys(const char* keys, size_t count);

// Keys still in the test queue.
size_t count_test_keys();

// The current video mode (DEFAULT_MODE for text).
int16_t get_video_mode();

// The text cell at row, column (from 1); a blank cell outside the screen.
text_cell read_text_cell(int16_t row, int16_t column);

// The text position.
void get_text_position(int16_t* row, int16_t* column);

// The current text and background colours.
int16_t get_text_color();
int16_t get_bk_color();

// The pixel value at x, y in a graphics mode (0 off the screen).
uint8_t read_pixel(int16_t x, int16_t y);

// Palette entry i (0..255) of the current graphics mode.
palette_entry read_palette(int16_t index);
