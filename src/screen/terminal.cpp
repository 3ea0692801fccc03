// The controlling terminal: raw modes, the undo stack and the signal
// handlers that walk it, the output buffer, the size and the queries.
#include "screen/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "screen/clock.h"

namespace {

int g_tty = -1;               // /dev/tty or the writer's descriptor; -1 when nothing is open
struct termios g_saved_modes; // the terminal's modes as found
bool g_modes_changed = false; // g_saved_modes must be put back
bool g_keys_from_tty = false; // standard input is the terminal
bool g_stdout_tty = false;
bool g_stderr_tty = false;
bool g_writer_only = false; // g_tty is a plain file descriptor, not ours
bool g_writer_truecolor = false;
int g_writer_rows = 0; // the writer's size in cells
int g_writer_columns = 0;

// Set by SIGWINCH and SIGCONT, one for each watcher.
volatile sig_atomic_t g_resized[2] = {0, 0};

const int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the resize and continue handlers so that a key wait wakes up to
// redraw, whichever thread took the signal and whenever it came.
int g_wake_pipe[2] = {-1, -1};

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

void wake_key_wait()
{
    if (g_wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
        (void)ignored; // a full pipe already wakes the wait
    }
}

void write_all(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return; // the terminal is gone: nothing more can be shown
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// Undo every change in force, latest first, and put back the saved modes.
// Only write() and tcsetattr(): safe inside a signal handler.
void restore_terminal_now()
{
    if (g_tty < 0)
        return;
    for (int i = g_undo_depth - 1; i >= 0; --i) {
        int in_force = g_undo[i].undo_using;
        write_all(g_tty, g_undo[i].undo[in_force], g_undo[i].undo_length[in_force]);
    }
    if (g_modes_changed)
        tcsetattr(g_tty, TCSANOW, &g_saved_modes);
}

void set_raw_modes()
{
    struct termios raw = g_saved_modes;
    // ICRNL: Enter must arrive as CR (13), as on the PC.  INLCR, IGNCR: no
    // other translation of line ends.  IXON: Ctrl-S and Ctrl-Q are keys, not
    // flow control.  ISTRIP, INPCK, PARMRK: all eight bits of every byte.
    // BRKINT: a break condition is not a signal.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK | PARMRK | BRKINT);
    // ECHO, ECHONL: keys are read without echo.  ICANON: each key as it is
    // typed, no line editing.  IEXTEN: Ctrl-V and Ctrl-O are keys too.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // ISIG: when keys come from the terminal, Ctrl-C is read as a key and
    // handled as the break at a key wait.  When they come from a pipe the
    // terminal keeps its signal keys, so Ctrl-C still interrupts.
    if (g_keys_from_tty)
        raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    // OPOST: output goes out as written.  The presenters write CR LF where
    // they mean a new line, and the messages' "\n" is written as CR LF; the
    // line discipline's look at every byte cost more kernel time than all
    // the rest of the output.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead are kept.
    if (tcsetattr(g_tty, TCSANOW, &raw) == 0)
        g_modes_changed = true;
}

void on_fatal_signal(int sig)
{
    int saved_errno = errno;
    restore_terminal_now();
    signal(sig, SIG_DFL);
    raise(sig); // delivered as the handler returns: the default action ends us
    errno = saved_errno;
}

void on_stop(int sig)
{
    int saved_errno = errno;
    restore_terminal_now();
    signal(sig, SIG_DFL);
    raise(sig); // stops as the handler returns
    errno = saved_errno;
}

void install_handler(int sig, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void on_continue(int /*sig*/)
{
    int saved_errno = errno;
    if (g_tty >= 0) {
        set_raw_modes();
        for (int i = 0; i < g_undo_depth; ++i)
            write_all(g_tty, g_undo[i].redo, g_undo[i].redo_length);
    }
    // Whatever the terminal shows now is redrawn or re-placed.
    g_resized[TERM_WATCH_TEXT] = 1;
    g_resized[TERM_WATCH_GRAPHICS] = 1;
    install_handler(SIGTSTP, on_stop);
    wake_key_wait();
    errno = saved_errno;
}

void on_resize(int /*sig*/)
{
    int saved_errno = errno;
    g_resized[TERM_WATCH_TEXT] = 1;
    g_resized[TERM_WATCH_GRAPHICS] = 1;
    wake_key_wait();
    errno = saved_errno;
}

// Split what the terminal sent while it was asked something into its replies
// (escape sequences and strings) and the keys typed meanwhile.
void split_replies(const std::string& raw, std::string* replies, std::string* typed)
{
    size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '\x1b' || i + 1 >= raw.size()) {
            typed->push_back(raw[i++]);
            continue;
        }
        char kind = raw[i + 1];
        size_t end = i + 2;
        if (kind == '[') {
            while (end < raw.size() && (raw[end] < 0x40 || raw[end] > 0x7E))
                ++end;
            end = end < raw.size() ? end + 1 : end;
        } else if (kind == '_' || kind == 'P' || kind == ']') {
            while (end < raw.size() && raw[end] != '\a' &&
                   !(raw[end] == '\x1b' && end + 1 < raw.size() && raw[end + 1] == '\\'))
                ++end;
            end = end < raw.size() ? end + (raw[end] == '\a' ? 1 : 2) : end;
        } else {
            typed->push_back(raw[i++]);
            continue;
        }
        replies->append(raw, i, end - i);
        i = end;
    }
}

// True when raw holds a complete CSI sequence ending in final.
bool has_csi_reply(const std::string& raw, char final)
{
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\x1b' || i + 1 >= raw.size() || raw[i + 1] != '[')
            continue;
        size_t end = i + 2;
        while (end < raw.size() && raw[end] >= 0x20 && raw[end] <= 0x3F)
            ++end;
        if (end < raw.size() && raw[end] == final)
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
        write_all(g_tty, bytes, count);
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
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (tcgetattr(fd, &g_saved_modes) != 0) {
        close(fd);
        return false;
    }
    g_tty = fd;
    g_keys_from_tty = isatty(STDIN_FILENO) != 0;
    g_stdout_tty = is_controlling_terminal(STDOUT_FILENO);
    g_stderr_tty = is_controlling_terminal(STDERR_FILENO);
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    for (int sig : FATAL_SIGNALS)
        install_handler(sig, on_fatal_signal);
    install_handler(SIGTSTP, on_stop);
    install_handler(SIGCONT, on_continue);
    install_handler(SIGWINCH, on_resize);
    set_raw_modes();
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
    flush_terminal();
    if (g_writer_only) {
        g_undo_depth = 0;
        g_writer_only = false;
        g_tty = -1;
        return;
    }
    restore_terminal_now();
    g_undo_depth = 0;
    for (int sig : FATAL_SIGNALS)
        signal(sig, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    signal(SIGWINCH, SIG_DFL);
    g_modes_changed = false;
    close(g_tty);
    g_tty = -1;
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
    if (g_tty >= 0 && g_output.length > 0)
        write_all(g_tty, g_output.bytes, g_output.length);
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

void block_terminal_signals(sigset_t* saved)
{
    sigset_t block;
    sigemptyset(&block);
    for (int sig : FATAL_SIGNALS)
        sigaddset(&block, sig);
    sigaddset(&block, SIGTSTP);
    sigaddset(&block, SIGCONT);
    sigaddset(&block, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &block, saved);
}

void unblock_terminal_signals(const sigset_t* saved)
{
    pthread_sigmask(SIG_SETMASK, saved, nullptr);
}

std::string query_terminal(const std::string& query, char final, int timeout_ms, std::string* typed)
{
    if (g_tty < 0 || g_writer_only)
        return std::string();
    write_terminal(query);
    flush_terminal();
    std::string raw;
    long deadline = now_ms() + timeout_ms;
    while (!has_csi_reply(raw, final)) {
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
    std::string replies;
    split_replies(raw, &replies, typed);
    return replies;
}
