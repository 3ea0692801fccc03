// Status values shared by every part of the program.
//
// A status is a signed 16-bit int; negative means failure.  The process exit
// code is its low eight bits, so each value below also names an exit code.
#pragma once

#include <cstdint>

constexpr int16_t STATUS_OK = 0;              // exit 0
constexpr int16_t STATUS_EOF = -1;            // end of file or read error; exit 255
constexpr int16_t STATUS_NO_MODE = -5;        // chosen video mode cannot be set; exit 251
constexpr int16_t STATUS_ABORTED = -9;        // a key stopped the drawing; exit 247
constexpr int16_t STATUS_NO_MEMORY = -10;     // no memory for the decoder's rows; exit 246
constexpr int16_t STATUS_BAD_CODE_SIZE = -20; // LZW minimum code size outside 2..9; exit 236
constexpr int16_t STATUS_BAD_DATA = -30;      // damaged picture data (runaway string, width < 1); exit 226
