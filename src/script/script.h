// The script player.
//
// A script is a plain byte file: ordinary bytes are text, the bytes 0xF5 to
// 0xFE are commands with one or two operand bytes.  See the README for the
// format.
#pragma once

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
// when the file cannot be opened.
int16_t play_script(const char* file_name);

// For fuzzing: end every later play_script with 0 once it has made this many
// jumps (a script may loop for ever by design).  Negative: no limit, the
// default.
void limit_script_jumps(long jumps);
