// The controlling terminal opened and closed: taken in the foreground only
// and by one program at a time, its handlers and output with it; or a writer
// in its place.
#include "screen/terminal/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "screen/terminal/job_control.h"
#include "screen/terminal/output.h"
#include "screen/terminal/signals.h"
#include "screen/terminal/tty.h"
#include "screen/terminal/undo_stack.h"

namespace {

// What the terminal is, outside the signal handlers.
struct terminal_state {
    bool keys_from_tty; // standard input is the terminal
    bool stdout_tty;    // standard output is the controlling terminal
    bool stderr_tty;    // standard error is
    // The terminal can never be taken again (the group was orphaned or the
    // terminal hung up while it was given back): output is dropped.
    bool given_up;
    int rows;    // a writer's size in cells, as given; 0 for the terminal,
    int columns; // which tells its own
};

terminal_state g_terminal = {false, false, false, false, 0, 0};

// True when fd is the controlling terminal, the one whose modes are set.
bool is_controlling_terminal(int fd)
{
    // tcgetsid() fails on any terminal but the session's own.
    return isatty(fd) && tcgetsid(fd) >= 0;
}

// Before each write to the terminal: held in the background, it is the
// foreground's all the same (a shell took it back after a SIGSTOP, or from a
// subshell that left the program behind), so it is let go; then, where a
// stop or a continue in the background gave it back, it is taken again in
// the foreground, or never.
bool ready_terminal_for_output()
{
    if (g_signal_tty.held && !is_foreground())
        let_terminal_go();
    return hold_terminal(&g_terminal.given_up);
}

// A writer's descriptor takes every write as it comes.
bool ready_writer_for_output()
{
    return true;
}

} // namespace

bool open_terminal()
{
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
        return false;
    int fd;
    do
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // In the background (after &, under timeout) the terminal is another
    // program's: stopped until a shell brings the program to the
    // foreground, with no handler yet, so that a terminating signal ends it
    // with the terminal untouched.  Where that can never happen, the screen
    // is given up and the terminal left alone.  The modes are read after
    // the wait: before it they are the foreground program's.  So they are
    // while another program holds the terminal: its lock is waited for
    // (with no handler either), then the foreground again.
    signal_time_tty& t = g_signal_tty;
    bool foreground = wait_for_foreground(fd);
    if (foreground) {
        t.lock_fd = open_lock_device(fd);
        for (;;) {
            take_terminal_lock(true);
            if (tcgetpgrp(fd) == getpgrp())
                break;
            release_terminal_lock();
            if (!wait_for_foreground(fd)) {
                foreground = false;
                break;
            }
        }
    }
    if (!foreground || tcgetattr(fd, &t.saved_modes) != 0) {
        close_terminal_lock();
        close(fd);
        return false;
    }
    t.fd = fd;
    open_terminal_output(fd, ready_terminal_for_output);
    g_terminal = terminal_state{isatty(STDIN_FILENO) != 0,
                                is_controlling_terminal(STDOUT_FILENO),
                                is_controlling_terminal(STDERR_FILENO),
                                false,
                                0,
                                0};
    install_terminal_handlers();
    // A stop between the wait and here gave the foreground away: wait again.
    while (!t.held) {
        sigset_t saved;
        pthread_sigmask(SIG_BLOCK, &t.handler_mask, &saved);
        if (is_foreground())
            take_modes();
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (t.held)
            break;
        release_terminal_lock();
        if (!wait_for_foreground(fd)) {
            close_terminal();
            return false;
        }
        take_terminal_lock(true);
    }
    return true;
}

void open_terminal_writer(int fd, int rows, int columns)
{
    close_terminal();
    open_terminal_output(fd, ready_writer_for_output);
    g_terminal = terminal_state{false, false, false, false, rows, columns};
}

void close_terminal()
{
    if (!has_terminal())
        return;
    signal_time_tty& t = g_signal_tty;
    bool tty = t.fd >= 0;
    // What a program ending in the background would still show is dropped,
    // and nothing restored: the terminal is the foreground's.
    if (tty && t.held && !is_foreground())
        let_terminal_go();
    if (t.held || !tty)
        flush_terminal();
    close_terminal_output();
    if (!tty) {
        drop_terminal_undo(); // a writer's changes need no undoing
        return;
    }
    // Nothing is blocked: a signal meanwhile restores as well, or stops the
    // program, and no continue takes the terminal again.
    t.closing = 1;
    restore_terminal_now(); // and gives the lock back, after the modes
    close_terminal_lock();
    drop_terminal_undo();
    uninstall_terminal_handlers();
    close(t.fd);
    t.fd = -1;
    t.closing = 0;
}

bool are_keys_from_terminal()
{
    return g_signal_tty.fd >= 0 && g_terminal.keys_from_tty;
}

bool is_stdout_terminal()
{
    return g_terminal.stdout_tty;
}

bool is_stderr_terminal()
{
    return g_terminal.stderr_tty;
}

void read_terminal_size(int* rows, int* columns, int* pixel_width, int* pixel_height)
{
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    if (g_signal_tty.fd >= 0) {
        ioctl(g_signal_tty.fd, TIOCGWINSZ, &size);
    } else if (has_terminal()) {
        size.ws_row = static_cast<unsigned short>(g_terminal.rows);
        size.ws_col = static_cast<unsigned short>(g_terminal.columns);
    }
    *rows = size.ws_row;
    *columns = size.ws_col;
    *pixel_width = size.ws_xpixel;
    *pixel_height = size.ws_ypixel;
}
