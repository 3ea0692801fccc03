// The keyboard: keys read from a descriptor, decoded from the terminal's
// escape sequences (key_decoder.h) or one byte per key from a pipe or a
// file, and the keys handed over by the caller, in one queue.  It only reads
// keys: the break it reports, and the redraw after a wait is woken, are for
// the caller.
#pragma once

#include <cstddef>
#include <cstdint>

// Returned instead of a key.
constexpr int16_t KEY_BREAK = -1; // Ctrl-C from the terminal, the end of the input, or a wait that can never end
constexpr int16_t KEY_WOKEN = -2; // the wait was woken (a resize or a continue): no key yet

// Start the keys afresh, nothing queued, nothing pending, read from fd
// (standard input; -1: none, only the keys queued), its bytes decoded as
// the terminal's keys with decode, else each byte one key.  A wait also ends
// when wake_fd (-1: none) becomes readable; it is read empty.
void start_keyboard(int fd, bool decode, int wake_fd);

// The terminal was just asked its queries, the device attributes request
// last, cursor_reports (0..255) of them cursor position reports.  Until the
// reply to the device attributes comes, or the terminal is silent for
// KEY_REPLY_WAIT_MS, a reply is owed: an ESC waits that long for the rest of
// its sequence, and what reads as a reply (a CSI row;col R among them) is
// dropped, never a key.  After that a cursor report still owed is dropped
// too; a lone Esc is 27 after the short wait again.
void expect_terminal_replies(int cursor_reports);

// Hand over bytes that came from the terminal while it was asked something,
// its replies and the keys typed meanwhile, in the order they came: decoded
// as keys (the replies are dropped) when the keys are the terminal's, else
// dropped.
// Returns KEY_BREAK when a Ctrl-C was among them, else 0.
int16_t add_typed_keys(const char* bytes, size_t count);

// Wait for a key: its code 0..255 (an extended key gives 0, then its scan
// code at the next call), KEY_BREAK, or KEY_WOKEN.
int16_t wait_key();

// Take no key: 1 when a key is waiting (a pending scan code counts), 0 when
// none, KEY_BREAK.
int16_t poll_key();

// Add key codes to the queue, as if typed: read before any from fd.
void queue_keys(const char* keys, size_t count);

// Keys still in the queue.
size_t count_queued_keys();
