// zorek-script: scripts written as readable text, and the tools around them.
//
// The source form is UTF-8 text in which characters stand for their code page
// 437 bytes and commands are written in braces ({fg yellow}, {at 10 30},
// {menu 1 3}); man/zorek-script.5.scd is its reference.  build turns a source
// into script bytes, dump turns any file into a source that builds back to
// the same bytes, check warns about what a script author cannot see, render
// plays a script on the adapter model and draws the screen, and picture turns
// a photo into the GIF87a that zorek shows in a PC video mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status values of this directory's procedures; negative means failure.
constexpr int AUTHORING_OK = 0;
constexpr int AUTHORING_FAILED = -1;   // the input was refused; the messages say why
constexpr int AUTHORING_NO_FONT = -2;  // the console font is missing or not a font
constexpr int AUTHORING_IO_ERROR = -3; // a file could not be read or written

// A place in a source: line and column (characters) from 1.
struct source_place {
    int line;   // 1..
    int column; // 1..
};

// One message about an input, with its place: a source place, or (line 0) a
// byte offset into a script.
struct authoring_message {
    source_place place;
    size_t offset; // byte offset in the script, 0..size
    std::string text;
};

// ---- source form ----------------------------------------------------------------

// Build a source into script bytes.  places, when given, gets the source place
// of every byte built.  Returns AUTHORING_OK, or AUTHORING_FAILED with every
// error in errors (and bytes left empty).
int build_source(const std::string& source, std::string* bytes, std::vector<source_place>* places,
                 std::vector<authoring_message>* errors);

// The source of any bytes, such that build_source of it gives back exactly
// those bytes.  Never fails.
std::string dump_script(const std::string& bytes);

// ---- checks -----------------------------------------------------------------------

// The warnings about a script for a screen of the given size (columns and rows
// 1..255), each with its byte offset, in file order.  Returns their count.
size_t check_script(const std::string& bytes, int columns, int rows, std::vector<authoring_message>* warnings);

// ---- render -----------------------------------------------------------------------

constexpr int RENDER_CELL_WIDTH = 8;   // pixels per text cell, across
constexpr int RENDER_CELL_HEIGHT = 16; // pixels per text cell, down
constexpr const char* RENDER_FONT_PATH = "/usr/share/consolefonts/default8x16.psf.gz";
constexpr const char* RENDER_FONT_PACKAGE = "console-data";

// An 8 x 16 console font: 256 glyphs, one per byte value in code page 437.
struct console_font {
    uint8_t rows[256][RENDER_CELL_HEIGHT]; // glyph of byte b, one byte per pixel row, bit 7 leftmost
};

// Read a PSF (version 1 or 2, gzipped or not) 8 x 16 font and order its glyphs
// by code page 437 byte.  Returns AUTHORING_OK, or AUTHORING_NO_FONT with the
// reason in *error.
int load_console_font(const char* path, console_font* font, std::string* error);

// A picture of 16 colours: one PC colour index 0..15 per pixel, row-major.
struct indexed_image {
    int width;  // 1..
    int height; // 1..
    std::vector<uint8_t> pixels;
};

// Play the script file on the adapter model, a text screen of columns x rows,
// with the given keys, until it ends or waits for a key that is not there; then
// draw its screen with the font.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR
// when the script cannot be read (*error says why).
int render_script(const char* script_path, const std::string& keys, int columns, int rows, const console_font& font,
                  indexed_image* image, std::string* error);

// Write a 16-colour picture as a PNG in the PC's colours.  Returns
// AUTHORING_OK, or AUTHORING_IO_ERROR with *error set.
int write_png(const char* path, const indexed_image& image, std::string* error);

// Read a PNG written by write_png (or any palette or RGB PNG) back as RGB
// bytes, three per pixel.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR.
int read_png_rgb(const char* path, int* width, int* height, std::vector<uint8_t>* rgb, std::string* error);

// The RGB values of the 16 PC colours, 0..255 each.
void get_pc_color(int index, uint8_t rgb[3]);

// ---- picture ----------------------------------------------------------------------

// Make the image file (PNG, JPEG, BMP, GIF87a or GIF89a: the first frame; "-":
// standard input) into a GIF87a that zorek shows in the given video mode (4, 5,
// 6, 13..19), or, with mode 0, in the better of modes 19 and 18 for it; the
// image is read once and never held whole.  *chosen gets the mode.  Returns
// AUTHORING_OK; AUTHORING_IO_ERROR for an image that cannot be read, is damaged
// or is none; AUTHORING_FAILED for one refused (above the bound of pixels) or
// no memory; with *error.  Nothing is written on failure.
int make_picture(const char* image_path, const char* gif_path, int mode, int* chosen, std::string* error);

// ---- files ------------------------------------------------------------------------

// Read a whole file ("-": standard input).  Returns AUTHORING_OK, or
// AUTHORING_IO_ERROR with the system's reason in *error.
int read_whole_file(const char* path, std::string* bytes, std::string* error);

// Write a whole file through a temporary file beside it, so that the file
// appears complete or not at all ("-": standard output).  Returns AUTHORING_OK,
// or AUTHORING_IO_ERROR with *error.
int write_whole_file(const char* path, const std::string& bytes, std::string* error);

// ---- keys -------------------------------------------------------------------------

// The key codes of a key text as render takes it: each character is its code
// page 437 code, {NAME} a named key (an extended key gives 0 and its scan
// code), {{ a '{'.  Returns AUTHORING_OK, or AUTHORING_FAILED with *error.
int parse_key_text(const std::string& text, std::string* keys, std::string* error);
