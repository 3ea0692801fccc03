// The output buffer: what goes to the terminal, written out in one call.
// It is given, when opened, the descriptor it writes to and what readies
// that descriptor before each write (for the terminal: taken again in the
// foreground where a stop gave it back; for a writer: nothing).
#pragma once

#include <cstddef>
#include <string>

constexpr size_t TERM_OUTPUT_CAPACITY = 1 << 16;

// Take output for fd from now on, the buffer empty.  ready (never nullptr)
// is called before each write and may wait (for the foreground); when it
// returns false the bytes are dropped.
void open_terminal_output(int fd, bool (*ready)());

// Drop what the buffer holds and take no more output.
void close_terminal_output();

// True when output is taken: a terminal or a writer is open.
bool has_terminal();

// Append bytes to the output buffer, which is written out when full (bytes
// longer than the buffer go out at once).  Nothing when no output is taken.
void write_terminal(const char* bytes, size_t count);
void write_terminal(const std::string& bytes);

// Room for count bytes (at most TERM_OUTPUT_CAPACITY) at the end of the
// output buffer, which is written out first when it has less; the caller
// fills some of it and commits what it filled.  Never fails: with no output
// taken the room is scratch and the commit drops it.
char* reserve_terminal_output(size_t count);

// The first count bytes of the room just reserved are output.
void commit_terminal_output(size_t count);

// Write the output buffer out in one call, once the descriptor is ready (the
// terminal is readied also with nothing to write, so that a key wait that
// flushes takes it back before it reads keys).
void flush_terminal();
