// The controlling terminal as the signal handlers find it: its descriptor,
// its modes as found, whether this program holds it and its lock, the
// notices of a resize and the pipe that wakes a key wait.  The bottom of the
// terminal layer: its other parts share this one record, nothing above the
// terminal sees it.
#pragma once

#include <csignal>

#include <pthread.h>
#include <termios.h>

// Who follows the terminal's size: each takes its own notice of a resize.
enum terminal_watcher {
    TERM_WATCH_TEXT,     // the text mode, at its next operation
    TERM_WATCH_GRAPHICS, // the graphics presenter, at its next frame
};

// In static storage, as the signal handlers need it.  The handlers write
// only the sig_atomic_t flags; the rest is written outside them, with the
// handler mask blocked where a handler may read it meanwhile.
struct signal_time_tty {
    int fd;                     // /dev/tty; -1 when it is not open (also for a writer)
    struct termios saved_modes; // its modes as found in the foreground
    // 1 while the raw modes and every change on the undo stack are in force
    // on the terminal; 0 before it is taken, after a stop gave it back, and
    // after a continue in the background, when it is the foreground group's.
    volatile sig_atomic_t held;
    volatile sig_atomic_t closing; // 1 while it is closed: a continue no longer takes it
    // One program holds a terminal at a time: an advisory lock on the
    // terminal's own device, taken before its modes are saved and given back
    // after they are restored (also for a stop).
    int lock_fd;                      // the terminal's device opened for the lock; -1: no lock
    volatile sig_atomic_t locked;     // 1 while this program holds the lock
    volatile sig_atomic_t resized[2]; // 1 after a resize or a continue, one for each terminal_watcher
    // Written by the resize and continue handlers so that a key wait wakes
    // up to redraw, whichever thread took the signal and whenever it came.
    int wake_pipe[2];             // -1 before it is made
    pthread_t main_thread;        // the program's own thread: the handlers run there
    sigset_t handler_mask;        // blocked while a handler runs and while the terminal is taken
    bool stop_installed;          // the stop handler is on SIGTSTP ...
    struct sigaction stop_action; // ... and is put on again after each stop
};

extern signal_time_tty g_signal_tty;

// True when the program's process group is the terminal's foreground group.
// Safe in a handler.
bool is_foreground();

// Wake a key wait, from a handler or not; nothing without the wake pipe.
void wake_key_wait();

// Whatever the terminal shows is drawn again: a notice for each watcher, and
// the key wait woken.  Safe in a handler.
void want_redraw();
