// The script player, the whole interface of src/script.
//
// A script is a plain byte file: ordinary bytes are text, the bytes 0xF5 to
// 0xFE are commands with one or two operand bytes.  script_format.h is the
// format, written out once: its reading rules and its table of commands,
// read by the player here and by zorek-script.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/script_format.h"

// Play the script file of that name.  Returns 0 at the end of the script, the
// operand of SC_EXIT (-1 when it is missing), the key of SC_KEY_EXIT, or -1
// when the file cannot be opened.  A jump searches the file through the
// descriptor opened at the start, whatever is renamed over its name or
// removed meanwhile; -1 also when a jump cannot read it (the reason on
// standard error).
int16_t play_script(const char* file_name);

// Play the script file_name (nullptr: a name not known, which the messages
// then leave out) that the caller opened as fd, whose first head_count bytes
// (0..65536) the caller has already read from it into head.  Takes fd over;
// it stays open until the next play.  A regular file is searched from its
// start on each jump; of any other (a pipe, a FIFO, a device) every byte read
// is kept in an unlinked temporary file, so that jumps search from the first
// byte.  Returns as play_script; -1 also when a jump finds that the temporary
// file could not be made or written.
int16_t play_opened_script(const char* file_name, int fd, const uint8_t* head, size_t head_count);

// ---- bounds of a play: for zorek-script's render, which plays any script
// to draw its screen, and for the fuzzer ----

// End every later play of a script with 0 once it has made this many jumps
// (a script may loop for ever by design).  Negative: no limit, the default.
void limit_script_jumps(long jumps);

// End every later play with 0 once it has read this many bytes, counted at
// each jump (a play without a jump reads the file once): a loop over a long
// text ends as soon as one over a short text.  Negative: no limit, the
// default.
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
