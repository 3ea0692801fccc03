// The controlling terminal: raw modes, the undo stack and the signal
// handlers that walk it, the output buffer, the size and the queries.
#include "screen/terminal/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "screen/terminal/clock.h"
#include "screen/terminal/escapes.h"

namespace {

int g_tty = -1;               // /dev/tty or the writer's descriptor; -1 when nothing is open
struct termios g_saved_modes; // the terminal's modes as found in the foreground
bool g_keys_from_tty = false; // standard input is the terminal
bool g_stdout_tty = false;
bool g_stderr_tty = false;
bool g_writer_only = false; // g_tty is a plain file descriptor, not ours
bool g_writer_truecolor = false;
int g_writer_rows = 0; // the writer's size in cells
int g_writer_columns = 0;

// 1 while the raw modes and every change on the undo stack are in force on
// the terminal; 0 before it is taken, after a stop gave it back, and after a
// continue in the background, when it is the foreground group's.  Written by
// the handlers.
volatile sig_atomic_t g_held = 0;
// The terminal can never be taken again (the group was orphaned or the
// terminal hung up while it was given back): output is dropped.
bool g_given_up = false;
// The terminal is being closed: a continue no longer takes it.
volatile sig_atomic_t g_closing = 0;

// The program's own thread: the handlers run there, never cutting into a
// write of another thread's (chafa draws on threads of its own).
pthread_t g_main_thread;

// Set by SIGWINCH and SIGCONT, one for each watcher.
volatile sig_atomic_t g_resized[2] = {0, 0};

// Signals that end the program: the terminal is restored, then the default
// action ends it.  One the caller ignored (nohup, a shell's background job)
// stays ignored.  USR1, USR2 and ALRM end a program that has no use for them
// as TERM does (a stray kill -USR1, an alarm left by the caller).
const int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
// Crashes: the terminal is restored, then the signal ends the program as it
// would have (the report, the exit status and a core).
const int CRASH_SIGNALS[] = {SIGABRT, SIGFPE, SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGSYS, SIGXCPU};

constexpr int RESTORE_WAIT_MS = 2000;          // longest a restore waits for a terminal that reads nothing
constexpr size_t CRASH_STACK_SIZE = 64 * 1024; // room for a crash handler after a stack overflow

// Blocked while a handler runs and while the terminal is taken, so that no
// handler cuts into another or into a take.  SIGTTOU and SIGTTIN blocked let
// a restore from the background write and set the modes without a stop.
sigset_t g_handler_mask;
bool g_installed[NSIG] = {};            // the program's handler is on the signal
struct sigaction g_found_actions[NSIG]; // each signal's action as found, put back at the close
struct sigaction g_stop_action;         // on_stop, installed again after each stop
struct sigaction g_default_action;      // SIG_DFL, for a handler to put on
std::terminate_handler g_found_terminate = nullptr;
alignas(16) char g_crash_stack[CRASH_STACK_SIZE];

// Written by the resize and continue handlers so that a key wait wakes up to
// redraw, whichever thread took the signal and whenever it came.
int g_wake_pipe[2] = {-1, -1};

// One program holds a terminal at a time: an advisory lock on the
// terminal's own device, taken before its modes are saved and given back
// after they are restored (also for a stop).  A second program in the
// foreground group (a shell without job control runs a job of & there)
// waits, instead of saving the first one's raw modes as the terminal's.
int g_lock_fd = -1;                 // the terminal's device opened for the lock; -1: no lock
volatile sig_atomic_t g_locked = 0; // 1 while this program holds the lock

// The major number of the pseudo-terminals' slaves, /dev/pts/N (Linux).
constexpr unsigned int PTY_SLAVE_MAJOR = 136;

// The output buffer.
struct terminal_output {
    char bytes[TERM_OUTPUT_CAPACITY];
    size_t length; // 0..TERM_OUTPUT_CAPACITY
};
terminal_output g_output = {{}, 0};

// One change in force: the bytes that undo it and those that make it again.
// The undo has two copies, so that it can be replaced while a handler may
// run: the new one is written into the copy not in use, then takes its place.
struct undo_entry {
    char undo[2][TERM_UNDO_LENGTH];
    char redo[TERM_UNDO_LENGTH];
    uint8_t undo_length[2];           // 0..TERM_UNDO_LENGTH
    uint8_t redo_length;              // 0..TERM_UNDO_LENGTH
    volatile sig_atomic_t undo_using; // 0..1: the copy in force
};

// Read by the signal handlers: an entry is filled before the depth counts it.
undo_entry g_undo[TERM_UNDO_DEPTH];
volatile sig_atomic_t g_undo_depth = 0; // 0..TERM_UNDO_DEPTH entries in force

bool hold_terminal();

// The controlling terminal's own device opened afresh, for the lock.  A lock
// on /dev/tty would lock the one inode that every terminal shares, so the
// device is found by its number (TIOCGDEV): a standard stream that is it,
// else the pseudo-terminal of that number.  -1 when it cannot be found or
// opened (the terminal is then taken with no lock).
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

// Take the terminal's lock: with wait, until the program that holds it gives
// it back (no signal blocked: a terminating signal ends the wait); else only
// if it is free.  True when held, or when there is no lock to take.  Only
// flock(): the call without wait is safe in a handler.
bool take_terminal_lock(bool wait)
{
    if (g_lock_fd < 0 || g_locked)
        return true;
    for (;;) {
        if (flock(g_lock_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            g_locked = 1;
            return true;
        }
        if (errno == EWOULDBLOCK && !wait)
            return false;
        if (errno != EINTR)
            return true; // the lock cannot be had at all (ENOLCK): as with none
    }
}

// Give the lock back, to a program that waits for the terminal.  Safe in a
// handler.
void release_terminal_lock()
{
    if (!g_locked)
        return;
    flock(g_lock_fd, LOCK_UN);
    g_locked = 0;
}

// The terminal is no longer held, with its modes left as they are: the
// foreground has it.  Safe in a handler.
void let_terminal_go()
{
    g_held = 0;
    release_terminal_lock();
}

// Give the lock back and close its device.
void close_terminal_lock()
{
    release_terminal_lock();
    if (g_lock_fd >= 0)
        close(g_lock_fd);
    g_lock_fd = -1;
}

// Wake a key wait, from a handler or not; nothing without the wake pipe.
void wake_key_wait()
{
    if (g_wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
        (void)ignored; // a full pipe already wakes the wait
    }
}

// Write the output to the terminal, held again first where a stop or a
// continue in the background gave it back.  Nothing when it is given up.
void write_output(const char* bytes, size_t count)
{
    while (count > 0) {
        if (!g_held && !g_writer_only && !hold_terminal())
            return;
        ssize_t n = write(g_tty, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p = {g_tty, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return; // the terminal is gone: nothing more can be shown
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// Write the undo (latest first) or the redo (earliest first) of every change
// in force.  The descriptor is non-blocking meanwhile, so that a terminal
// that reads nothing holds a handler RESTORE_WAIT_MS in all, no longer.
// Only fcntl(), poll(), write() and clock_gettime(): safe in a handler.
void write_changes(bool undo)
{
    int flags = fcntl(g_tty, F_GETFL);
    if (flags >= 0)
        fcntl(g_tty, F_SETFL, flags | O_NONBLOCK);
    long deadline = now_ms() + RESTORE_WAIT_MS;
    int depth = g_undo_depth;
    for (int k = 0; k < depth; ++k) {
        const undo_entry& entry = g_undo[undo ? depth - 1 - k : k];
        const char* bytes = undo ? entry.undo[entry.undo_using] : entry.redo;
        size_t count = undo ? entry.undo_length[entry.undo_using] : entry.redo_length;
        while (count > 0) {
            ssize_t n = write(g_tty, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
                continue;
            }
            long left = deadline - now_ms();
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                left = 0; // the terminal is gone
            if (left <= 0)
                break;
            struct pollfd p = {g_tty, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }
    if (flags >= 0)
        fcntl(g_tty, F_SETFL, flags);
}

// Undo every change in force, latest first, and put back the saved modes;
// nothing when the terminal is not held.  Safe in a signal handler; from the
// background the handler mask's SIGTTOU lets it through without a stop.
void restore_terminal_now()
{
    if (g_tty < 0 || g_writer_only || !g_held)
        return;
    write_changes(true);
    tcsetattr(g_tty, TCSANOW, &g_saved_modes);
    let_terminal_go(); // the modes are given back: another program may take them
}

// Set the raw modes on the terminal, from the saved ones; a failure leaves
// the modes as they are.  Safe in a handler.
void set_raw_modes()
{
    struct termios raw = g_saved_modes;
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
    tcsetattr(g_tty, TCSANOW, &raw);
}

// True when the program's process group is the terminal's foreground group.
bool is_foreground()
{
    return tcgetpgrp(g_tty) == getpgrp();
}

// Take the terminal in the foreground: the raw modes.  False when it was
// held already.  Only tcsetattr() and sigaction(): a continue takes it in its
// handler; elsewhere the caller blocks the handler mask around it.
bool take_modes()
{
    if (g_held || g_closing)
        return false;
    g_held = 1; // from here a restore puts the saved modes back, whatever was done yet
    set_raw_modes();
    // After a stop the kernel dropped (an orphaned group) no continue
    // installed it again.
    if (g_installed[SIGTSTP])
        sigaction(SIGTSTP, &g_stop_action, nullptr);
    return true;
}

// After the modes were taken again: every change in force made again, and
// the screen marked for a redraw.  Safe in a handler.
void make_changes_again()
{
    write_changes(false);
    g_resized[TERM_WATCH_TEXT] = 1;
    g_resized[TERM_WATCH_GRAPHICS] = 1;
    wake_key_wait();
}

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

// Wait until the program's process group is the terminal's foreground group.
// A change to the terminal from the background has the kernel stop the
// group with SIGTTOU, as any job, and the change is made again after the
// continue: tcdrain is such a change and changes nothing.  No signal is
// blocked meanwhile, so terminating signals end the program while it waits.
// Returns false when it can never be in the foreground: the kernel refuses
// the change instead of a stop (an orphaned group, whose stop no shell would
// continue, or a terminal hung up), no stop can come (SIGTTOU ignored or
// blocked by the caller), or the terminal has no foreground group.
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

// Take the terminal again where a stop or a continue in the background gave
// it back: wait for the foreground, then take it.  Returns false, with the
// terminal given up for good, when the group can never be in the foreground.
bool hold_terminal()
{
    while (!g_held) {
        if (g_given_up || !wait_for_foreground(g_tty)) {
            g_given_up = true;
            return false;
        }
        // Another program may have taken the terminal meanwhile: it is
        // waited for with nothing blocked.
        take_terminal_lock(true);
        // Blocked only while the modes are set: the writes after it may wait
        // for the terminal, and a signal meanwhile finds the modes taken.
        sigset_t saved;
        pthread_sigmask(SIG_BLOCK, &g_handler_mask, &saved);
        bool taken = is_foreground() && take_modes();
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (taken)
            make_changes_again();
        else if (!g_held)
            release_terminal_lock(); // in the background again: the foreground's
    }
    return true;
}

// A signal taken on another thread goes on to the program's own thread,
// where it cannot cut into a write to the terminal.  True when it was sent on.
bool forward_to_main_thread(int sig)
{
    if (pthread_equal(pthread_self(), g_main_thread))
        return false;
    pthread_kill(g_main_thread, sig);
    return true;
}

// Raise sig again with the default action: it takes effect as the handler
// returns (the handler mask blocks sig meanwhile).
void raise_with_default_action(int sig)
{
    sigaction(sig, &g_default_action, nullptr);
    raise(sig);
}

// INT, TERM, HUP, QUIT: the terminal restored, then ended by sig.
void on_terminating_signal(int sig)
{
    if (forward_to_main_thread(sig))
        return;
    int saved_errno = errno;
    restore_terminal_now();
    raise_with_default_action(sig); // ends the program as the handler returns
    errno = saved_errno;
}

// TSTP: the terminal restored, then stopped by sig.
void on_stop(int sig)
{
    if (forward_to_main_thread(sig))
        return;
    int saved_errno = errno;
    restore_terminal_now();
    // Stopped by the default action as the handler returns.  In an orphaned
    // group the kernel drops the stop: the program goes on and takes the
    // terminal back at its next output or key wait, which the wake starts.
    raise_with_default_action(sig);
    wake_key_wait();
    errno = saved_errno;
}

// CONT: the terminal taken again in the foreground, the screen redrawn.
void on_continue(int sig)
{
    if (forward_to_main_thread(sig))
        return;
    int saved_errno = errno;
    // In the background the terminal is the foreground group's, whatever
    // was set on it before: it is taken again once in the foreground.
    if (g_tty >= 0 && !g_writer_only) {
        if (!is_foreground())
            let_terminal_go();
        else if (g_held)
            set_raw_modes(); // after a SIGSTOP, which no handler saw
        else if (take_terminal_lock(false) && take_modes())
            make_changes_again();
        // Else another program holds the terminal now (or it is being
        // closed): the next output or key wait takes it after that one.
    }
    // Whatever the terminal shows now is redrawn or re-placed.
    g_resized[TERM_WATCH_TEXT] = 1;
    g_resized[TERM_WATCH_GRAPHICS] = 1;
    wake_key_wait();
    errno = saved_errno;
}

// WINCH: the screen follows the terminal's new size.
void on_resize(int sig)
{
    if (forward_to_main_thread(sig))
        return;
    int saved_errno = errno;
    g_resized[TERM_WATCH_TEXT] = 1;
    g_resized[TERM_WATCH_GRAPHICS] = 1;
    wake_key_wait();
    errno = saved_errno;
}

// A crash, on whichever thread it happened: the terminal is restored, then
// the crash goes on with the action found at start.  A fault the kernel
// raised for an instruction happens again as the handler returns, so that a
// sanitizer's report still sees it where it was; a signal sent, or a trap,
// is raised again.
void on_crash(int sig, siginfo_t* info, void* /*context*/)
{
    int saved_errno = errno;
    restore_terminal_now();
    const struct sigaction& found = g_found_actions[sig];
    bool kernel_fault = info != nullptr && info->si_code > 0 && sig != SIGTRAP;
    sigaction(sig, kernel_fault && found.sa_handler != SIG_IGN ? &found : &g_default_action, nullptr);
    if (!kernel_fault)
        raise(sig);
    errno = saved_errno;
}

// std::terminate: the terminal is restored first, so that the report of the
// handler found (what was thrown) is written on the shell's screen; it ends
// with abort().
void on_terminate()
{
    restore_terminal_now();
    if (g_found_terminate != nullptr)
        g_found_terminate();
    std::abort();
}

// Put handler on sig, keeping the action found at start for the close.
// With keep_ignored, a signal the caller ignored stays ignored.
void install_handler(int sig, void (*handler)(int), bool keep_ignored)
{
    struct sigaction found;
    if (sigaction(sig, nullptr, &found) != 0 || (keep_ignored && found.sa_handler == SIG_IGN))
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_mask = g_handler_mask;
    // SA_RESTART: a read or an open that a resize, a stop or a continue cut
    // into goes on, as if nothing had come (a FIFO's writer that pauses, a
    // picture from a pipe).  poll() is never restarted: the key waits wake
    // from it on purpose.  A terminating signal ends the program whatever.
    action.sa_flags = SA_RESTART;
    if (sig == SIGTSTP)
        g_stop_action = action;
    g_found_actions[sig] = found;
    g_installed[sig] = true;
    sigaction(sig, &action, nullptr);
}

// Put on_crash on sig, keeping the action found at start for the crash
// to go on with and for the close.
void install_crash_handler(int sig)
{
    struct sigaction found;
    if (sigaction(sig, nullptr, &found) != 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_crash;
    action.sa_mask = g_handler_mask;
    // SA_RESETHAND: a second crash inside the handler ends the program at
    // once.  SA_ONSTACK: after a stack overflow the handler has room.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    g_found_actions[sig] = found;
    g_installed[sig] = true;
    sigaction(sig, &action, nullptr);
}

// Put the program's handlers on, once the terminal is open: the terminating
// signals, the stop, the continue, the resize, the crashes, std::terminate.
void install_handlers()
{
    sigemptyset(&g_handler_mask);
    for (int sig : TERMINATING_SIGNALS)
        sigaddset(&g_handler_mask, sig);
    const int OTHERS[] = {SIGTSTP, SIGCONT, SIGWINCH, SIGTTIN, SIGTTOU};
    for (int sig : OTHERS)
        sigaddset(&g_handler_mask, sig);
    g_main_thread = pthread_self();
    std::memset(&g_default_action, 0, sizeof g_default_action);
    g_default_action.sa_handler = SIG_DFL;
    sigemptyset(&g_default_action.sa_mask);

    // The crash handlers' own stack, unless one is set (a sanitizer's).
    stack_t found;
    if (sigaltstack(nullptr, &found) == 0 && (found.ss_flags & SS_DISABLE) != 0) {
        stack_t stack;
        stack.ss_sp = g_crash_stack;
        stack.ss_size = sizeof g_crash_stack;
        stack.ss_flags = 0;
        sigaltstack(&stack, nullptr);
    }
    for (int sig : TERMINATING_SIGNALS)
        install_handler(sig, on_terminating_signal, true);
    install_handler(SIGTSTP, on_stop, true);
    install_handler(SIGCONT, on_continue, false);
    install_handler(SIGWINCH, on_resize, false);
    for (int sig : CRASH_SIGNALS)
        install_crash_handler(sig);
    g_found_terminate = std::set_terminate(on_terminate);
}

// Put back every action found at start; the crash stack stays, unused.
void uninstall_handlers()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (g_installed[sig])
            sigaction(sig, &g_found_actions[sig], nullptr);
        g_installed[sig] = false;
    }
    std::set_terminate(g_found_terminate);
    g_found_terminate = nullptr;
}

// True when raw holds a complete reply to the primary device attributes
// request, CSI ? ... c: the terminal has answered everything asked before it.
bool has_device_attributes_reply(const std::string& raw)
{
    for (size_t i = raw.find(CSI "?"); i != std::string::npos; i = raw.find(CSI "?", i + 1)) {
        size_t end = i + 3;
        while (end < raw.size() && raw[end] >= 0x20 && raw[end] <= 0x3F)
            ++end;
        if (end < raw.size() && raw[end] == 'c')
            return true;
    }
    return false;
}

// Copy a NUL-terminated sequence into out; false when it does not fit.
bool copy_sequence(const char* sequence, char* out, uint8_t* length)
{
    size_t n = std::strlen(sequence);
    if (n > TERM_UNDO_LENGTH)
        return false;
    std::memcpy(out, sequence, n);
    *length = static_cast<uint8_t>(n);
    return true;
}

// True when fd is the controlling terminal, the one whose modes are set.
bool is_controlling_terminal(int fd)
{
    // tcgetsid() fails on any terminal but the session's own.
    return isatty(fd) && tcgetsid(fd) >= 0;
}

// write_terminal with no terminal, or with no room in the buffer.
__attribute__((noinline)) void write_terminal_slowly(const char* bytes, size_t count)
{
    if (g_tty < 0)
        return;
    flush_terminal();
    if (count > TERM_OUTPUT_CAPACITY) {
        write_output(bytes, count);
        return;
    }
    std::memcpy(g_output.bytes, bytes, count);
    g_output.length = count;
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
    bool foreground = wait_for_foreground(fd);
    if (foreground) {
        g_lock_fd = open_lock_device(fd);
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
    if (!foreground || tcgetattr(fd, &g_saved_modes) != 0) {
        close_terminal_lock();
        close(fd);
        return false;
    }
    g_tty = fd;
    g_given_up = false;
    g_keys_from_tty = isatty(STDIN_FILENO) != 0;
    g_stdout_tty = is_controlling_terminal(STDOUT_FILENO);
    g_stderr_tty = is_controlling_terminal(STDERR_FILENO);
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    install_handlers();
    // A stop between the wait and here gave the foreground away: wait again.
    while (!g_held) {
        sigset_t saved;
        pthread_sigmask(SIG_BLOCK, &g_handler_mask, &saved);
        if (is_foreground())
            take_modes();
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (g_held)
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

void open_terminal_writer(int fd, bool truecolor, int rows, int columns)
{
    close_terminal();
    g_writer_rows = rows;
    g_writer_columns = columns;
    g_tty = fd;
    g_writer_only = true;
    g_writer_truecolor = truecolor;
    g_keys_from_tty = false;
    g_stdout_tty = false;
    g_stderr_tty = false;
}

void close_terminal()
{
    if (g_tty < 0)
        return;
    // What a program ending in the background would still show is dropped,
    // and nothing restored: the terminal is the foreground's.
    if (!g_writer_only && g_held && !is_foreground())
        let_terminal_go();
    if (g_held || g_writer_only)
        flush_terminal();
    g_output.length = 0;
    if (g_writer_only) {
        g_undo_depth = 0;
        g_writer_only = false;
        g_tty = -1;
        return;
    }
    // Nothing is blocked: a signal meanwhile restores as well, or stops the
    // program, and no continue takes the terminal again.
    g_closing = 1;
    restore_terminal_now(); // and gives the lock back, after the modes
    close_terminal_lock();
    g_undo_depth = 0;
    uninstall_handlers();
    close(g_tty);
    g_tty = -1;
    g_closing = 0;
}

bool has_terminal()
{
    return g_tty >= 0;
}

bool are_keys_from_terminal()
{
    return g_tty >= 0 && g_keys_from_tty;
}

bool is_stdout_terminal()
{
    return g_stdout_tty;
}

bool is_stderr_terminal()
{
    return g_stderr_tty;
}

bool is_terminal_truecolor()
{
    if (g_writer_only)
        return g_writer_truecolor;
    const char* colorterm = std::getenv("COLORTERM");
    return colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

void read_terminal_size(int* rows, int* columns, int* pixel_width, int* pixel_height)
{
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    if (g_writer_only) {
        size.ws_row = static_cast<unsigned short>(g_writer_rows);
        size.ws_col = static_cast<unsigned short>(g_writer_columns);
    } else if (g_tty >= 0) {
        ioctl(g_tty, TIOCGWINSZ, &size);
    }
    *rows = size.ws_row;
    *columns = size.ws_col;
    *pixel_width = size.ws_xpixel;
    *pixel_height = size.ws_ypixel;
}

void write_terminal(const char* bytes, size_t count)
{
    if (g_tty >= 0 && g_output.length + count <= TERM_OUTPUT_CAPACITY) {
        std::memcpy(g_output.bytes + g_output.length, bytes, count);
        g_output.length += count;
        return;
    }
    write_terminal_slowly(bytes, count);
}

void write_terminal(const std::string& bytes)
{
    write_terminal(bytes.data(), bytes.size());
}

char* reserve_terminal_output(size_t count)
{
    if (g_output.length + count > TERM_OUTPUT_CAPACITY)
        flush_terminal();
    return g_output.bytes + g_output.length;
}

void commit_terminal_output(size_t count)
{
    if (g_tty >= 0)
        g_output.length += count;
}

void flush_terminal()
{
    // Held in the background, the terminal is the foreground's all the same
    // (a shell took it back after a SIGSTOP, or from a subshell that left
    // the program behind): it is taken again in the foreground, or never.
    if (g_tty >= 0 && !g_writer_only && g_held && !is_foreground())
        let_terminal_go();
    // Also with nothing to write: a key wait flushes, and so takes the
    // terminal back before it reads keys.
    if (g_tty >= 0 && (g_held || g_writer_only || hold_terminal()))
        write_output(g_output.bytes, g_output.length);
    g_output.length = 0;
}

int push_terminal_undo(const char* undo, const char* redo)
{
    int place = g_undo_depth;
    if (place >= TERM_UNDO_DEPTH)
        return -1;
    undo_entry& entry = g_undo[place];
    entry.undo_using = 0;
    if (!copy_sequence(undo, entry.undo[0], &entry.undo_length[0]) ||
        !copy_sequence(redo, entry.redo, &entry.redo_length))
        return -1;
    // The entry is whole before a handler can see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_undo_depth = place + 1;
    return place;
}

bool replace_terminal_undo(int place, const char* undo)
{
    if (place < 0 || place >= g_undo_depth)
        return false;
    undo_entry& entry = g_undo[place];
    int spare = 1 - entry.undo_using;
    if (!copy_sequence(undo, entry.undo[spare], &entry.undo_length[spare]))
        return false;
    // The spare copy is whole before a handler can take it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.undo_using = spare;
    return true;
}

void pop_terminal_undo(int place)
{
    if (place >= 0 && place < g_undo_depth)
        g_undo_depth = place;
}

bool take_terminal_resize(terminal_watcher watcher)
{
    if (!g_resized[watcher])
        return false;
    g_resized[watcher] = 0;
    return true;
}

int get_terminal_wake_fd()
{
    return g_wake_pipe[0];
}

std::string query_terminal(const std::string& queries, int timeout_ms)
{
    if (g_tty < 0 || g_writer_only)
        return std::string();
    write_terminal(queries);
    flush_terminal();
    std::string raw;
    long deadline = now_ms() + timeout_ms;
    while (!has_device_attributes_reply(raw)) {
        long left = deadline - now_ms();
        if (left <= 0)
            break;
        struct pollfd p = {g_tty, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[512];
        ssize_t n = read(g_tty, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        raw.append(chunk, static_cast<size_t>(n));
    }
    return raw;
}
