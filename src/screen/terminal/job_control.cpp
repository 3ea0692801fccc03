// The raw modes and job control: the terminal taken in the foreground only,
// by one program at a time, and given back whole.
#include "screen/terminal/job_control.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "screen/terminal/tty.h"
#include "screen/terminal/undo_stack.h"

namespace {

// The major number of the pseudo-terminals' slaves, /dev/pts/N (Linux).
constexpr unsigned int PTY_SLAVE_MAJOR = 136;

// True when the caller left SIGTTOU to its default action, so that the
// kernel stops the program for a change made from the background.
bool can_stop_for_terminal()
{
    struct sigaction action;
    sigset_t mask;
    if (sigaction(SIGTTOU, nullptr, &action) != 0 || pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0)
        return false;
    return action.sa_handler == SIG_DFL && !sigismember(&mask, SIGTTOU);
}

} // namespace

// A lock on /dev/tty would lock the one inode that every terminal shares, so
// the device is found by its number (TIOCGDEV): a standard stream that is
// it, else the pseudo-terminal of that number.
int open_lock_device(int tty)
{
#ifdef TIOCGDEV
    unsigned int number = 0;
    if (ioctl(tty, TIOCGDEV, &number) != 0)
        return -1;
    dev_t device = static_cast<dev_t>(number);
    for (int candidate = 0; candidate <= 3; ++candidate) {
        char path[64];
        struct stat info;
        if (candidate < 3) {
            // /dev/tty itself as a stream has another number, and is passed over.
            if (fstat(candidate, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != device)
                continue;
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", candidate);
        } else if (major(device) == PTY_SLAVE_MAJOR) {
            std::snprintf(path, sizeof path, "/dev/pts/%u", minor(device));
        } else {
            break;
        }
        // O_NONBLOCK: a serial line's open waits for no carrier.  Write
        // access alone is enough for a lock where reading is not allowed.
        int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device)
            return fd;
        close(fd);
    }
#else
    (void)tty;
#endif
    return -1;
}

bool take_terminal_lock(bool wait)
{
    signal_time_tty& t = g_signal_tty;
    if (t.lock_fd < 0 || t.locked)
        return true;
    for (;;) {
        if (flock(t.lock_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            t.locked = 1;
            return true;
        }
        if (errno == EWOULDBLOCK && !wait)
            return false;
        if (errno != EINTR)
            return true; // the lock cannot be had at all (ENOLCK): as with none
    }
}

void release_terminal_lock()
{
    signal_time_tty& t = g_signal_tty;
    if (!t.locked)
        return;
    flock(t.lock_fd, LOCK_UN);
    t.locked = 0;
}

void close_terminal_lock()
{
    release_terminal_lock();
    if (g_signal_tty.lock_fd >= 0)
        close(g_signal_tty.lock_fd);
    g_signal_tty.lock_fd = -1;
}

void let_terminal_go()
{
    g_signal_tty.held = 0;
    release_terminal_lock();
}

void set_raw_modes()
{
    struct termios raw = g_signal_tty.saved_modes;
    // ICRNL: Enter must arrive as CR (13), as on the PC.  INLCR, IGNCR: no
    // other translation of line ends.  IXON: Ctrl-S and Ctrl-Q are keys, not
    // flow control.  ISTRIP, INPCK, PARMRK: all eight bits of every byte.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK | PARMRK);
    // BRKINT: a break condition (Ctrl-Break where a terminal sends one) is
    // the break, SIGINT, as Ctrl-C is.
    raw.c_iflag |= BRKINT;
    // ECHO, ECHONL: keys are read without echo.  ICANON: each key as it is
    // typed, no line editing.  IEXTEN: Ctrl-V and Ctrl-O are keys too.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // ISIG: the terminal's signal keys stay on, so that the break holds at
    // any moment, not only at a key wait: Ctrl-C ends the program (SIGINT),
    // Ctrl-\ quits (SIGQUIT), Ctrl-Z stops it (SIGTSTP); the handlers
    // restore the terminal first.
    raw.c_lflag |= ISIG;
    // OPOST: output goes out as written.  The presenters write CR LF where
    // they mean a new line, and the messages' "\n" is written as CR LF; the
    // line discipline's look at every byte cost more kernel time than all
    // the rest of the output.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead are kept.
    tcsetattr(g_signal_tty.fd, TCSANOW, &raw);
}

bool take_modes()
{
    signal_time_tty& t = g_signal_tty;
    if (t.held || t.closing)
        return false;
    t.held = 1; // from here a restore puts the saved modes back, whatever was done yet
    set_raw_modes();
    // After a stop the kernel dropped (an orphaned group) no continue
    // installed it again.
    if (t.stop_installed)
        sigaction(SIGTSTP, &t.stop_action, nullptr);
    return true;
}

void make_changes_again()
{
    write_terminal_changes(g_signal_tty.fd, false);
    want_redraw();
}

void restore_terminal_now()
{
    signal_time_tty& t = g_signal_tty;
    if (t.fd < 0 || !t.held)
        return;
    write_terminal_changes(t.fd, true);
    tcsetattr(t.fd, TCSANOW, &t.saved_modes);
    let_terminal_go(); // the modes are given back: another program may take them
}

// A change to the terminal from the background has the kernel stop the
// group with SIGTTOU, as any job, and the change is made again after the
// continue: tcdrain is such a change and changes nothing.  No signal is
// blocked meanwhile, so terminating signals end the program while it waits.
// It can never be in the foreground when the kernel refuses the change
// instead of a stop (an orphaned group, whose stop no shell would continue,
// or a terminal hung up), no stop can come (SIGTTOU ignored or blocked by
// the caller), or the terminal has no foreground group.
bool wait_for_foreground(int fd)
{
    for (;;) {
        pid_t foreground = tcgetpgrp(fd);
        if (foreground == getpgrp())
            return true;
        if (foreground < 0 || !can_stop_for_terminal())
            return false;
        int drained = tcdrain(fd);
        if (drained != 0 && errno != EINTR)
            return false;
        if (drained == 0 && tcgetpgrp(fd) != getpgrp())
            return false; // made from the background with no stop
    }
}

bool hold_terminal(bool* given_up)
{
    signal_time_tty& t = g_signal_tty;
    while (!t.held) {
        if (*given_up || !wait_for_foreground(t.fd)) {
            *given_up = true;
            return false;
        }
        // Another program may have taken the terminal meanwhile: it is
        // waited for with nothing blocked.
        take_terminal_lock(true);
        // Blocked only while the modes are set: the writes after it may wait
        // for the terminal, and a signal meanwhile finds the modes taken.
        sigset_t saved;
        pthread_sigmask(SIG_BLOCK, &t.handler_mask, &saved);
        bool taken = is_foreground() && take_modes();
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (taken)
            make_changes_again();
        else if (!t.held)
            release_terminal_lock(); // in the background again: the foreground's
    }
    return true;
}
