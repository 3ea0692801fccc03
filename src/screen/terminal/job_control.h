// Taking the terminal and giving it back: the raw modes over the modes as
// found, the lock by which one program holds a terminal at a time, the wait
// for the foreground, and the restore that a close, a terminating signal or
// a stop runs.
#pragma once

// The controlling terminal's own device opened afresh, for the lock; -1 when
// it cannot be found or opened (the terminal is then taken with no lock).
int open_lock_device(int tty);

// Take the terminal's lock: with wait, until the program that holds it gives
// it back (no signal blocked: a terminating signal ends the wait); else only
// if it is free.  True when held, or when there is no lock to take.  Only
// flock(): the call without wait is safe in a handler.
bool take_terminal_lock(bool wait);

// Give the lock back, to a program that waits for the terminal.  Safe in a
// handler.
void release_terminal_lock();

// Give the lock back and close its device.
void close_terminal_lock();

// The terminal is no longer held, with its modes left as they are: the
// foreground has it.  Safe in a handler.
void let_terminal_go();

// Set the raw modes on the terminal, from the saved ones; a failure leaves
// the modes as they are.  Safe in a handler.
void set_raw_modes();

// Take the terminal in the foreground: the raw modes.  False when it was
// held already, or is being closed.  Only tcsetattr() and sigaction(): a
// continue takes it in its handler; elsewhere the caller blocks the handler
// mask around it.
bool take_modes();

// After the modes were taken again: every change in force made again, and
// the screen marked for a redraw.  Safe in a handler.
void make_changes_again();

// Undo every change in force, latest first, and put back the saved modes;
// nothing when the terminal is not held.  Safe in a signal handler; from the
// background the handler mask's SIGTTOU lets it through without a stop.
void restore_terminal_now();

// Wait until the program's process group is the foreground group of
// terminal fd.  Returns false when it can never be.
bool wait_for_foreground(int fd);

// Take the terminal again where a stop or a continue in the background gave
// it back: wait for the foreground, then take it.  Returns false, with
// *given_up set for good, when the group can never be in the foreground;
// false at once once *given_up is set.
bool hold_terminal(bool* given_up);
