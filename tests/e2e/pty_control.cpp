// Resizing the test pty, waiting for stops and continues, and the launcher
// that sets up a program's process group or standard output before it runs.
#include "pty_control.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// argv[1] of this binary when it runs as the launcher: then argv[2] is the
// setup (LAUNCH_*) and argv[3..] the program and its arguments.
const char LAUNCHER_FLAG[] = "--e2e-launcher";

// In the launcher: put a process of this session in a group of its own and
// one of its children in ours, then return once that child has joined.
// A group none of whose members has a parent elsewhere in its session is
// orphaned, and the kernel drops SIGTSTP sent to an orphaned group, as for
// a job whose shell has gone.  The session made by start_program is such a
// group; this makes it one a shell's job would be.  The two helpers die with
// the program (PR_SET_PDEATHSIG along the chain).  False if they could not be made.
bool keep_group_attached()
{
    pid_t group = getpgrp();
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_t holder = fork();
    if (holder < 0)
        return false;
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (setpgid(0, group) == 0) {
                ssize_t ignored = write(ready[1], "j", 1);
                (void)ignored;
            }
            close(ready[1]);
            // Nothing of the terminal stays open in the helpers.
            for (int fd = 0; fd < 3; fd++)
                close(fd);
            for (;;)
                pause();
        }
        close(ready[0]);
        close(ready[1]);
        for (int fd = 0; fd < 3; fd++)
            close(fd);
        for (;;)
            pause();
    }
    close(ready[1]);
    char joined = 0;
    bool ok = read(ready[0], &joined, 1) == 1;
    close(ready[0]);
    return ok;
}

// In the launcher: take CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of the
// bounding, inheritable and ambient sets, so that root's program after execve
// has them in none of its sets and file permissions hold for it as for its
// owner (a file of mode 000 does not open).  False if the kernel refused.
bool drop_dac_capabilities()
{
    const int DROPPED[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    for (int cap : DROPPED)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : DROPPED) {
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// In the launcher: set up as asked, then become the program.  Never returns.
[[noreturn]] void run_launcher(int setup, char** program_argv, char** envp)
{
    if (setup == LAUNCH_JOB && !keep_group_attached()) {
        dprintf(2, "e2e launcher: cannot keep the process group attached\n");
        _exit(126);
    }
    if (setup == LAUNCH_STDOUT_CLOSED)
        close(1);
    if (setup == LAUNCH_STDOUT_BROKEN_PIPE) {
        int fds[2];
        if (pipe(fds) != 0)
            _exit(126);
        dup2(fds[1], 1);
        close(fds[1]);
        close(fds[0]); // the reader is gone before the program writes a byte
    }
    if (setup == LAUNCH_NO_DAC_OVERRIDE && !drop_dac_capabilities()) {
        dprintf(2, "e2e launcher: cannot drop CAP_DAC_OVERRIDE: %s\n", strerror(errno));
        _exit(LAUNCH_CANNOT_SET_UP);
    }
    execve(program_argv[0], program_argv, envp);
    dprintf(2, "e2e launcher: cannot run %s: %s\n", program_argv[0], strerror(errno));
    _exit(127);
}

// Runs before main: this binary started with LAUNCHER_FLAG is the launcher,
// not the tests.  The arguments are read from /proc, since a constructor is
// not handed them once link-time optimisation merges the constructors.
__attribute__((constructor)) void run_launcher_if_asked()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');)
        words.push_back(word);
    if (words.size() < 4 || words[1] != LAUNCHER_FLAG)
        return;
    std::vector<char*> program_argv;
    for (size_t i = 3; i < words.size(); i++)
        program_argv.push_back(&words[i][0]);
    program_argv.push_back(nullptr);
    run_launcher(std::atoi(words[2].c_str()), program_argv.data(), environ);
}

// Pump until waitpid(flags) reports a status that matches; an end of the
// program met on the way is recorded for the harness, which then reaps no more.
bool wait_for_status(pty_terminal* t, int flags, bool (*matches)(int status), int timeout_ms)
{
    bool seen = false;
    wait_until(
        t,
        [&] {
            if (t->reaped || t->pid <= 0)
                return true;
            int status = 0;
            if (waitpid(t->pid, &status, flags | WNOHANG) != t->pid)
                return false;
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                t->reaped = true;
                t->wait_status = status;
                return true;
            }
            seen = matches(status);
            return seen;
        },
        timeout_ms);
    return seen;
}

bool is_stopped_status(int status)
{
    return WIFSTOPPED(status);
}

bool is_continued_status(int status)
{
    return WIFCONTINUED(status);
}

} // namespace

run_options through_launcher(const run_options& options, int setup)
{
    run_options launched = options;
    // /proc/self/exe, resolved in the child, is this test binary.
    launched.program = "/proc/self/exe";
    launched.args = {LAUNCHER_FLAG, std::to_string(setup), options.program.empty() ? ZOREK_BINARY : options.program};
    launched.args.insert(launched.args.end(), options.args.begin(), options.args.end());
    return launched;
}

void resize_terminal(pty_terminal* t, int rows, int columns)
{
    // What the program wrote for the old size reaches the emulator at that size.
    pump_terminal(t, 50);
    vterm_set_size(t->vt, rows, columns);
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The kernel sends SIGWINCH to the terminal's foreground group, the program's.
    if (t->master >= 0)
        ioctl(t->master, TIOCSWINSZ, &size);
}

bool wait_for_stopped(pty_terminal* t, int timeout_ms)
{
    return wait_for_status(t, WUNTRACED, is_stopped_status, timeout_ms);
}

bool wait_for_continued(pty_terminal* t, int timeout_ms)
{
    return wait_for_status(t, WCONTINUED, is_continued_status, timeout_ms);
}
