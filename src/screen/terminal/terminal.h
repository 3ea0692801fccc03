// The terminal: opening the controlling terminal (or a writer in its
// place), closing it, and what it is: its size, and which standard streams
// are it.  Its parts: the descriptor and modes the signal handlers share
// (tty.h), the undo stack (undo_stack.h), the raw modes and job control
// (job_control.h), the handlers (signals.h), the output buffer (output.h)
// and the queries (queries.h).  It knows nothing of what is shown: the
// layers above push the undo of each change they make, so that a signal
// handler restores the terminal by writing prepared bytes alone.
#pragma once

// Open the controlling terminal: raw modes, signal handlers (signals.h),
// the output buffer written to it.  In the background the program is
// stopped until it is in the foreground.  One program holds a terminal at a
// time: while another holds it (its advisory lock on the terminal's
// device), this one waits, and a terminating signal ends it meanwhile; the
// lock is given back with the modes, at the close or a stop.  Returns false,
// with nothing changed, when there is none, TERM is dumb, or the program can
// never be in the foreground (an orphaned process group).
bool open_terminal();

// Send the output that a terminal of rows x columns cells would be sent
// into fd instead (a pipe or a file, never closed here): no modes, no signal
// handlers, no answers to queries.
void open_terminal_writer(int fd, int rows, int columns);

// Write out the output buffer, undo every change still in force (a writer's
// are only dropped), give back the saved modes and close.  Safe to call more
// than once and when nothing is open.
void close_terminal();

// True when keys come from the terminal (standard input is the terminal).
bool are_keys_from_terminal();

// True when standard output is the terminal (its writes move the cursor),
// whose output processing is off while it is open: a new line is CR LF.
bool is_stdout_terminal();

// True when standard error is the terminal, likewise.
bool is_stderr_terminal();

// The terminal's size in cells, and in pixels when it says (0 otherwise);
// a writer's as it was given; 0 cells when the terminal does not say or
// nothing is open.
void read_terminal_size(int* rows, int* columns, int* pixel_width, int* pixel_height);
