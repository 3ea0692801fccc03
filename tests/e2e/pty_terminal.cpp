// The pty and libvterm harness of the end-to-end tests.
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Milliseconds on a clock that never jumps.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Write all bytes to fd, retrying short writes; false on an error.
bool write_all(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The emulator's replies (cursor position report, device attributes, keys
// pressed through press_key) go to the program as terminal input.
void on_vterm_output(const char* bytes, size_t count, void* user)
{
    pty_terminal* t = static_cast<pty_terminal*>(user);
    if (t->master < 0 || !t->answer_queries)
        return;
    // libvterm makes each reply in one piece.
    if (!t->answer_status_strings && count >= 5 && std::memcmp(bytes, "\x1bP", 2) == 0 &&
        std::memchr(bytes, '$', count) != nullptr)
        return;
    if (!t->device_attributes.empty() && count >= 4 && std::memcmp(bytes, "\x1b[?", 3) == 0 &&
        bytes[count - 1] == 'c') {
        bytes = t->device_attributes.data();
        count = t->device_attributes.size();
    }
    if (t->reply_delay_ms <= 0 && t->reply_gap_ms <= 0) {
        write_all(t->master, bytes, count);
        return;
    }
    // Replies made while earlier ones wait go with them, in order.
    if (t->delayed_replies.empty())
        t->delayed_due_ms = now_ms() + t->reply_delay_ms;
    t->delayed_replies.append(bytes, count);
}

// Send the delayed replies back once they are due: all of them, or their
// next piece, the rest reply_gap_ms later.
void send_due_replies(pty_terminal* t)
{
    if (t->delayed_replies.empty() || now_ms() < t->delayed_due_ms)
        return;
    size_t piece = t->delayed_replies.size();
    if (t->reply_gap_ms > 0) {
        piece = 1;
        if (t->reply_split_at_esc) {
            size_t esc = t->delayed_replies.find('\x1b');
            piece = esc == std::string::npos ? t->delayed_replies.size() : esc + 1;
        }
    }
    write_all(t->master, t->delayed_replies.data(), piece);
    t->delayed_replies.erase(0, piece);
    t->delayed_due_ms = now_ms() + t->reply_gap_ms;
}

int on_settermprop(VTermProp prop, VTermValue* value, void* user)
{
    pty_terminal* t = static_cast<pty_terminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN)
        t->altscreen = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE)
        t->cursor_visible = value->boolean;
    return 1;
}

int on_bell(void* user)
{
    static_cast<pty_terminal*>(user)->bells++;
    return 1;
}

// Append one cell's characters to a UTF-8 string; an empty cell is a blank.
void append_cell_text(std::string* text, const VTermScreenCell& cell)
{
    if (cell.chars[0] == 0) {
        text->push_back(' ');
        return;
    }
    std::u32string chars;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; i++)
        chars.push_back(cell.chars[i]);
    *text += to_utf8(chars);
}

std::string trim_right(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

int on_sb_pushline(int columns, const VTermScreenCell* cells, void* user)
{
    pty_terminal* t = static_cast<pty_terminal*>(user);
    std::string row;
    for (int c = 0; c < columns; c++)
        append_cell_text(&row, cells[c]);
    t->scrollback.push_back(trim_right(row));
    return 1;
}

const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr,        // damage
    nullptr,        // moverect
    nullptr,        // movecursor
    on_settermprop, // settermprop
    on_bell,        // bell
    nullptr,        // resize
    on_sb_pushline, // sb_pushline
    nullptr,        // sb_popline
};

cell_color convert_color(const VTermState* state, VTermColor color, bool foreground)
{
    cell_color out;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
        out.kind = COLOR_KIND_DEFAULT;
    } else if (VTERM_COLOR_IS_INDEXED(&color)) {
        out.kind = COLOR_KIND_INDEXED;
        out.value = color.indexed.idx;
    } else {
        out.kind = COLOR_KIND_RGB;
        out.value = (unsigned(color.rgb.red) << 16) | (unsigned(color.rgb.green) << 8) | unsigned(color.rgb.blue);
    }
    vterm_state_convert_color_to_rgb(state, &color);
    out.shown = (unsigned(color.rgb.red) << 16) | (unsigned(color.rgb.green) << 8) | unsigned(color.rgb.blue);
    return out;
}

// The child's environment: only what the test chooses, so that the terminal
// detection of the program does not depend on where the tests run.
std::vector<std::string> make_environment(const run_options& options)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8"};
    if (!options.term.empty())
        env.push_back("TERM=" + options.term);
    if (options.truecolor)
        env.push_back("COLORTERM=truecolor");
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    return env;
}

// In the child: signals back to their defaults (a test runner may ignore
// SIGINT or SIGPIPE, and the program must die by SIGINT at the break), and
// no core file from a program killed by SIGQUIT.
void reset_signals()
{
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int SIGNALS[] = {
        SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH, SIGCONT};
    for (int s : SIGNALS)
        signal(s, SIG_DFL);
}

// In the child: open path onto fd; exits the child on failure.
void open_onto(const char* path, int flags, int fd)
{
    int f = open(path, flags, 0644);
    if (f < 0) {
        dprintf(2, "e2e: cannot open %s: %s\n", path, strerror(errno));
        _exit(126);
    }
    if (f != fd) {
        dup2(f, fd);
        close(f);
    }
}

// In the child: everything after fork.  Never returns.
[[noreturn]] void run_child(const run_options& options, int slave, int pipe_read)
{
    reset_signals();
    setsid();
    if (!options.no_terminal) {
        // The slave becomes the controlling terminal, so /dev/tty is the pty.
        ioctl(slave, TIOCSCTTY, 0);
    }
    if (options.stdin_from == STDIN_PIPE) {
        dup2(pipe_read, 0);
    } else if (options.stdin_from == STDIN_FILE) {
        open_onto(options.stdin_file.c_str(), O_RDONLY, 0);
    } else if (slave >= 0) {
        dup2(slave, 0);
    } else {
        open_onto("/dev/null", O_RDONLY, 0);
    }
    if (!options.stdout_file.empty()) {
        open_onto(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
    } else if (slave >= 0) {
        dup2(slave, 1);
    } else {
        open_onto("/dev/null", O_WRONLY, 1);
    }
    if (!options.stderr_file.empty()) {
        open_onto(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    } else if (slave >= 0) {
        dup2(slave, 2);
    } else {
        open_onto("/dev/null", O_WRONLY, 2);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
        dprintf(2, "e2e: cannot enter %s: %s\n", options.cwd.c_str(), strerror(errno));
        _exit(126);
    }
    // The master, the pipe's write end and whatever the test runner holds.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);

    std::vector<std::string> args = {options.program.empty() ? ZOREK_BINARY : options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = make_environment(options);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    dprintf(2, "e2e: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

// Feed the program's bytes to the emulator; each query of extra_replies
// among them is answered right after the emulator has read it, so that the
// replies go back in the order of the queries.
void feed_emulator(pty_terminal* t, const char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        size_t next = count; // the end of the first query, or of the bytes
        const std::string* reply = nullptr;
        for (const auto& extra : t->extra_replies) {
            const char* found =
                static_cast<const char*>(memmem(bytes + done, count - done, extra.first.data(), extra.first.size()));
            if (found == nullptr)
                continue;
            size_t end = static_cast<size_t>(found - bytes) + extra.first.size();
            if (reply == nullptr || end < next) {
                next = end;
                reply = &extra.second;
            }
        }
        vterm_input_write(t->vt, bytes + done, next - done);
        if (reply != nullptr)
            on_vterm_output(reply->data(), reply->size(), t);
        done = next;
    }
}

// Read whatever the master has within timeout_ms into the emulator.
// Returns true if any byte was read.
bool read_master(pty_terminal* t, int timeout_ms)
{
    if (t->master < 0) {
        if (timeout_ms > 0)
            poll(nullptr, 0, timeout_ms);
        return false;
    }
    send_due_replies(t);
    if (!t->delayed_replies.empty())
        timeout_ms = static_cast<int>(std::max(0LL, std::min<long long>(timeout_ms, t->delayed_due_ms - now_ms())));
    struct pollfd p = {t->master, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    send_due_replies(t);
    if (ready <= 0 || !(p.revents & POLLIN))
        return false;
    char buffer[65536];
    ssize_t n = read(t->master, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    t->output.append(buffer, static_cast<size_t>(n));
    feed_emulator(t, buffer, static_cast<size_t>(n));
    return true;
}

// Reap the child if it has ended; true once it has.
bool try_reap(pty_terminal* t)
{
    if (t->reaped)
        return true;
    if (t->pid < 0)
        return true;
    int status = 0;
    pid_t r = waitpid(t->pid, &status, WNOHANG);
    if (r == t->pid) {
        t->reaped = true;
        t->wait_status = status;
    }
    return t->reaped;
}

// Feed in what is left on the master after the child ended.
void drain_master(pty_terminal* t)
{
    while (read_master(t, 50)) {
    }
}

// Kill the child if it still runs and reap it.
void kill_program(pty_terminal* t)
{
    if (t->pid > 0 && !try_reap(t)) {
        kill(t->pid, SIGKILL);
        waitpid(t->pid, &t->wait_status, 0);
        t->reaped = true;
    }
}

} // namespace

bool start_program(pty_terminal* t, const run_options& options)
{
    t->answer_queries = options.answer_queries;
    t->answer_status_strings = options.answer_status_strings;
    t->extra_replies = options.extra_replies;
    t->device_attributes = options.device_attributes;
    t->reply_delay_ms = options.reply_delay_ms;
    t->reply_gap_ms = options.reply_gap_ms;
    t->reply_split_at_esc = options.reply_split_at_esc;
    t->delayed_replies.clear();
    t->vt = vterm_new(options.rows, options.columns);
    vterm_set_utf8(t->vt, 1);
    vterm_output_set_callback(t->vt, on_vterm_output, t);
    t->screen = vterm_obtain_screen(t->vt);
    t->state = vterm_obtain_state(t->vt);
    vterm_screen_set_callbacks(t->screen, &SCREEN_CALLBACKS, t);
    // Without this before the reset, libvterm does not track the alternate screen.
    vterm_screen_enable_altscreen(t->screen, 1);
    vterm_screen_reset(t->screen, 1);
    if (!options.seed_text.empty())
        vterm_input_write(t->vt, options.seed_text.data(), options.seed_text.size());

    if (!options.no_terminal) {
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(options.pty_rows > 0 ? options.pty_rows : options.rows);
        size.ws_col = static_cast<unsigned short>(options.pty_columns > 0 ? options.pty_columns : options.columns);
        size.ws_xpixel = static_cast<unsigned short>(options.pixel_width);
        size.ws_ypixel = static_cast<unsigned short>(options.pixel_height);
        if (openpty(&t->master, &t->slave, nullptr, nullptr, &size) != 0) {
            fprintf(stderr, "e2e: openpty: %s\n", strerror(errno));
            return false;
        }
        ioctl(t->master, TIOCSWINSZ, &size);
        tcgetattr(t->slave, &t->start_modes);
    }
    int pipe_fds[2] = {-1, -1};
    if (options.stdin_from == STDIN_PIPE) {
        if (pipe(pipe_fds) != 0) {
            fprintf(stderr, "e2e: pipe: %s\n", strerror(errno));
            return false;
        }
        t->keys_pipe = pipe_fds[1];
        t->keys_to_pipe = true;
    }
    // A key written to a pipe whose reader has ended must fail, not kill the tests.
    signal(SIGPIPE, SIG_IGN);
    // Keys typed ahead wait in the pipe, or in the pty's input, which a
    // terminal keeps for the program until it reads them.
    if (!options.keys_ahead.empty())
        write_all(t->keys_to_pipe ? t->keys_pipe : t->master, options.keys_ahead.data(), options.keys_ahead.size());
    fflush(nullptr);
    t->pid = fork();
    if (t->pid < 0) {
        fprintf(stderr, "e2e: fork: %s\n", strerror(errno));
        return false;
    }
    if (t->pid == 0)
        run_child(options, t->slave, pipe_fds[0]);
    if (pipe_fds[0] >= 0)
        close(pipe_fds[0]);
    // The program asks for the cursor position first thing and gives up
    // after a short while: answer it before the test does anything else.
    if (t->master >= 0) {
        long long end = now_ms() + options.first_output_wait_ms;
        while (t->output.empty() && now_ms() < end && !try_reap(t))
            read_master(t, 20);
    }
    return true;
}

void close_terminal(pty_terminal* t)
{
    kill_program(t);
    if (t->keys_pipe >= 0)
        close(t->keys_pipe);
    if (t->master >= 0)
        close(t->master);
    if (t->slave >= 0)
        close(t->slave);
    t->keys_pipe = t->master = t->slave = -1;
    if (t->vt)
        vterm_free(t->vt);
    t->vt = nullptr;
    t->screen = nullptr;
    t->state = nullptr;
}

bool has_delayed_replies(pty_terminal* t)
{
    return !t->delayed_replies.empty();
}

void send_keys_after_replies(pty_terminal* t, const std::string& bytes)
{
    if (t->delayed_replies.empty())
        send_to_terminal(t, bytes);
    else
        t->delayed_replies += bytes;
}

void pump_terminal(pty_terminal* t, int ms)
{
    long long end = now_ms() + ms;
    for (;;) {
        long long left = end - now_ms();
        if (left <= 0)
            break;
        read_master(t, static_cast<int>(left));
    }
}

bool wait_until(pty_terminal* t, const std::function<bool()>& done, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    for (;;) {
        if (done())
            return true;
        if (now_ms() >= end)
            return false;
        // Once the program has ended nothing new can come but what is queued.
        if (try_reap(t)) {
            drain_master(t);
            return done();
        }
        read_master(t, 20);
    }
}

bool wait_for_text(pty_terminal* t, const std::string& text, int timeout_ms)
{
    return wait_until(
        t, [&] { return read_screen(t).find(text) != std::string::npos; }, timeout_ms);
}

bool wait_for_output(pty_terminal* t, const std::string& bytes, int timeout_ms)
{
    return wait_until(
        t, [&] { return t->output.find(bytes) != std::string::npos; }, timeout_ms);
}

exit_result wait_for_exit(pty_terminal* t, int timeout_ms)
{
    exit_result result;
    long long end = now_ms() + timeout_ms;
    while (!try_reap(t) && now_ms() < end)
        read_master(t, 20);
    if (!t->reaped) {
        kill_program(t); // the test sees finished = false
        return result;
    }
    drain_master(t);
    result.finished = true;
    if (WIFEXITED(t->wait_status)) {
        result.exited = true;
        result.code = WEXITSTATUS(t->wait_status);
    }
    if (WIFSIGNALED(t->wait_status)) {
        result.signaled = true;
        result.signal = WTERMSIG(t->wait_status);
    }
    return result;
}

bool is_running(pty_terminal* t)
{
    return !try_reap(t);
}

void send_keys(pty_terminal* t, const std::string& bytes)
{
    if (t->keys_to_pipe) {
        if (t->keys_pipe >= 0)
            write_all(t->keys_pipe, bytes.data(), bytes.size());
    } else {
        send_to_terminal(t, bytes);
    }
}

void send_to_terminal(pty_terminal* t, const std::string& bytes)
{
    if (t->master >= 0)
        write_all(t->master, bytes.data(), bytes.size());
}

void press_key(pty_terminal* t, VTermKey key, VTermModifier mod)
{
    vterm_keyboard_key(t->vt, key, mod);
}

void close_keys(pty_terminal* t)
{
    if (t->keys_pipe >= 0)
        close(t->keys_pipe);
    t->keys_pipe = -1;
}

cell_info read_cell(pty_terminal* t, int row, int column)
{
    cell_info info;
    VTermScreenCell cell;
    VTermPos pos = {row, column};
    if (!t->screen || !vterm_screen_get_cell(t->screen, pos, &cell))
        return info;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; i++)
        info.glyph.push_back(cell.chars[i]);
    info.fg = convert_color(t->state, cell.fg, true);
    info.bg = convert_color(t->state, cell.bg, false);
    info.blink = cell.attrs.blink;
    info.reverse = cell.attrs.reverse;
    info.bold = cell.attrs.bold;
    return info;
}

std::string read_row(pty_terminal* t, int row)
{
    if (!t->vt)
        return "";
    int rows = 0, columns = 0;
    vterm_get_size(t->vt, &rows, &columns);
    std::string text;
    for (int c = 0; c < columns; c++) {
        VTermScreenCell cell;
        VTermPos pos = {row, c};
        if (!vterm_screen_get_cell(t->screen, pos, &cell))
            break;
        append_cell_text(&text, cell);
    }
    return trim_right(text);
}

std::string read_screen(pty_terminal* t)
{
    if (!t->vt)
        return "";
    int rows = 0, columns = 0;
    vterm_get_size(t->vt, &rows, &columns);
    std::string text;
    for (int r = 0; r < rows; r++) {
        if (r > 0)
            text += "\n";
        text += read_row(t, r);
    }
    return text;
}

VTermPos read_cursor(pty_terminal* t)
{
    VTermPos pos = {-1, -1};
    if (t->state)
        vterm_state_get_cursorpos(t->state, &pos);
    return pos;
}

bool read_pty_modes(pty_terminal* t, struct termios* modes)
{
    return t->slave >= 0 && tcgetattr(t->slave, modes) == 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string to_utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string describe_color(const cell_color& color)
{
    char text[32];
    if (color.kind == COLOR_KIND_RGB)
        snprintf(text, sizeof text, "#%06X", color.value);
    else if (color.kind == COLOR_KIND_INDEXED)
        snprintf(text, sizeof text, "idx %u", color.value);
    else
        snprintf(text, sizeof text, "default");
    return text;
}
