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
#include <sys/types.h>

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

// ---- messages ---------------------------------------------------------------------

constexpr size_t MESSAGE_LIMIT = 20; // messages shown about one input (a screenful); the rest are counted
constexpr size_t WORD_SHOWN = 40;    // characters of a source word that a message echoes

// The messages about one input: the first MESSAGE_LIMIT in the order of
// their places, and the count of all.
struct message_list {
    std::vector<authoring_message> shown; // 0..MESSAGE_LIMIT
    size_t count = 0;                     // every message found, the shown ones included
    bool count_is_least = false;          // more were found than could be told apart: count is a lower bound
};

// Add a message found in place order: kept while fewer than MESSAGE_LIMIT are.
void add_message(message_list* list, const authoring_message& message);

// The text with every byte that is not a printable character of valid
// UTF-8 (control bytes, C1 controls, damaged UTF-8) written as \xHH, so that
// a message shows all of it and a terminal takes none of it as a command.
std::string make_printable(const std::string& text);

// ---- files ------------------------------------------------------------------------

// An input read in order, from a file descriptor or from memory.
struct input_source {
    int fd = -1;                       // read with read(2) and pread(2) when text is null
    const std::string* text = nullptr; // else the bytes
    uint64_t next = 0;                 // text: the offset read_source goes on from
    int error = 0;                     // errno of a failed read, 0 for none
};

// Up to size bytes that follow those read before; 0 at the end, or on an
// error (source->error says which).
size_t read_source(input_source* source, char* buffer, size_t size);

// Up to size bytes from offset (a regular file or memory); fewer only at the
// end or on an error (source->error).
size_t read_source_at(input_source* source, uint64_t offset, char* buffer, size_t size);

// Open a file to read ("-": standard input, as a descriptor of its own).  A
// directory is refused as one; with seekable, an input that cannot be read
// again (a pipe, a FIFO, a device) is first copied into an unlinked temporary
// file, which *fd then reads.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR
// with the reason in *error.
int open_input(const char* name, bool seekable, int* fd, std::string* error);

// Read a whole file of at most limit bytes ("-": standard input).  Returns
// AUTHORING_OK, or AUTHORING_IO_ERROR with the reason in *error.
int read_whole_file(const char* path, size_t limit, std::string* bytes, std::string* error);

// read_whole_file with no limit but memory's.
int read_whole_file(const char* path, std::string* bytes, std::string* error);

// Refuse an output that is the input itself (one regular file, after links,
// by device and inode; "-" is standard input or output): writing it would
// destroy what is read.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR with the
// reason in *error.
int check_output_is_not_input(const char* input, const char* output, std::string* error);

// An output being written: it appears whole at finish_output, or not at all.
// A regular file with one name, or a new name, is replaced: a temporary file
// in its directory is written, synced, given the mode (and where allowed the
// owner) of the file it replaces and renamed over it, a symbolic link being
// followed to the file it names.  Anything else (standard output, a device,
// a FIFO, a terminal, a file with other names) is written in place, once
// every byte is made: they are kept in memory and beyond OUTPUT_MEMORY_LIMIT
// in an unlinked temporary file until then.
struct output_file {
    std::string name;              // as shown in messages
    std::string path;              // replaced: the file that takes the bytes (links followed)
    std::string temporary;         // replaced: the temporary file renamed over path; empty when written in place
    mode_t mode = 0;               // replaced: the mode the file gets
    int fd = -1;                   // the temporary file, or (in place) the stage file once memory is full; -1 none
    int target_fd = -1;            // in place: where the bytes go at the end
    bool target_owned = false;     // in place: target_fd is ours to close (not standard output)
    bool target_regular = false;   // in place: a regular file, written from its start and cut to size
    std::string* memory = nullptr; // an output into memory: the bytes are appended here
    bool direct = false;           // an output to a scratch file: written to target_fd at once
    std::string gathered;          // bytes not yet written
    uint64_t size = 0;             // bytes written so far
};

// Open the output of that name ("-": standard output).  Refuses a
// directory.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR with *error.
int open_output(const char* name, output_file* out, std::string* error);

// An output whose bytes are appended to *into (for the tests and fuzzers).
void open_memory_output(std::string* into, output_file* out);

// An output written straight to fd, a scratch file of ours (its writes
// need no care for what stood there).  fd stays open.
void open_descriptor_output(int fd, output_file* out);

// Add bytes to the output.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR with
// *error (the output is then still to be abandoned).
int write_output(output_file* out, const char* data, size_t size, std::string* error);

// Make the output appear with every byte written.  Returns AUTHORING_OK, or
// AUTHORING_IO_ERROR with *error and the file as it was.
int finish_output(output_file* out, std::string* error);

// Give up an output: what stood there stays as it was.  Harmless after
// finish_output.
void abandon_output(output_file* out);

// open_output, write_output of the bytes and finish_output.
int write_whole_file(const char* path, const std::string& bytes, std::string* error);

// An unlinked temporary file in $TMPDIR (or /tmp), open to read and write.
// Returns AUTHORING_OK, or AUTHORING_IO_ERROR with *error.
int make_scratch_file(int* fd, std::string* error);

// ---- source form ----------------------------------------------------------------

// The source places build_script gives: of every byte, or of the bytes at
// chosen offsets (a byte past the last one gets the last one's place).
struct build_places {
    bool keep_every = false;
    std::vector<source_place> every; // keep_every: one per byte built
    std::vector<uint64_t> wanted;    // offsets whose places are wanted, ascending
    std::vector<source_place> found; // one per wanted offset
};

// Build the source read from source into script bytes written to out
// (nullptr: built for the places alone), reading it as it comes: memory stays
// the same whatever the size.  Returns AUTHORING_OK; AUTHORING_FAILED with
// the errors in *errors; or AUTHORING_IO_ERROR with *error (reading or
// writing failed).  On failure out is left to be abandoned.
int build_script(input_source* source, output_file* out, build_places* places, message_list* errors,
                 std::string* error);

// Build a source in memory into script bytes.  places, when given, gets the
// source place of every byte built.  Returns AUTHORING_OK, or AUTHORING_FAILED
// with the errors in errors (and bytes left empty).
int build_source(const std::string& source, std::string* bytes, std::vector<source_place>* places,
                 message_list* errors);

// Write the source of any bytes read from source, such that build_script of
// it gives back exactly those bytes.  Returns AUTHORING_OK, or
// AUTHORING_IO_ERROR with *error.
int dump_script_file(input_source* source, output_file* out, std::string* error);

// The source of bytes in memory, as dump_script_file writes it.
std::string dump_script(const std::string& bytes);

// Whether the first bytes of a file (its head) look like a source rather than
// a script: UTF-8 text with a command in braces, such as {fg red}.
bool looks_like_source(const std::string& head);

// A byte value written as a source writes it: decimal (19) or 0x and hex
// digits (0x13).  Returns 0..255, or -1 when the text is none.
int parse_byte_value(const std::string& text);

// ---- checks -----------------------------------------------------------------------

// The warnings about the script read from script (a regular file or memory:
// it is read more than once) for a screen of the given size (columns and
// rows 1..255), each with its byte offset, the first shown in file order.
// Memory stays the same whatever the script's size, but for its labels.
// Returns AUTHORING_OK, or AUTHORING_IO_ERROR with *error.
int check_script_file(input_source* script, int columns, int rows, message_list* warnings, std::string* error);

// check_script_file of bytes in memory; returns the count of warnings.
size_t check_script(const std::string& bytes, int columns, int rows, message_list* warnings);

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

// How a render's play stopped.
enum render_stop {
    RENDER_ENDED,      // the script ended: its end, an exit or a key exit
    RENDER_WAITING,    // it waits for a key, every key given used
    RENDER_JUMP_BOUND, // stopped after RENDER_JUMP_LIMIT jumps with no key wait between
    RENDER_BYTE_BOUND, // stopped after playing RENDER_BYTE_LIMIT bytes with no key wait between
};

constexpr long RENDER_JUMP_LIMIT = 20000; // jumps a render plays at most
constexpr int64_t RENDER_BYTE_LIMIT = int64_t{256}
                                      << 20; // bytes a render plays and searches at most (a loop over much text)

struct render_outcome {
    render_stop stop;
    int result;       // RENDER_ENDED: the exit code zorek would give, 0..255
    uint64_t wait_at; // RENDER_WAITING: the byte offset of the command that waits
    size_t keys_left; // keys given that the play did not take
};

// Play the script file on the adapter model, a text screen of columns x rows,
// with the given keys, until it ends, waits for a key that is not there or a
// bound stops it (*outcome says which); then draw its screen with the font.
// A script that cannot be read again (a pipe) is first copied into a
// temporary file.  Returns AUTHORING_OK, or AUTHORING_IO_ERROR when the
// script cannot be read (*error says why).
int render_script(const char* script_path, const std::string& keys, int columns, int rows, const console_font& font,
                  indexed_image* image, render_outcome* outcome, std::string* error);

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

// ---- keys -------------------------------------------------------------------------

// The key codes of a key text as render takes it: each character is its code
// page 437 code; in braces a key as a source writes it: a key name ({F1},
// {Enter}; an extended key gives 0 and its scan code), a 0x number ({0x41})
// or one character ({;}); {{ is a '{'.  Line ends are keys (LF, 10) only
// where line_ends_are_keys.  Returns AUTHORING_OK, or AUTHORING_FAILED with
// *error.
int parse_key_text(const std::string& text, bool line_ends_are_keys, std::string* keys, std::string* error);
