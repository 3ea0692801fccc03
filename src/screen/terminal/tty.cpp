// The controlling terminal as the signal handlers find it, and the few
// things every part of the terminal does with it.
#include "screen/terminal/tty.h"

#include <unistd.h>

signal_time_tty g_signal_tty = {
    -1,       // fd
    {},       // saved_modes
    0,        // held
    0,        // closing
    -1,       // lock_fd
    0,        // locked
    {0, 0},   // resized
    {-1, -1}, // wake_pipe
    {},       // main_thread
    {},       // handler_mask
    false,    // stop_installed
    {},       // stop_action
};

bool is_foreground()
{
    return tcgetpgrp(g_signal_tty.fd) == getpgrp();
}

void wake_key_wait()
{
    if (g_signal_tty.wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_signal_tty.wake_pipe[1], &byte, 1);
        (void)ignored; // a full pipe already wakes the wait
    }
}

void want_redraw()
{
    g_signal_tty.resized[TERM_WATCH_TEXT] = 1;
    g_signal_tty.resized[TERM_WATCH_GRAPHICS] = 1;
    wake_key_wait();
}
