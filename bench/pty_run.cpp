// pty_run: run a program on a pseudo-terminal of a given size, as a terminal
// would, and time it from the fork to its exit; for bench/whole_runs.sh.
//
//   pty_run [--rows R] [--cols C] [--runs N] [--key-on-bell] [--raw-output]
//           [--save FILE] -- PROGRAM ARGS...
//
// The terminal reads everything the program writes, at once, and answers what
// a terminal is asked at start: the cursor position report (CSI 6 n) with
// row 1, column 1, the primary device attributes (CSI c) as a VT220-class
// terminal without graphics, and the cell size in pixels (CSI 16 t) as
// 10x20.  The pty's size says cells of 10x20 pixels too.  With --key-on-bell
// one key ("x") is typed as soon as the output holds the bell byte: zorek
// rings it once the picture is fully written, before it waits for the key.
// With --raw-output the pty's output processing (OPOST) is off before the
// program starts, as a full-screen program sets it; --save FILE keeps what
// the last run wrote.
//
// Each run is one child.  The line printed at the end:
//   runs=N median_ms=.. min_ms=.. max_ms=.. bell_median_ms=.. maxrss_kb=..
//   maxrss_max_kb=.. bytes=.. user_ms=.. system_ms=.. exit=..
// maxrss_kb is the median over the runs of the child's peak resident set
// (wait4), maxrss_max_kb the largest; bytes is the output of the last run;
// user_ms and system_ms the medians of the child's CPU time in user space
// and in the kernel; exit the last run's exit code (128 + n when killed by
// signal n).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

bool g_raw_output = false;         // --raw-output: OPOST off before the program starts
const char* g_save_path = nullptr; // --save: the file that gets the output

struct run_result {
    double ms = 0;       // fork to exit
    double bell_ms = -1; // fork to the first bell byte; -1 when none
    long maxrss_kb = 0;
    unsigned long long bytes = 0;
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

void write_all(int fd, const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        left -= size_t(n);
    }
}

// The queries a terminal answers, and the answers.
struct query_answer {
    const char* query;
    const char* answer;
};
const query_answer ANSWERS[] = {
    {"\x1b[6n", "\x1b[1;1R"},
    {"\x1b[c", "\x1b[?62;22c"},
    {"\x1b[0c", "\x1b[?62;22c"},
    {"\x1b[16t", "\x1b[6;20;10t"},
};
constexpr size_t LONGEST_QUERY = 5;

run_result run_once(char** command, int rows, int columns, bool key_on_bell)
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

    // The last few bytes of one read stand before the next, so that a query
    // cut in two is seen; a whole one never fits in them.
    std::vector<char> buffer(LONGEST_QUERY + (1 << 16));
    size_t carried = 0;
    bool key_sent = false;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        int ready = poll(&p, 1, RUN_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            fprintf(stderr, "pty_run: %s did not end in %d ms\n", command[0], RUN_TIMEOUT_MS);
            kill(child, SIGKILL);
            break;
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
        std::string seen(buffer.data(), length);
        for (const query_answer& q : ANSWERS) {
            size_t query_length = strlen(q.query);
            for (size_t at = seen.find(q.query); at != std::string::npos; at = seen.find(q.query, at + 1)) {
                // One that lies wholly in the carried bytes was answered before.
                if (at + query_length > carried) {
                    write_all(master, q.answer);
                }
            }
        }
        if (!key_sent && memchr(buffer.data() + carried, '\a', size_t(n)) != nullptr) {
            result.bell_ms = now_ms() - start;
            if (key_on_bell) {
                write_all(master, "x");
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
            "usage: pty_run [--rows R] [--cols C] [--runs N] [--key-on-bell] [--raw-output] [--save FILE] -- "
            "PROGRAM ARGS...\n");
    exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 50, columns = 160, runs = 1;
    bool key_on_bell = false;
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
        } else {
            usage();
        }
    }
    if (i >= argc || rows < 1 || columns < 1 || runs < 1) {
        usage();
    }
    std::vector<double> times, bells, user, system;
    std::vector<long> memory;
    run_result last;
    for (int run = 0; run < runs; ++run) {
        last = run_once(argv + i, rows, columns, key_on_bell);
        times.push_back(last.ms);
        user.push_back(last.user_ms);
        system.push_back(last.system_ms);
        if (last.bell_ms >= 0) {
            bells.push_back(last.bell_ms);
        }
        memory.push_back(last.maxrss_kb);
    }
    printf("runs=%d median_ms=%.2f min_ms=%.2f max_ms=%.2f bell_median_ms=%.2f maxrss_kb=%ld maxrss_max_kb=%ld "
           "bytes=%llu user_ms=%.2f system_ms=%.2f exit=%d\n",
           runs,
           median(times),
           *std::min_element(times.begin(), times.end()),
           *std::max_element(times.begin(), times.end()),
           bells.empty() ? -1.0 : median(bells),
           median(memory),
           *std::max_element(memory.begin(), memory.end()),
           last.bytes,
           median(user),
           median(system),
           last.exit_code);
    return 0;
}
