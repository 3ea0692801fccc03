// The terminal: the controlling terminal's descriptor and modes, the signals
// that take the terminal away and give it back, the output buffer, the undo
// of every change made to the terminal, its size and the queries sent to it.
// It knows nothing of what is shown: the layers above push the undo of each
// change they make, so that a signal handler restores the terminal by
// writing prepared bytes alone.
#pragma once

#include <cstddef>
#include <string>

// ---- opening and closing ---------------------------------------------------

// Open the controlling terminal: raw modes, signal handlers.  In the
// background the program is stopped until it is in the foreground.  One
// program holds a terminal at a time: while another holds it (its advisory
// lock on the terminal's device), this one waits, and a terminating signal
// ends it meanwhile; the lock is given back with the modes, at the close or
// a stop.  Returns false, with nothing changed, when there is none, TERM is
// dumb, or the program can never be in the foreground (an orphaned process
// group).
//
// Terminating signals (INT, TERM, HUP, QUIT) restore the terminal, then end
// the program by their default action; a stop (TSTP) restores it and stops;
// a continue in the foreground takes it again, one in the background leaves
// it to the foreground until the next output or key wait, which waits for
// the foreground first.  Crashes (ABRT, FPE, TRAP, SEGV, BUS, ILL, SYS,
// XCPU) and std::terminate restore it, then go on as they would have.
// A signal the caller ignored (INT, TERM, HUP, QUIT, TSTP) stays ignored.
bool open_terminal();

// Send what would go to the terminal into fd instead (a pipe or a file,
// never closed here), with no modes, no signal handlers and no answers to
// queries; the terminal's size in cells and its colours are given.
void open_terminal_writer(int fd, bool truecolor, int rows, int columns);

// Write out the output buffer, undo every change still in force (a writer's
// are only dropped), give back the saved modes and close.  Safe to call more
// than once and when nothing is open.
void close_terminal();

// True when a terminal (or a writer) takes the output.
bool has_terminal();

// True when keys come from the terminal (standard input is the terminal).
bool are_keys_from_terminal();

// True when standard output is the terminal (its writes move the cursor),
// whose output processing is off while it is open: a new line is CR LF.
bool is_stdout_terminal();

// True when standard error is the terminal, likewise.
bool is_stderr_terminal();

// True when the terminal says it shows 24-bit colour (COLORTERM), or the
// writer was given it.
bool is_terminal_truecolor();

// The terminal's size in cells, and in pixels when it says (0 otherwise); 0
// cells when it does not say or nothing is open.
void read_terminal_size(int* rows, int* columns, int* pixel_width, int* pixel_height);

// ---- output ------------------------------------------------------------------

// The output buffer: what goes to the terminal, written out in one call.
constexpr size_t TERM_OUTPUT_CAPACITY = 1 << 16;

// Append bytes to the output buffer, which is written out when full (bytes
// longer than the buffer go out at once).  Nothing when no terminal is open.
void write_terminal(const char* bytes, size_t count);
void write_terminal(const std::string& bytes);

// Room for count bytes (at most TERM_OUTPUT_CAPACITY) at the end of the
// output buffer, which is written out first when it has less; the caller
// fills some of it and commits what it filled.  Never fails: with no
// terminal open the room is scratch and the commit drops it.
char* reserve_terminal_output(size_t count);

// The first count bytes of the room just reserved are output.
void commit_terminal_output(size_t count);

// Write the output buffer to the terminal in one call; first, where a stop
// or a continue in the background gave the terminal back, wait for the
// foreground and take it again (the output is dropped if that can never be).
void flush_terminal();

// ---- the undo of every change in force -------------------------------------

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

// ---- signals -------------------------------------------------------------------

// Who follows the terminal's size: each takes its own notice of a resize.
enum terminal_watcher {
    TERM_WATCH_TEXT,     // the text mode, at its next operation
    TERM_WATCH_GRAPHICS, // the graphics presenter, at its next frame
};

// True once for each watcher after the terminal's size changed or the
// program was continued after a stop (SIGWINCH, SIGCONT).
bool take_terminal_resize(terminal_watcher watcher);

// A descriptor that becomes readable when a resize or a continue wants the
// screen drawn again; -1 without a terminal.  Non-blocking: a key wait
// watches it and reads it empty.
int get_terminal_wake_fd();

// ---- queries -------------------------------------------------------------------

// Send queries, the primary device attributes request (CSI c) last, and read
// what the terminal sends until its reply to that request (CSI ? ... c) or
// until timeout_ms have passed.  Returns every byte read, in order: the
// replies and any keys typed meanwhile, for the caller to hand on.  Empty
// without a terminal, and for a writer, which has none to answer.
std::string query_terminal(const std::string& queries, int timeout_ms);
