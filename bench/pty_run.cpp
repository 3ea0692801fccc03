// pty_run: run a program on a pseudo-terminal of a given size, as a terminal
// would, and time it from the fork to its exit; for bench/whole_runs.sh and
// bench/round_trips.sh.
//
//   pty_run [--rows R] [--cols C] [--runs N] [--key-on-bell] [--raw-output]
//           [--save FILE] [--answer all|da1|none] [--draws symbols|sixels|kitty]
//           [--latency MS] -- PROGRAM ARGS...
//
// The terminal reads everything the program writes, at once, and answers the
// queries a terminal is asked at start, in the order they came: the cursor
// position report (CSI 6 n) with row 1, column 1, the kitty graphics query
// with an error (not a kitty terminal), the colour query (DECRQSS of the
// SGR) with no colour (as xterm.js: the environment decides), XTVERSION,
// the cell size in pixels (CSI 16 t) as 10x20, xterm's sixel geometry
// (XTSMGRAPHICS) as 1000x1000, and the primary device attributes (CSI c) as
// a VT220-class terminal without graphics; with --draws sixels its
// attributes say sixels, with --draws kitty it answers the kitty query as
// kitty does.  With --answer da1 it answers only the device attributes,
// with --answer none nothing.  The pty's size says cells of 10x20 pixels too.
// With --key-on-bell one key ("x") is typed as soon as the output holds the
// bell byte: zorek rings it once the picture is fully written, before it
// waits for the key.  --latency delays every byte the terminal sends,
// replies and keys, by MS milliseconds, as a link to a remote host does.
// With --raw-output the pty's output processing (OPOST) is off before the
// program starts, as a full-screen program sets it; --save FILE keeps what
// the last run wrote.
//
// Each run is one child.  The line printed at the end:
//   runs=N median_ms=.. min_ms=.. max_ms=.. bell_median_ms=.. maxrss_kb=..
//   maxrss_max_kb=.. bytes=.. queries=.. user_ms=.. system_ms=.. exit=..
// maxrss_kb is the median over the runs of the child's peak resident set
// (wait4), maxrss_max_kb the largest; bytes is the output of the last run;
// queries the number of reads of the last run that held a query (the round
// trips it asked for); user_ms and system_ms the medians of the child's CPU
// time in user space and in the kernel; exit the last run's exit code (128 + n when killed by
// signal n).

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int CELL_WIDTH = 10; // pixels, as the pty says
constexpr int CELL_HEIGHT = 20;
constexpr int RUN_TIMEOUT_MS = 60000;

// Which queries the terminal answers.
enum answer_mode {
    ANSWER_ALL,
    ANSWER_DA1, // the primary device attributes alone
    ANSWER_NONE,
};
bool g_raw_output = false;         // --raw-output: OPOST off before the program starts
const char* g_save_path = nullptr; // --save: the file that gets the output

struct run_result {
    double ms = 0;       // fork to exit
    double bell_ms = -1; // fork to the first bell byte; -1 when none
    long maxrss_kb = 0;
    unsigned long long bytes = 0;
    int queries = 0; // reads that held a query
    int exit_code = 0;
    double user_ms = 0;   // the child's CPU time in user space
    double system_ms = 0; // ... and in the kernel
};

double to_ms(const struct timeval& t)
{
    return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
}

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void write_all(int fd, const std::string& text)
{
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        at += n;
        left -= size_t(n);
    }
}

// How the terminal draws, as its replies say (--draws).
enum draws_kind {
    DRAWS_SYMBOLS,
    DRAWS_SIXELS,
    DRAWS_KITTY,
};
draws_kind g_draws = DRAWS_SYMBOLS;

// The queries a terminal answers, and the answers.
struct query_answer {
    const char* query;
    const char* answer;
    bool device_attributes;   // answered with --answer da1 too
    const char* answer_drawn; // the answer of a terminal that draws g_draws; null: answer
    draws_kind drawn;
};
const query_answer ANSWERS[] = {
    {"\x1b[6n", "\x1b[1;1R", false, nullptr, DRAWS_SYMBOLS},
    {"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\",
     "\x1b_Gi=31;ENOTSUPPORTED:not a kitty terminal\x1b\\",
     false,
     "\x1b_Gi=31;OK\x1b\\",
     DRAWS_KITTY},
    {"\x1bP$qm\x1b\\", "\x1bP1$r0m\x1b\\", false, nullptr, DRAWS_SYMBOLS},
    {"\x1b[>0q", "\x1bP>|pty_run\x1b\\", false, nullptr, DRAWS_SYMBOLS},
    {"\x1b[16t", "\x1b[6;20;10t", false, nullptr, DRAWS_SYMBOLS},
    {"\x1b[?2;1;0S", "\x1b[?2;0;1000;1000S", false, nullptr, DRAWS_SYMBOLS},
    {"\x1b[c", "\x1b[?62;22c", true, "\x1b[?62;4;22c", DRAWS_SIXELS},
    {"\x1b[0c", "\x1b[?62;22c", true, "\x1b[?62;4;22c", DRAWS_SIXELS},
};
constexpr size_t LONGEST_QUERY = 35;

// What the terminal sends to the program: at once, or held back by the
// latency, in order.
struct outgoing_bytes {
    double due_ms;
    std::string bytes;
};

struct terminal_side {
    int master;
    double latency_ms; // 0..
    std::deque<outgoing_bytes> queue;
};

void send_to_program(terminal_side* t, const std::string& bytes)
{
    if (t->latency_ms <= 0) {
        write_all(t->master, bytes);
        return;
    }
    t->queue.push_back({now_ms() + t->latency_ms, bytes});
}

// Write what is due; returns the milliseconds until the next is, or -1.
int send_due(terminal_side* t)
{
    while (!t->queue.empty() && t->queue.front().due_ms <= now_ms()) {
        write_all(t->master, t->queue.front().bytes);
        t->queue.pop_front();
    }
    if (t->queue.empty()) {
        return -1;
    }
    return int(std::ceil(t->queue.front().due_ms - now_ms()));
}

// Answer the queries in bytes[0..length) that end past its first carried
// bytes (those were answered before), in the order they came.  Returns how
// many.  Only ESC bytes are looked at: the output is mostly pictures.
int answer_queries(terminal_side* t, const char* bytes, size_t length, size_t carried, answer_mode mode)
{
    int answered = 0;
    const char* end = bytes + length;
    for (const char* at = bytes; (at = static_cast<const char*>(memchr(at, '\x1b', size_t(end - at)))) != nullptr;
         ++at) {
        for (const query_answer& q : ANSWERS) {
            size_t query_length = strlen(q.query);
            size_t offset = size_t(at - bytes);
            if (query_length > size_t(end - at) || offset + query_length <= carried ||
                memcmp(at, q.query, query_length) != 0) {
                continue;
            }
            answered++;
            if (mode == ANSWER_ALL || (mode == ANSWER_DA1 && q.device_attributes)) {
                send_to_program(t, q.answer_drawn != nullptr && q.drawn == g_draws ? q.answer_drawn : q.answer);
            }
        }
    }
    return answered;
}

run_result run_once(char** command, int rows, int columns, bool key_on_bell, answer_mode mode, double latency_ms)
{
    run_result result;
    struct winsize size;
    memset(&size, 0, sizeof size);
    size.ws_row = (unsigned short)rows;
    size.ws_col = (unsigned short)columns;
    size.ws_xpixel = (unsigned short)(columns * CELL_WIDTH);
    size.ws_ypixel = (unsigned short)(rows * CELL_HEIGHT);

    FILE* save = nullptr;
    if (g_save_path != nullptr && (save = fopen(g_save_path, "wb")) == nullptr) {
        perror("pty_run: the file to save into");
        exit(2);
    }
    double start = now_ms();
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        perror("pty_run: forkpty");
        exit(2);
    }
    if (child == 0) {
        struct termios modes;
        if (g_raw_output && tcgetattr(STDOUT_FILENO, &modes) == 0) {
            modes.c_oflag &= ~tcflag_t(OPOST);
            tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
        }
        execvp(command[0], command);
        perror("pty_run: exec");
        _exit(127);
    }
    terminal_side terminal = {master, latency_ms, {}};

    // The last few bytes of one read stand before the next, so that a query
    // cut in two is seen; a whole one never fits in them.
    std::vector<char> buffer(LONGEST_QUERY + (1 << 16));
    size_t carried = 0;
    bool key_sent = false;
    for (;;) {
        int next = send_due(&terminal);
        int left = int(start + RUN_TIMEOUT_MS - now_ms());
        if (left <= 0) {
            fprintf(stderr, "pty_run: %s did not end in %d ms\n", command[0], RUN_TIMEOUT_MS);
            kill(child, SIGKILL);
            break;
        }
        struct pollfd p = {master, POLLIN, 0};
        int ready = poll(&p, 1, next >= 0 ? std::min(next, left) : left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            continue; // something to send, or the run's time is up
        }
        ssize_t n = read(master, buffer.data() + carried, buffer.size() - carried);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // EIO: the program has closed the terminal, it has ended
        }
        result.bytes += (unsigned long long)n;
        if (save != nullptr) {
            fwrite(buffer.data() + carried, 1, size_t(n), save);
        }
        size_t length = carried + size_t(n);
        if (answer_queries(&terminal, buffer.data(), length, carried, mode) > 0) {
            result.queries++;
        }
        if (!key_sent && memchr(buffer.data() + carried, '\a', size_t(n)) != nullptr) {
            result.bell_ms = now_ms() - start;
            if (key_on_bell) {
                send_to_program(&terminal, "x");
                key_sent = true;
            }
        }
        size_t keep = std::min(length, LONGEST_QUERY - 1);
        memmove(buffer.data(), buffer.data() + length - keep, keep);
        carried = keep;
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.ms = now_ms() - start;
    close(master);
    result.maxrss_kb = usage.ru_maxrss;
    result.user_ms = to_ms(usage.ru_utime);
    result.system_ms = to_ms(usage.ru_stime);
    if (save != nullptr && fclose(save) != 0) {
        perror("pty_run: the saved output");
        exit(2);
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void usage()
{
    fprintf(stderr,
            "usage: pty_run [--rows R] [--cols C] [--runs N] [--key-on-bell] [--raw-output] [--save FILE] "
            "[--answer all|da1|none] [--draws symbols|sixels|kitty] [--latency MS] -- PROGRAM ARGS...\n");
    exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 50, columns = 160, runs = 1;
    bool key_on_bell = false;
    answer_mode mode = ANSWER_ALL;
    double latency_ms = 0;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--raw-output") {
            g_raw_output = true;
        } else if (arg == "--save" && i + 1 < argc) {
            g_save_path = argv[++i];
        } else if (arg == "--rows" && i + 1 < argc) {
            rows = atoi(argv[++i]);
        } else if (arg == "--cols" && i + 1 < argc) {
            columns = atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (arg == "--key-on-bell") {
            key_on_bell = true;
        } else if (arg == "--answer" && i + 1 < argc) {
            std::string which = argv[++i];
            if (which == "all") {
                mode = ANSWER_ALL;
            } else if (which == "da1") {
                mode = ANSWER_DA1;
            } else if (which == "none") {
                mode = ANSWER_NONE;
            } else {
                usage();
            }
        } else if (arg == "--draws" && i + 1 < argc) {
            std::string which = argv[++i];
            if (which == "symbols") {
                g_draws = DRAWS_SYMBOLS;
            } else if (which == "sixels") {
                g_draws = DRAWS_SIXELS;
            } else if (which == "kitty") {
                g_draws = DRAWS_KITTY;
            } else {
                usage();
            }
        } else if (arg == "--latency" && i + 1 < argc) {
            latency_ms = atof(argv[++i]);
        } else {
            usage();
        }
    }
    if (i >= argc || rows < 1 || columns < 1 || runs < 1 || latency_ms < 0) {
        usage();
    }
    std::vector<double> times, bells, user, system;
    std::vector<long> memory;
    run_result last;
    for (int run = 0; run < runs; ++run) {
        last = run_once(argv + i, rows, columns, key_on_bell, mode, latency_ms);
        times.push_back(last.ms);
        user.push_back(last.user_ms);
        system.push_back(last.system_ms);
        if (last.bell_ms >= 0) {
            bells.push_back(last.bell_ms);
        }
        memory.push_back(last.maxrss_kb);
    }
    printf("runs=%d median_ms=%.2f min_ms=%.2f max_ms=%.2f bell_median_ms=%.2f maxrss_kb=%ld maxrss_max_kb=%ld "
           "bytes=%llu queries=%d user_ms=%.2f system_ms=%.2f exit=%d\n",
           runs,
           median(times),
           *std::min_element(times.begin(), times.end()),
           *std::max_element(times.begin(), times.end()),
           bells.empty() ? -1.0 : median(bells),
           median(memory),
           *std::max_element(memory.begin(), memory.end()),
           last.bytes,
           last.queries,
           median(user),
           median(system),
           last.exit_code);
    return 0;
}
