// A terminal for end-to-end tests: runs a program on a pseudo-terminal whose
// other side is a libvterm emulator, so a test can read what the program put
// on the screen cell by cell, press keys, and see how the program ended.
//
// Everything runs on the test's thread.  Output of the program is read and
// fed to the emulator only while the test waits (pump_terminal and every
// wait_* call); the emulator's replies to the program's queries (cursor
// position report, device attributes) go back at once, from inside that pump,
// or as late as run_options::reply_delay_ms says, as over a slow link.
// Every wait has a timeout, so no test can hang on a program that stalls.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <vterm.h>

// Where the program's standard input comes from.
constexpr int STDIN_TERMINAL = 0; // the pty slave, as in an interactive shell
constexpr int STDIN_PIPE = 1;     // a pipe; the test writes keys and may close it
constexpr int STDIN_FILE = 2;     // a file named in run_options::stdin_file

constexpr int WAIT_DEFAULT_MS = 10000; // longest a single wait may take

// How the program under test is started.
struct run_options {
    std::string program;                 // empty: the ZOREK binary under test
    std::vector<std::string> args;       // argv[1..]
    std::string term = "xterm-256color"; // TERM; empty leaves TERM unset
    bool truecolor = false;              // sets COLORTERM=truecolor
    int rows = 25;                       // 1..500, also the emulator's size
    int columns = 80;                    // 1..500
    int pty_rows = 0;                    // 1..65535: the size the pty reports instead of rows and
    int pty_columns = 0;                 // columns, as a terminal that lies does; 0: the same
    int pixel_width = 0;                 // 0..65535: the pty's size in pixels; 0: not told
    int pixel_height = 0;                // 0..65535
    int stdin_from = STDIN_TERMINAL;     // STDIN_*
    std::string stdin_file;              // for STDIN_FILE
    std::string stdout_file;             // empty: standard output is the terminal
    std::string stderr_file;             // empty: standard error is the terminal
    std::string cwd;                     // empty: the test's working directory
    bool no_terminal = false;            // new session, no controlling terminal, no pty
    std::string seed_text;               // fed to the emulator before start (a shell's prompt)
    bool answer_queries = true;          // false: the emulator's replies are dropped
    bool answer_status_strings = true;   // false: its DECRQSS replies (DCS 1 $ r ... ST) are dropped,
                                         // as from a terminal that knows no DECRQSS
    std::vector<std::pair<std::string, std::string>> extra_replies; // query, reply: answered too, in
                                                                    // order with libvterm's replies
    std::vector<std::string> environment;                           // more "NAME=value" for the program
    std::string device_attributes;   // non-empty: the emulator's DA1 reply is this instead
                                     // (CSI ? 62 ; 4 c: a terminal that draws sixels)
    int reply_delay_ms = 0;          // 0..: the emulator's replies (and press_key's keys) go back this late
    int reply_gap_ms = 0;            // 0..: and in pieces this far apart, as over a slow link; 0: whole
    bool reply_split_at_esc = false; // pieces end after each ESC (a reply split there); false: a byte each
    int first_output_wait_ms = 500;  // 0..: start_program waits this long for the first output
    std::string keys_ahead;          // typed before the program starts: in the pipe, or the pty's input
};

// How the program ended.
struct exit_result {
    bool finished = false; // false: still running at the timeout (then killed)
    bool exited = false;   // WIFEXITED
    int code = -1;         // WEXITSTATUS, 0..255
    bool signaled = false; // WIFSIGNALED
    int signal = 0;        // WTERMSIG
};

// A colour as the emulator holds it for one cell.
constexpr int COLOR_KIND_DEFAULT = 0; // the terminal's default colour
constexpr int COLOR_KIND_INDEXED = 1; // value: palette index 0..255
constexpr int COLOR_KIND_RGB = 2;     // value: 0xRRGGBB

struct cell_color {
    int kind = COLOR_KIND_DEFAULT; // COLOR_KIND_*
    unsigned value = 0;
    unsigned shown = 0; // 0xRRGGBB as the emulator's palette shows it
};

// One screen cell.
struct cell_info {
    std::u32string glyph; // empty for a cell never written
    cell_color fg;
    cell_color bg;
    bool blink = false;
    bool reverse = false;
    bool bold = false;
};

struct pty_terminal {
    pid_t pid = -1;
    int master = -1;    // our side of the pty; -1 with no_terminal
    int slave = -1;     // kept open so the modes can be read after exit
    int keys_pipe = -1; // write end of the STDIN_PIPE pipe
    bool keys_to_pipe = false;
    bool answer_queries = true;
    bool answer_status_strings = true;
    std::vector<std::pair<std::string, std::string>> extra_replies; // run_options::extra_replies
    std::string device_attributes;                                  // run_options::device_attributes
    int reply_delay_ms = 0;                                         // 0..: how late the emulator's replies go back
    int reply_gap_ms = 0;            // 0..: how far apart their pieces go; 0: all at once
    bool reply_split_at_esc = false; // the pieces end after each ESC
    std::string delayed_replies;     // replies not yet sent back
    long long delayed_due_ms = 0;    // when they go, on the monotonic clock
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    bool altscreen = false;              // VTERM_PROP_ALTSCREEN as last set
    bool cursor_visible = true;          // VTERM_PROP_CURSORVISIBLE as last set
    int bells = 0;                       // BEL characters received
    std::string output;                  // every byte the program wrote to the pty
    std::vector<std::string> scrollback; // rows scrolled off the top, oldest first
    struct termios start_modes;          // the pty's modes before the program ran
    bool reaped = false;
    int wait_status = 0;
};

// Start the binary with the options.  Returns false (with a message on
// stderr) when the pty or the process could not be made.
bool start_program(pty_terminal* t, const run_options& options);

// Kill the program if it still runs, reap it and release everything.
void close_terminal(pty_terminal* t);

// Read the program's output into the emulator for about ms milliseconds.
void pump_terminal(pty_terminal* t, int ms);

// Pump until done() is true; false if it is still false after timeout_ms.
bool wait_until(pty_terminal* t, const std::function<bool()>& done, int timeout_ms = WAIT_DEFAULT_MS);

// Pump until the screen shows the UTF-8 text within one row.
bool wait_for_text(pty_terminal* t, const std::string& text, int timeout_ms = WAIT_DEFAULT_MS);

// Pump until the program's output holds the bytes, wherever they went on the
// screen (even if they were since covered by the alternate screen).
bool wait_for_output(pty_terminal* t, const std::string& bytes, int timeout_ms = WAIT_DEFAULT_MS);

// Pump until the program ends; at the timeout it is killed and the result
// says finished = false.  Output written before the end is fed in as well.
exit_result wait_for_exit(pty_terminal* t, int timeout_ms = WAIT_DEFAULT_MS);

// True while the program has not ended (pumps nothing).
bool is_running(pty_terminal* t);

// Write bytes to the program's key input: the pipe with STDIN_PIPE, else the
// pty master, as a terminal does for typed keys.
void send_keys(pty_terminal* t, const std::string& bytes);

// Write bytes to the pty master, whatever standard input is.
void send_to_terminal(pty_terminal* t, const std::string& bytes);

// True while replies of the emulator wait to go back (reply_delay_ms).
bool has_delayed_replies(pty_terminal* t);

// Write bytes to the pty master after the replies still waiting to go back,
// as a terminal on a slow link sends what is typed after what it answered.
void send_keys_after_replies(pty_terminal* t, const std::string& bytes);

// Press a key as the emulator encodes it (xterm sequences) on the master;
// needs answer_queries, since the key goes out the way replies do.
void press_key(pty_terminal* t, VTermKey key, VTermModifier mod = VTERM_MOD_NONE);

// Close the STDIN_PIPE pipe: the end of the program's key input.
void close_keys(pty_terminal* t);

// One cell, rows and columns from 0.
cell_info read_cell(pty_terminal* t, int row, int column);

// One row as UTF-8, unwritten cells as blanks, trailing blanks removed.
std::string read_row(pty_terminal* t, int row);

// The whole screen, rows joined by "\n"; for failure messages and searches.
std::string read_screen(pty_terminal* t);

// The emulator's cursor, rows and columns from 0.
VTermPos read_cursor(pty_terminal* t);

// The pty's current modes; false with no pty.
bool read_pty_modes(pty_terminal* t, struct termios* modes);

// ---- fixtures ----------------------------------------------------------------

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// Encode a char32_t string as UTF-8.
std::string to_utf8(const std::u32string& text);

// "#RRGGBB", "idx N" or "default", for messages.
std::string describe_color(const cell_color& color);
