// The escape sequences' one spelling, for every layer that writes to the
// terminal: the bytes that introduce them (ECMA-48), their decimal
// parameters and the cursor move.  Rows and columns count from 1, as the
// terminal counts them.
#pragma once

#include <cstddef>
#include <string>

// String literals, so that a sequence is written as one: CSI "2J".
#define ESC "\x1b"  // ECMA-48 8.3.16
#define CSI ESC "[" // Control Sequence Introducer, ECMA-48 8.3.16
#define DCS ESC "P" // Device Control String, ECMA-48 8.3.27
#define OSC ESC "]" // Operating System Command, ECMA-48 8.3.89
#define APC ESC "_" // Application Program Command, ECMA-48 8.3.2
#define ST ESC "\\" // String Terminator, ECMA-48 8.3.143

// The most bytes put_cursor_move writes: CSI, two numbers of 10 digits, ';'
// and 'H'.
constexpr size_t CURSOR_MOVE_MAX = 24;

// Write the decimal digits of n at out; returns the end.
inline char* put_decimal(char* out, unsigned n)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Write the cursor move to the cell at row, column (each from 1), CUP:
// CSI row ; column H.  out has room for CURSOR_MOVE_MAX bytes.  Returns the
// end.
inline char* put_cursor_move(char* out, int row, int column)
{
    *out++ = '\x1b';
    *out++ = '[';
    out = put_decimal(out, static_cast<unsigned>(row));
    *out++ = ';';
    out = put_decimal(out, static_cast<unsigned>(column));
    *out++ = 'H';
    return out;
}

// Append the cursor move to the cell at row, column (each from 1).
inline void append_cursor_move(std::string* out, int row, int column)
{
    char move[CURSOR_MOVE_MAX];
    out->append(move, static_cast<size_t>(put_cursor_move(move, row, column) - move));
}
