// The real binary and the signals around it: in a process group that is not
// the terminal's foreground group (under timeout, a shell's background job),
// the terminal's signal keys at any moment, and crashes.
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <time.h>

#include "e2e_support.h"
#include "pty_control.h"

using JobControlE2e = E2eTest;
using SignalKeysE2e = E2eTest;
using CrashE2e = E2eTest;

namespace {

const std::string ENTER_ALTERNATE = "\x1b[?1049h";

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A run of /bin/sh -c command: a shell without job control, as a script's.
run_options shell(const std::string& command)
{
    run_options options;
    options.program = "/bin/sh";
    options.args = {"-c", command};
    return options;
}

// Quoted for a shell command line.
std::string shell_quoted(const std::string& word)
{
    return "'" + word + "'";
}

// A 320 x 200 picture all red.
bool write_red_gif(const std::string& path)
{
    return write_gif87a(
        path, 320, 200, make_palette16(), [](int, int) { return uint8_t(1); }, false);
}

// Whether the pty is as the program's key waits want it: no echo, no line
// editing, and the signal keys on.
bool pty_in_program_modes(pty_terminal* t)
{
    struct termios modes;
    return read_pty_modes(t, &modes) && !(modes.c_lflag & ECHO) && !(modes.c_lflag & ICANON) &&
           (modes.c_lflag & ISIG) && (modes.c_iflag & BRKINT);
}

std::string signal_exit(int sig)
{
    return "signal " + std::to_string(sig);
}

// Several terminals at once, each closed at the end.
struct terminal_set {
    std::vector<pty_terminal> terms;
    explicit terminal_set(size_t count) : terms(count) {}
    ~terminal_set()
    {
        for (pty_terminal& t : terms)
            close_terminal(&t);
    }
};

} // namespace

// timeout runs its command in a process group of its own, which is not the
// terminal's foreground group: the program never takes the terminal there,
// and timeout's SIGTERM (with a SIGCONT) ends it where it waits.  With
// --foreground it takes the terminal and the SIGTERM finds it at its key
// wait.  Twenty runs at once for each, for the moments the signal can meet.
TEST_F(JobControlE2e, TimeoutEndsTheProgramWithinSecondsInAndOutOfTheForeground)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    struct {
        const char* name;
        std::string file;
        const char* timeout_options;
        bool foreground; // the program takes the terminal
    } const CASES[] = {
        {"picture, timeout's own group", red, "", false},
        {"script with a key wait, timeout's own group", menu, "", false},
        {"picture at its key wait, timeout --foreground", red, "--foreground ", true},
        {"script at its key wait, timeout --foreground", menu, "--foreground ", true},
    };
    const int RUNS = 20;
    const long long LONGEST_MS = 5000;
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = shell(std::string("timeout ") + c.timeout_options + "1 " + ZOREK_BINARY + " " +
                                    shell_quoted(c.file) + "; echo \"rc=$?\"");
        options.first_output_wait_ms = 0;
        terminal_set runs(RUNS);
        std::vector<long long> took(RUNS, -1);
        long long start = monotonic_ms();
        for (pty_terminal& t : runs.terms)
            ASSERT_TRUE(start_program(&t, options));
        // Pumped in turn, a little each, so that every run gets its replies
        // to the program's queries in time.
        for (int ended = 0; ended < RUNS && monotonic_ms() - start < LONGEST_MS + 3000;) {
            for (int i = 0; i < RUNS; i++) {
                if (took[i] >= 0)
                    continue;
                pump_terminal(&runs.terms[i], 1);
                if (!is_running(&runs.terms[i])) {
                    took[i] = monotonic_ms() - start;
                    ended++;
                }
            }
        }
        for (int i = 0; i < RUNS; i++) {
            SCOPED_TRACE("run " + std::to_string(i + 1));
            pty_terminal* t = &runs.terms[i];
            exit_result result = wait_for_exit(t, 0);
            ASSERT_EQ(describe_exit(result), "exit 0") << read_screen(t);
            EXPECT_GE(took[i], 900) << "ended before timeout's second";
            EXPECT_LE(took[i], LONGEST_MS) << "took " << took[i] << " ms";
            EXPECT_NE(t->output.find("rc=124"), std::string::npos) << t->output;
            expect_terminal_restored(t);
            if (!c.foreground) {
                EXPECT_EQ(t->output.find(BANNER_START), std::string::npos) << "written from the background";
                EXPECT_EQ(t->output.find(ENTER_ALTERNATE), std::string::npos) << "drawn from the background";
            }
        }
    }
}

namespace {

// An interactive shell with job control, its prompt shown, in dir.
void start_interactive_shell(pty_terminal* t, const std::string& dir)
{
    run_options options;
    options.program = "/bin/bash";
    options.args = {"--norc", "--noprofile", "-i"};
    ASSERT_TRUE(start_program(t, options));
    send_keys(t, "PS1='$ '; cd " + shell_quoted(dir) + "\r");
    ASSERT_TRUE(wait_for_text(t, "$ ")) << read_screen(t);
}

// Start a background job in the shell; returns the pid bash reports for it
// ("[1] PID"), or -1.
pid_t start_job(pty_terminal* t, const std::string& command)
{
    t->output.clear();
    send_keys(t, command + " &\r");
    if (!wait_for_output(t, "[1] "))
        return -1;
    wait_for_output(t, "\n");
    size_t at = t->output.find("[1] ") + 4;
    return static_cast<pid_t>(std::atoi(t->output.c_str() + at));
}

// The fields of the process's stat line in /proc from the third (its state)
// on, "" when it is gone.
std::string stat_fields(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? "" : stat.substr(end + 2);
}

// The process's state letter from /proc (T: stopped), '?' when it is gone.
char process_state(pid_t pid)
{
    std::string fields = stat_fields(pid);
    return fields.empty() ? '?' : fields[0];
}

// The status a zombie gives its parent's wait, from /proc (the 52nd field
// of its stat line); -1 when the process is not a zombie.
int zombie_wait_status(pid_t pid)
{
    std::string line = stat_fields(pid);
    if (line.empty() || line[0] != 'Z')
        return -1;
    std::istringstream fields(line);
    std::string field;
    for (int number = 3; number <= 52 && fields >> field; number++)
        if (number == 52)
            return std::atoi(field.c_str());
    return -1;
}

bool wait_for_state(pty_terminal* t, pid_t pid, char state)
{
    return wait_until(
        t, [&] { return process_state(pid) == state; }, 5000);
}

// Wait until the job is stopped and bash knows it, so that its fg and kill
// send the SIGCONT a stopped job needs.
bool wait_for_job_stopped(pty_terminal* t, pid_t pid)
{
    if (!wait_for_state(t, pid, 'T'))
        return false;
    return wait_until(
        t,
        [&] {
            size_t from = t->output.size();
            send_keys(t, "jobs\r");
            pump_terminal(t, 100);
            return t->output.find("Stopped", from) != std::string::npos;
        },
        5000);
}

} // namespace

// A job started with & waits, stopped, until fg; Ctrl-Z stops it again, bg
// lets it run on in the background only until it needs the terminal, and fg
// brings the screen back.
TEST_F(JobControlE2e, ABackgroundJobTakesTheTerminalOnlyInTheForeground)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    start_interactive_shell(&term, dir);
    auto picture_shown = [&] { return term.altscreen && !term.cursor_visible && pty_in_program_modes(&term); };

    pid_t job = start_job(&term, std::string(ZOREK_BINARY) + " red.gif");
    ASSERT_GT(job, 0) << describe_terminal();
    ASSERT_TRUE(wait_for_job_stopped(&term, job)) << describe_terminal();
    pump_terminal(&term, 100);
    EXPECT_FALSE(term.altscreen) << describe_terminal();
    EXPECT_EQ(term.output.find(BANNER_START), std::string::npos) << describe_terminal();

    send_keys(&term, "fg\r");
    ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0 && picture_shown(); })) << describe_terminal();

    send_to_terminal(&term, "\x1a"); // Ctrl-Z
    ASSERT_TRUE(wait_for_job_stopped(&term, job)) << describe_terminal();
    ASSERT_TRUE(wait_until(&term, [&] { return !term.altscreen && term.cursor_visible; })) << describe_terminal();
    ASSERT_TRUE(wait_for_text(&term, "Stopped")) << describe_terminal();

    // In the background it runs on until it needs the terminal: it stops
    // again at once, the picture not drawn over the shell.
    term.output.clear();
    send_keys(&term, "bg\r");
    ASSERT_TRUE(wait_for_output(&term, "[1]+ ")) << describe_terminal();
    ASSERT_TRUE(wait_for_job_stopped(&term, job)) << describe_terminal();
    pump_terminal(&term, 200);
    EXPECT_FALSE(term.altscreen) << describe_terminal();
    EXPECT_EQ(term.output.find(ENTER_ALTERNATE), std::string::npos) << describe_terminal();

    int bells = term.bells;
    send_keys(&term, "fg\r");
    ASSERT_TRUE(wait_until(&term, [&] { return picture_shown(); })) << describe_terminal();
    pump_terminal(&term, 200);
    EXPECT_EQ(term.bells, bells) << "the picture rang again: it was drawn anew";
    send_keys(&term, "k");
    ASSERT_TRUE(wait_until(&term, [&] { return !term.altscreen; })) << describe_terminal();
    send_keys(&term, "echo \"rc=$?\"\r");
    EXPECT_TRUE(wait_for_text(&term, "rc=0")) << describe_terminal();
    EXPECT_TRUE(term.cursor_visible);
}

// kill sends SIGTERM or SIGHUP, then SIGCONT, to a job stopped in the
// background: it ends at once by that signal, the terminal never touched.
// Each case has a shell of its own.  Under load bash at times misses the
// SIGCHLD of the end and never reaps the job (it stays a zombie, still
// listed as stopped); the signal is then read from the zombie's status.
TEST_F(JobControlE2e, AStoppedBackgroundJobEndsByATerminatingSignal)
{
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    const struct {
        const char* kill_command;
        int signal;
        const char* notice; // bash's word for the job's end
    } CASES[] = {
        {"kill %1", SIGTERM, "Terminated"},
        {"kill -HUP %1", SIGHUP, "Hangup"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.kill_command);
        close_terminal(&term);
        term = pty_terminal();
        start_interactive_shell(&term, dir);
        pid_t job = start_job(&term, std::string(ZOREK_BINARY) + " menu.scr");
        ASSERT_GT(job, 0) << describe_terminal();
        ASSERT_TRUE(wait_for_job_stopped(&term, job)) << describe_terminal();
        send_keys(&term, std::string(c.kill_command) + "\r");
        EXPECT_TRUE(wait_until(
            &term,
            [&] {
                char state = process_state(job);
                return state == 'Z' || state == '?';
            },
            3000))
            << "state " << process_state(job) << "\n"
            << describe_terminal();
        wait_until(
            &term, [&] { return process_state(job) == '?'; }, 2000);
        int status = zombie_wait_status(job);
        if (status >= 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        } else {
            send_keys(&term, "\r");
            EXPECT_TRUE(wait_for_output(&term, c.notice)) << describe_terminal();
        }
        EXPECT_EQ(term.output.find("Choose"), std::string::npos) << "the menu was shown from the background";
        EXPECT_EQ(term.output.find(BANNER_START), std::string::npos) << describe_terminal();
        EXPECT_FALSE(term.altscreen);
    }
}

// A subshell that leaves the program behind in its process group and ends:
// the group is orphaned, no shell can ever bring it to the foreground, and
// the program runs as with no terminal, leaving the terminal alone.
TEST_F(JobControlE2e, AnOrphanedGroupGivesTheScreenUp)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    start_interactive_shell(&term, dir);
    pump_terminal(&term, 200); // readline's modes are set at the prompt
    struct termios before;
    ASSERT_TRUE(read_pty_modes(&term, &before));
    term.output.clear();
    // The program starts once bash has the terminal back.
    send_keys(&term, "( (sleep 0.3; exec " + std::string(ZOREK_BINARY) + " red.gif) & )\r");
    EXPECT_TRUE(wait_for_output(&term, "The minimum video mode needed")) << describe_terminal();
    pump_terminal(&term, 200);
    EXPECT_EQ(term.output.find(ENTER_ALTERNATE), std::string::npos) << describe_terminal();
    EXPECT_FALSE(term.altscreen);
    struct termios after;
    ASSERT_TRUE(read_pty_modes(&term, &after));
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the shell's modes were changed";
    EXPECT_EQ(after.c_iflag, before.c_iflag) << "the shell's modes were changed";
}

TEST_F(JobControlE2e, TerminatingSignalsEndAProgramStoppedAtItsKeyWait)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_exit(sig));
        launch(through_launcher(zorek(red), LAUNCH_JOB));
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        kill(term.pid, SIGTSTP);
        ASSERT_TRUE(wait_for_stopped(&term)) << describe_terminal();
        kill(term.pid, sig);
        kill(term.pid, SIGCONT);
        EXPECT_EQ(describe_exit(wait_for_exit(&term, 3000)), signal_exit(sig)) << describe_terminal();
        expect_terminal_restored(&term);
    }
}

// A caller's ignored SIGHUP (nohup) stays ignored.
TEST_F(JobControlE2e, ASignalIgnoredByTheCallerStaysIgnored)
{
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    launch(shell("trap '' HUP; exec " + std::string(ZOREK_BINARY) + " " + shell_quoted(menu)));
    ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
    kill(term.pid, SIGHUP);
    pump_terminal(&term, 200);
    ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0));
    send_keys(&term, "2");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 22") << describe_terminal();
    expect_terminal_restored(&term);
}

// Where no shell can continue a stop (the program leads its own session, as
// under a terminal emulator's -e), the kernel drops it: the program goes on,
// with the terminal taken back and the screen drawn again.
TEST_F(JobControlE2e, CtrlZWithNoShellToContinueLeavesTheProgramOnItsScreen)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    struct {
        const char* name;
        std::string file;
        bool picture;
        const char* key;
        const char* exit;
    } const CASES[] = {
        {"picture at its key wait", red, true, "k", "exit 0"},
        {"menu", menu, false, "2", "exit 22"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        launch(zorek(c.file));
        if (c.picture) {
            ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        } else {
            ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
        }
        pump_terminal(&term, 100);
        size_t before = term.output.size();
        send_to_terminal(&term, "\x1a");
        // Given back for a moment, then taken again.
        ASSERT_TRUE(wait_until(&term, [&] { return term.output.size() > before; })) << describe_terminal();
        EXPECT_TRUE(wait_until(
            &term,
            [&] {
                return pty_in_program_modes(&term) && term.altscreen == c.picture && term.cursor_visible != c.picture;
            },
            3000))
            << describe_terminal();
        pump_terminal(&term, 100);
        ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0));
        if (!c.picture) {
            EXPECT_EQ(read_row(&term, 0), "Choose 1-3:") << describe_terminal();
        }
        send_keys(&term, c.key);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        expect_terminal_restored(&term);
    }
}

// Ctrl-C, Ctrl-\ and Ctrl-Z work while the program is busy, not only at a
// key wait: in a script that jumps to itself, in the middle of a long text
// run (the pty full, the program held in a write), while a picture is drawn.
TEST_F(SignalKeysE2e, SignalKeysEndOrStopTheProgramAtAnyMoment)
{
    std::string loop = make_fixture("loop.scr", SC_CLEAR + std::string("\x00\xF6\x4C\x0D\xF8\x4C", 6));
    std::string line = "a long run of text that fills the terminal's buffers\r\n";
    std::string text;
    while (text.size() < (8u << 20))
        text += line;
    std::string long_text = make_fixture("text.scr", SC_CLEAR + text + SC_KEY_EXIT + "-");
    std::string noise = dir + "/noise.gif";
    ASSERT_TRUE(write_noise_gif(noise));
    struct {
        const char* name;
        std::string file;
        int moment; // 0 busy loop, 1 text run, 2 picture
    } const MOMENTS[] = {
        {"a script that jumps to itself", loop, 0},
        {"a long text run", long_text, 1},
        {"a picture being drawn", noise, 2},
    };
    struct {
        const char* name;
        const char* key;
        int sig; // 0: the key stops the program
    } const KEYS[] = {
        {"Ctrl-C", "\x03", SIGINT},
        {"Ctrl-\\", "\x1c", SIGQUIT},
        {"Ctrl-Z, then a continue", "\x1a", 0},
    };
    for (const auto& m : MOMENTS) {
        for (const auto& k : KEYS) {
            SCOPED_TRACE(std::string(k.name) + " during " + m.name);
            launch(through_launcher(zorek(m.file), LAUNCH_JOB));
            if (m.moment == 0) {
                ASSERT_TRUE(wait_until(&term, [&] { return pty_in_program_modes(&term); })) << describe_terminal();
                pump_terminal(&term, 200);
            } else if (m.moment == 1) {
                ASSERT_TRUE(wait_until(&term, [&] { return term.output.size() > (64u << 10); })) << describe_terminal();
            } else {
                ASSERT_TRUE(wait_until(&term, [&] { return term.altscreen; })) << describe_terminal();
            }
            ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0));
            EXPECT_TRUE(pty_in_program_modes(&term)) << "the signal keys or the break condition are off";
            if (m.moment == 2) {
                EXPECT_EQ(term.bells, 0) << "the picture was drawn whole before the key";
            }
            send_to_terminal(&term, k.key);
            if (k.sig != 0) {
                EXPECT_EQ(describe_exit(wait_for_exit(&term)), signal_exit(k.sig)) << describe_terminal();
                expect_terminal_restored(&term);
                continue;
            }
            ASSERT_TRUE(wait_for_stopped(&term)) << describe_terminal();
            pump_terminal(&term, 100);
            expect_terminal_restored(&term);
            kill(term.pid, SIGCONT);
            ASSERT_TRUE(wait_for_continued(&term)) << describe_terminal();
            EXPECT_TRUE(wait_until(
                &term, [&] { return pty_in_program_modes(&term) && term.altscreen == (m.moment == 2); }, 3000))
                << describe_terminal();
            ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0));
            send_to_terminal(&term, "\x03");
            EXPECT_EQ(describe_exit(wait_for_exit(&term)), signal_exit(SIGINT)) << describe_terminal();
            expect_terminal_restored(&term);
        }
    }
}

// Real crashes with the screen of a picture on the terminal: the modes, the
// main screen and the cursor come back, and the exit status still shows the
// crash's signal.
TEST_F(CrashE2e, ACrashRestoresTheTerminalAndEndsByItsSignal)
{
    struct {
        const char* kind;
        int sig;
    } const CASES[] = {
        {"segv", SIGSEGV},
        {"bus", SIGBUS},
        {"fpe", SIGFPE},
        {"fpe-thread", SIGFPE},
        {"trap", SIGTRAP},
        {"ill", SIGILL},
        {"abort", SIGABRT},
        {"terminate", SIGABRT},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.kind);
        run_options options;
        options.program = CRASH_PROBE_BINARY;
        options.args = {c.kind};
        launch(options);
        ASSERT_TRUE(wait_until(&term, [&] { return term.altscreen && !term.cursor_visible; })) << describe_terminal();
        ASSERT_TRUE(wait_until(&term, [&] { return pty_in_program_modes(&term); })) << describe_terminal();
        pump_terminal(&term, 100);
        send_keys(&term, "k");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), signal_exit(c.sig)) << describe_terminal();
        expect_terminal_restored(&term);
        if (std::string(c.kind) == "terminate") {
            // The report of what was thrown, on the shell's screen.
            EXPECT_NE(read_screen(&term).find("the crash probe's uncaught exception"), std::string::npos)
                << describe_terminal();
        }
    }
}

// The same signals sent to the program at a picture's key wait.
TEST_F(CrashE2e, ACrashSignalSentRestoresTheTerminalAndEndsByIt)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    for (int sig : {SIGABRT, SIGFPE, SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGSYS, SIGXCPU}) {
        SCOPED_TRACE(signal_exit(sig));
        launch(zorek(red));
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        ASSERT_TRUE(term.altscreen);
        kill(term.pid, sig);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), signal_exit(sig)) << describe_terminal();
        expect_terminal_restored(&term);
    }
}
