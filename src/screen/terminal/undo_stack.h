// The undo of every change in force on the terminal: each layer above
// pushes the undo of a change it makes (the alternate screen, a hidden
// cursor, colours, an image, a frame being written), so that a close, a
// terminating signal or a stop gives the terminal back by writing prepared
// bytes alone, and a continue makes the changes again.
#pragma once

#include <cstddef>

constexpr int TERM_UNDO_DEPTH = 8;      // changes in force at once
constexpr size_t TERM_UNDO_LENGTH = 48; // bytes of one undo or redo sequence, at most

// Record a change just made to the terminal: undo gives it back when the
// terminal is restored (at the close, a terminating signal or a stop), redo
// makes it again after a continue.  The latest change is undone first and
// redone last.  Returns its place 0..TERM_UNDO_DEPTH-1, for
// pop_terminal_undo; -1, with nothing recorded, when the stack is full or a
// sequence is too long.
int push_terminal_undo(const char* undo, const char* redo);

// Replace the undo of the change at place (its redo stays), so that a
// signal at any moment finds the old sequence or the new one, whole.
// Returns false, with nothing changed, when place is not in force or the
// sequence is too long.
bool replace_terminal_undo(int place, const char* undo);

// The change at place, and every later one, were undone by the caller.
// Nothing when place is not in force (the terminal was closed meanwhile).
void pop_terminal_undo(int place);

// Every change is forgotten: what took them was closed.
void drop_terminal_undo();

// Write into fd the undo (latest first) or the redo (earliest first) of
// every change in force.  fd is non-blocking meanwhile, so that a terminal
// that reads nothing holds the caller RESTORE_WAIT_MS in all, no longer.
// Only fcntl(), poll(), write() and clock_gettime(): safe in a handler.
void write_terminal_changes(int fd, bool undo);
