// The signal and crash handlers: the terminal given back before a signal
// takes it away, and taken again after a continue in the foreground.
#include "screen/terminal/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "screen/terminal/job_control.h"

namespace {

// Signals that end the program: the terminal is restored, then the default
// action ends it.  One the caller ignored (nohup, a shell's background job)
// stays ignored.  USR1, USR2 and ALRM end a program that has no use for them
// as TERM does (a stray kill -USR1, an alarm left by the caller).
const int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
// Crashes: the terminal is restored, then the signal ends the program as it
// would have (the report, the exit status and a core).
const int CRASH_SIGNALS[] = {SIGABRT, SIGFPE, SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGSYS, SIGXCPU};

constexpr size_t CRASH_STACK_SIZE = 64 * 1024; // room for a crash handler after a stack overflow

// The actions the handlers go on with or put back, read by the handlers: in
// static storage.
struct signal_time_actions {
    bool installed[NSIG];                           // the program's handler is on the signal
    struct sigaction found[NSIG];                   // each signal's action as found, put back at the close
    struct sigaction default_action;                // SIG_DFL, for a handler to put on
    std::terminate_handler found_terminate;         // std::terminate's handler as found
    alignas(16) char crash_stack[CRASH_STACK_SIZE]; // the crash handlers' own stack
};

signal_time_actions g_signal_actions = {};

// A signal taken on another thread goes on to the program's own thread,
// where it cannot cut into a write to the terminal.  True when it was sent on.
bool forward_to_main_thread(int sig)
{
    if (pthread_equal(pthread_self(), g_signal_tty.main_thread))
        return false;
    pthread_kill(g_signal_tty.main_thread, sig);
    return true;
}

// Raise sig again with the default action: it takes effect as the handler
// returns (the handler mask blocks sig meanwhile).
void raise_with_default_action(int sig)
{
    sigaction(sig, &g_signal_actions.default_action, nullptr);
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
    if (g_signal_tty.fd >= 0) {
        if (!is_foreground())
            let_terminal_go();
        else if (g_signal_tty.held)
            set_raw_modes(); // after a SIGSTOP, which no handler saw
        else if (take_terminal_lock(false) && take_modes())
            make_changes_again();
        // Else another program holds the terminal now (or it is being
        // closed): the next output or key wait takes it after that one.
    }
    // Whatever the terminal shows now is redrawn or re-placed.
    want_redraw();
    errno = saved_errno;
}

// WINCH: the screen follows the terminal's new size.
void on_resize(int sig)
{
    if (forward_to_main_thread(sig))
        return;
    int saved_errno = errno;
    want_redraw();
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
    const struct sigaction& found = g_signal_actions.found[sig];
    bool kernel_fault = info != nullptr && info->si_code > 0 && sig != SIGTRAP;
    sigaction(sig, kernel_fault && found.sa_handler != SIG_IGN ? &found : &g_signal_actions.default_action, nullptr);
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
    if (g_signal_actions.found_terminate != nullptr)
        g_signal_actions.found_terminate();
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
    action.sa_mask = g_signal_tty.handler_mask;
    // SA_RESTART: a read or an open that a resize, a stop or a continue cut
    // into goes on, as if nothing had come (a FIFO's writer that pauses, a
    // picture from a pipe).  poll() is never restarted: the key waits wake
    // from it on purpose.  A terminating signal ends the program whatever.
    action.sa_flags = SA_RESTART;
    if (sig == SIGTSTP) {
        g_signal_tty.stop_action = action;
        g_signal_tty.stop_installed = true;
    }
    g_signal_actions.found[sig] = found;
    g_signal_actions.installed[sig] = true;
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
    action.sa_mask = g_signal_tty.handler_mask;
    // SA_RESETHAND: a second crash inside the handler ends the program at
    // once.  SA_ONSTACK: after a stack overflow the handler has room.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    g_signal_actions.found[sig] = found;
    g_signal_actions.installed[sig] = true;
    sigaction(sig, &action, nullptr);
}

} // namespace

// The terminating signals, the stop, the continue, the resize, the crashes,
// std::terminate.  SIGTTOU and SIGTTIN blocked in the handlers let a restore
// from the background write and set the modes without a stop.
void install_terminal_handlers()
{
    signal_time_tty& t = g_signal_tty;
    if (t.wake_pipe[0] < 0 && pipe2(t.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        t.wake_pipe[0] = t.wake_pipe[1] = -1;
    sigemptyset(&t.handler_mask);
    for (int sig : TERMINATING_SIGNALS)
        sigaddset(&t.handler_mask, sig);
    const int OTHERS[] = {SIGTSTP, SIGCONT, SIGWINCH, SIGTTIN, SIGTTOU};
    for (int sig : OTHERS)
        sigaddset(&t.handler_mask, sig);
    t.main_thread = pthread_self();
    struct sigaction& default_action = g_signal_actions.default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);

    // The crash handlers' own stack, unless one is set (a sanitizer's).
    stack_t found;
    if (sigaltstack(nullptr, &found) == 0 && (found.ss_flags & SS_DISABLE) != 0) {
        stack_t stack;
        stack.ss_sp = g_signal_actions.crash_stack;
        stack.ss_size = sizeof g_signal_actions.crash_stack;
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
    g_signal_actions.found_terminate = std::set_terminate(on_terminate);
}

void uninstall_terminal_handlers()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (g_signal_actions.installed[sig])
            sigaction(sig, &g_signal_actions.found[sig], nullptr);
        g_signal_actions.installed[sig] = false;
    }
    g_signal_tty.stop_installed = false;
    std::set_terminate(g_signal_actions.found_terminate);
    g_signal_actions.found_terminate = nullptr;
}

bool take_terminal_resize(terminal_watcher watcher)
{
    if (!g_signal_tty.resized[watcher])
        return false;
    g_signal_tty.resized[watcher] = 0;
    return true;
}

int get_terminal_wake_fd()
{
    return g_signal_tty.wake_pipe[0];
}
