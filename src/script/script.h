// The script player.
//
// A script is a plain byte file: ordinary bytes are text, the bytes 0xF5 to
// 0xFE are commands with one or two operand bytes.  See the README for the
// format.
#pragma once

#include <cstddef>
#include <cstdint>

// Script command bytes.
constexpr int SC_EXIT = 0xF5;       // n: end with result n
constexpr int SC_LABEL = 0xF6;      // L x: a label marker
constexpr int SC_MENU = 0xF7;       // lo hi: wait for a key in lo..hi, jump to it
constexpr int SC_GOTO = 0xF8;       // L: jump to label L
constexpr int SC_CLEAR = 0xF9;      // c: clear the screen, c is played next
constexpr int SC_LOCATE = 0xFA;     // row column: move the text position
constexpr int SC_KEY_EXIT = 0xFB;   // x: wait for a key, end with its code
constexpr int SC_PAUSE = 0xFC;      // m: wait for a key; m = 'a' shows a prompt
constexpr int SC_BACK_COLOR = 0xFD; // c: background colour c - 1
constexpr int SC_TEXT_COLOR = 0xFE; // c: text colour c - 1

// The prompt of SC_PAUSE 'a', written to standard output.
constexpr const char* PAUSE_PROMPT_TEXT = "---- MORE ----";

// Play the script file of that name.  Returns 0 at the end of the script, the
// operand of SC_EXIT (-1 when it is missing), the key of SC_KEY_EXIT, or -1
// when the file cannot be opened.  A jump searches the file through the
// descriptor opened at the start, whatever is renamed over its name or
// removed meanwhile; -1 also when a jump cannot read it (the reason on
// standard error).
int16_t play_script(const char* file_name);

// Play the script file_name that the caller opened as fd, whose first
// head_count bytes (0..65536) the caller has already read from it into head.
// Takes fd over; it stays open until the next play.  A regular file is
// searched from its start on each jump; of any other (a pipe, a FIFO, a
// device) every byte read is kept in an unlinked temporary file, so that
// jumps search from the first byte.  Returns as play_script; -1 also when a
// jump finds that the temporary file could not be made or written.
int16_t play_opened_script(const char* file_name, int fd, const uint8_t* head, size_t head_count);

// play_opened_script for a file whose name is not known.
int16_t play_script_descriptor(int fd, const uint8_t* head, size_t head_count);

// For fuzzing and render: end every later play of a script with 0 once it
// has made this many jumps (a script may loop for ever by design).
// Negative: no limit, the default.
void limit_script_jumps(long jumps);

// For render: end every later play with 0 once it has read this many bytes,
// counted at each jump (a play without a jump reads the file once): a loop
// over a long text ends as soon as one over a short text.  Negative: no
// limit, the default.
void limit_script_bytes(int64_t bytes);

// What ended the last play besides the script itself.
enum script_bound {
    SCRIPT_NOT_BOUND,  // the script ended (or waits) by its own bytes
    SCRIPT_JUMP_BOUND, // limit_script_jumps ended it
    SCRIPT_BYTE_BOUND, // limit_script_bytes ended it
};
script_bound get_script_bound();

// The file offset of the command of the last play's last key wait (the one it
// waits at, when a key wait is how it stopped).
uint64_t get_script_wait_offset();
