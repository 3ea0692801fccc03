// The signal and crash handlers, once the terminal is open: signals that
// take the terminal away give it back first, and a resize or a continue
// leaves a notice for each watcher of the terminal's size.
//
// Terminating signals (INT, TERM, HUP, QUIT, and USR1, USR2, ALRM, of no use
// to the program) restore the terminal, then end the program by their
// default action; a stop (TSTP) restores it and stops; a continue in the
// foreground takes it again, one in the background leaves it to the
// foreground until the next output or key wait, which waits for the
// foreground first.  Crashes (ABRT, FPE, TRAP, SEGV, BUS, ILL, SYS, XCPU) and
// std::terminate restore it, then go on as they would have.  A signal the
// caller ignored (INT, TERM, HUP, QUIT, TSTP) stays ignored.
#pragma once

#include "screen/terminal/tty.h"

// Put the handlers on, keeping each action found for the close; the wake
// pipe is made first, once.
void install_terminal_handlers();

// Put back every action found at start; the crash stack stays, unused.
void uninstall_terminal_handlers();

// True once for each watcher after the terminal's size changed or the
// program was continued after a stop (SIGWINCH, SIGCONT).
bool take_terminal_resize(terminal_watcher watcher);

// A descriptor that becomes readable when a resize or a continue wants the
// screen drawn again; -1 without a terminal.  Non-blocking: a key wait
// watches it and reads it empty.
int get_terminal_wake_fd();
