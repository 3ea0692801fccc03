// The screen and keyboard services: each operation changes the one adapter
// model, then has the presenter of the mode in force show the change; a key
// wait asks the keyboard and acts on the break and the redraws it reports.
#include "screen/screen.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "screen/input/keyboard.h"
#include "screen/model/adapter_model.h"
#include "screen/model/graphics_model.h"
#include "screen/model/text_model.h"
#include "screen/present/graphics_presenter.h"
#include "screen/present/text_presenter.h"
#include "screen/terminal/output.h"
#include "screen/terminal/signals.h"
#include "screen/terminal/terminal.h"
#include "screen/terminal/terminal_abilities.h"

extern char** environ;

namespace {

// What the services remember.
struct screen_services {
    adapter_model adapter;       // the one model of the adapter
    graphics_abilities graphics; // how the terminal draws, learnt at start
    bool no_graphics;            // a terminal was asked for and not found: no graphics mode
                                 // can be set, nothing could show it
    void (*on_break)();          // the caller's break, given at start; nullptr: the program ends
};

// The break as the program takes it: the terminal restored, then ended by
// SIGINT.
[[noreturn]] void end_program_by_break()
{
    stop_screen();
    std::fflush(stdout);
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    _exit(128 + SIGINT);
}

// All zero at first, so that the model takes no room in the program's file.
screen_services g_screen = {};

// The break, as the start was given: the caller's procedure does not return;
// if it did, the program ends all the same.
[[noreturn]] void break_program()
{
    if (g_screen.on_break != nullptr)
        g_screen.on_break();
    end_program_by_break();
}

// Hand keys typed while the terminal was asked something to the keyboard; a
// Ctrl-C among them is the break.
void take_typed_keys(const std::string& typed)
{
    if (add_typed_keys(typed.data(), typed.size()) == KEY_BREAK)
        break_program();
}

// The text mode's size: the terminal's cells when it shows the text and
// says, each 1..32767, else the fallback.
void read_text_size(int16_t* rows, int16_t* columns)
{
    int r = 0, c = 0, pixel_width = 0, pixel_height = 0;
    if (is_text_shown())
        read_terminal_size(&r, &c, &pixel_width, &pixel_height);
    *rows = r > 0 && r <= 0x7FFF ? static_cast<int16_t>(r) : TEXT_FALLBACK_ROWS;
    *columns = c > 0 && c <= 0x7FFF ? static_cast<int16_t>(c) : TEXT_FALLBACK_COLUMNS;
}

// The terminal's size changed: the text mode follows it.
void resize_to_terminal()
{
    int16_t rows, columns;
    read_text_size(&rows, &columns);
    // After a stop and continue the terminal's colours were reset too.
    forget_text_terminal();
    resize_text_mode(&g_screen.adapter, rows, columns);
}

// Before a text operation: follow a change of the terminal's size.
inline void follow_terminal_size()
{
    if (is_text_shown() && take_terminal_resize(TERM_WATCH_TEXT))
        resize_to_terminal();
}

// The colours that span sets before its text.
inline void take_span_colors(const text_span& span)
{
    if (span.text_color != TEXT_SPAN_KEEP)
        change_text_color(&g_screen.adapter, span.text_color);
    if (span.bk_color != TEXT_SPAN_KEEP)
        change_bk_color(&g_screen.adapter, span.bk_color);
}

// Draw the text of each span in turn in its colours, in the text mode,
// into the model's cells and onto what follow shows them on.
template <typename Follow>
void draw_text_spans(const text_span* spans, size_t count, Follow& follow)
{
    for (size_t i = 0; i < count; ++i) {
        take_span_colors(spans[i]);
        draw_text(&g_screen.adapter, reinterpret_cast<const uint8_t*>(spans[i].text), spans[i].count, follow);
    }
}

// Show the graphics mode just entered, as the terminal said at start that it
// draws: nothing is asked now.
void show_graphics_mode()
{
    open_graphics_screen();
    begin_graphics_mode(g_screen.graphics);
}

// Draw the graphics mode now where it changed, or all of it after a resize.
void show_graphics_now()
{
    if (show_graphics(g_screen.adapter))
        mark_graphics_shown(&g_screen.adapter);
}

// The text mode at the start on the terminal, if one was opened (shown):
// its size, and the text where its cursor stands.  The terminal is asked
// everything once, now; without an answer the text starts at the start of
// the bottom row.
void start_text_on_terminal(bool shown)
{
    int16_t rows, columns;
    read_text_size(&rows, &columns);
    reset_text_mode(&g_screen.adapter, rows, columns);
    int row = rows, column = 1;
    if (shown) {
        std::string received;
        terminal_answers answers = ask_terminal(environ, rows, columns, &received);
        g_screen.graphics = answers.graphics;
        choose_text_colors(g_screen.graphics.color_depth);
        // The replies are owed until the device attributes reply comes:
        // those among the bytes received settle now, late ones are dropped
        // whenever they come, also in pieces over a slow link.
        expect_terminal_replies(answers.reports_asked);
        take_typed_keys(received);
        if (answers.cursor_known) {
            row = answers.cursor_row;
            column = answers.cursor_column;
        }
        take_terminal_resize(TERM_WATCH_TEXT);
    }
    set_text_position(static_cast<int16_t>(row > 0x7FFF ? 0x7FFF : row),
                      static_cast<int16_t>(column > 0x7FFF ? 0x7FFF : column));
    assume_text_cursor(g_screen.adapter);
}

} // namespace

void start_screen(const screen_setup& setup)
{
    close_terminal();
    g_screen.on_break = setup.on_break;
    g_screen.graphics = graphics_abilities{GRAPHICS_SYMBOLS, 16, 0, 0, 0, 0};
    bool shown = false;
    switch (setup.sink) {
    case SCREEN_ON_NOTHING:
        break;
    case SCREEN_ON_TERMINAL:
        shown = open_terminal();
        g_screen.graphics = graphics_from_environment(environ);
        break;
    case SCREEN_ON_WRITER:
        // A writer has no terminal to answer: the environment tells its
        // kind, and the caller its colours.
        open_terminal_writer(setup.fd, setup.rows, setup.columns);
        shown = true;
        g_screen.graphics = graphics_from_environment(environ);
        g_screen.graphics.color_depth = setup.color_depth == 24 || setup.color_depth == 256 ? setup.color_depth : 16;
        break;
    }
    g_screen.no_graphics = setup.sink == SCREEN_ON_TERMINAL && !shown;
    start_text_presenter(shown, g_screen.graphics.color_depth);
    if (setup.keys == KEYS_FROM_CALLER)
        start_keyboard(-1, false, -1);
    else
        start_keyboard(STDIN_FILENO, are_keys_from_terminal(), get_terminal_wake_fd());
    if (setup.sink == SCREEN_ON_TERMINAL)
        start_text_on_terminal(shown);
    else
        reset_text_mode(&g_screen.adapter, setup.rows, setup.columns);
}

void start_screen_model(int16_t rows, int16_t columns)
{
    start_screen(screen_setup{SCREEN_ON_NOTHING, KEYS_FROM_CALLER, rows, columns, 16, -1, throw_screen_break});
}

void start_screen_writer(int16_t rows, int16_t columns, int color_depth, int fd)
{
    start_screen(screen_setup{SCREEN_ON_WRITER, KEYS_FROM_CALLER, rows, columns, color_depth, fd, throw_screen_break});
}

void throw_screen_break()
{
    throw screen_break();
}

void stop_screen()
{
    if (!has_terminal())
        return;
    if (g_screen.adapter.mode == DEFAULT_MODE)
        show_text_end(g_screen.adapter);
    flush_terminal();
    close_terminal();
}

void push_screen()
{
    if (!has_terminal())
        return;
    if (g_screen.adapter.mode != DEFAULT_MODE)
        show_graphics_now();
    else
        show_text_position(g_screen.adapter);
    flush_terminal();
}

namespace {

// Write text to stream, after the screen's pending output.  On the terminal,
// whose output processing is off, each "\n" goes out as CR LF, and the text
// presenter follows the cursor through the text; into a file or a pipe the
// text is written as it is.
void write_stream_message(FILE* stream, bool on_terminal, const char* text)
{
    push_screen();
    if (!on_terminal) {
        std::fputs(text, stream);
        return;
    }
    std::string line_ends;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            line_ends.push_back('\r');
        line_ends.push_back(*p);
    }
    std::fwrite(line_ends.data(), 1, line_ends.size(), stream);
    std::fflush(stream);
    if (g_screen.adapter.mode == DEFAULT_MODE)
        note_standard_output(g_screen.adapter, line_ends.data(), line_ends.size());
}

} // namespace

void write_message(const char* text)
{
    write_stream_message(stdout, is_text_shown() && is_stdout_terminal(), text);
}

void write_error_message(const char* text)
{
    std::fflush(stdout);
    write_stream_message(stderr, is_text_shown() && is_stderr_terminal(), text);
}

int16_t set_video_mode(int16_t mode)
{
    if (mode != DEFAULT_MODE) {
        const graphics_mode* graphics = find_graphics_mode(mode);
        // Outside the model a graphics mode needs a terminal to show it.
        if (graphics == nullptr || g_screen.no_graphics)
            return 0;
        enter_graphics_mode(&g_screen.adapter, *graphics);
        if (has_terminal())
            show_graphics_mode();
        change_text_color(&g_screen.adapter, 7);
        change_bk_color(&g_screen.adapter, 0);
        move_text_position(&g_screen.adapter, 1, 1);
        forget_text_terminal();
        return 1;
    }
    if (g_screen.adapter.mode != DEFAULT_MODE && has_terminal())
        close_graphics_screen();
    int16_t rows = g_screen.adapter.rows, columns = g_screen.adapter.columns;
    if (is_text_shown()) {
        take_terminal_resize(TERM_WATCH_TEXT);
        read_text_size(&rows, &columns);
    }
    reset_text_mode(&g_screen.adapter, rows, columns);
    leave_graphics_mode(&g_screen.adapter);
    note_text_operation();
    show_text_mode(g_screen.adapter);
    return g_screen.adapter.rows;
}

void get_video_config(video_config* config)
{
    if (g_screen.adapter.mode != DEFAULT_MODE)
        get_graphics_config(g_screen.adapter, config);
    else
        get_text_config(g_screen.adapter, config);
}

int16_t remap_all_palette(const palette_entry* entries)
{
    return load_palette(&g_screen.adapter, entries);
}

void set_color(int16_t color)
{
    choose_draw_color(&g_screen.adapter, color);
}

void set_pixel(int16_t x, int16_t y)
{
    plot_pixel(&g_screen.adapter, x, y);
}

void set_pixel_run(int16_t x, int16_t y, const uint8_t* colors, int16_t count)
{
    plot_pixel_run(&g_screen.adapter, x, y, colors, count);
}

void set_pixels_at(const int16_t* xs, int16_t y, const uint8_t* colors, int16_t count)
{
    plot_pixels_at(&g_screen.adapter, xs, y, colors, count);
}

void show_drawing_progress()
{
    if (g_screen.adapter.mode == DEFAULT_MODE || !has_terminal())
        return;
    // A frame writes itself out; between frames a row leaves nothing to
    // write, and a flush would ask the terminal for its foreground twice.
    if (show_graphics_progress(g_screen.adapter))
        mark_graphics_shown(&g_screen.adapter);
}

void clear_screen(int16_t /*area*/)
{
    note_text_operation();
    move_text_position(&g_screen.adapter, 1, 1);
    if (g_screen.adapter.mode != DEFAULT_MODE) {
        clear_graphics(&g_screen.adapter);
        return;
    }
    follow_terminal_size();
    blank_text_cells(&g_screen.adapter);
    show_text_clear(g_screen.adapter);
}

void out_text(const char* text)
{
    // Through a buffer of our own, which has the slack that out_text_run
    // reads.  Even no text is one text operation.
    char chunk[256 + TEXT_RUN_SLACK];
    size_t left = std::strlen(text);
    do {
        size_t count = left < 256 ? left : 256;
        std::memcpy(chunk, text, count);
        std::memset(chunk + count, 0, TEXT_RUN_SLACK);
        out_text_run(chunk, count);
        text += count;
        left -= count;
    } while (left > 0);
}

static_assert(TEXT_RUN_SLACK >= TEXT_WALK_SLACK, "a walk of text reads no further than a run's slack");

namespace {

// The spans' text drawn in the text mode, the checks before text done.
void draw_checked_spans(const text_span* spans, size_t count)
{
    if (is_text_shown()) {
        text_follower follower = follow_text(g_screen.adapter);
        draw_text_spans(spans, count, follower);
    } else {
        no_text_follower nothing;
        draw_text_spans(spans, count, nothing);
    }
}

} // namespace

void out_text_run(const char* text, size_t count)
{
    if (g_screen.adapter.mode != DEFAULT_MODE)
        return; // no text is drawn in a graphics mode
    note_text_operation();
    follow_terminal_size();
    text_span span = {TEXT_SPAN_KEEP, TEXT_SPAN_KEEP, text, count};
    draw_checked_spans(&span, 1);
}

void out_text_spans(const text_span* spans, size_t count)
{
    // The colours of the spans before the first text; a text mode takes
    // it and the rest in one go, the checks before text done once.
    size_t first = 0;
    for (; first < count && (spans[first].count == 0 || g_screen.adapter.mode != DEFAULT_MODE); ++first)
        take_span_colors(spans[first]);
    if (first == count)
        return;
    note_text_operation();
    follow_terminal_size();
    draw_checked_spans(spans + first, count - first);
}

void set_text_position(int16_t row, int16_t column)
{
    note_text_operation();
    follow_terminal_size();
    move_text_position(&g_screen.adapter, row, column);
}

int16_t set_text_color(int16_t color)
{
    return change_text_color(&g_screen.adapter, color);
}

int32_t set_bk_color(int32_t color)
{
    return change_bk_color(&g_screen.adapter, color);
}

int16_t get_key()
{
    push_screen();
    for (;;) {
        int16_t key = wait_key();
        if (key >= 0)
            return key;
        if (key == KEY_BREAK)
            break_program();
        // A resize or a continue while waiting: draw the screen again.
        if (g_screen.adapter.mode != DEFAULT_MODE)
            show_graphics_now();
        flush_terminal();
    }
}

int16_t key_waiting()
{
    int16_t waiting = poll_key();
    if (waiting == KEY_BREAK)
        break_program();
    return waiting;
}

void push_keys(const char* keys, size_t count)
{
    queue_keys(keys, count);
}

size_t count_waiting_keys()
{
    return count_queued_keys();
}

int16_t get_video_mode()
{
    return g_screen.adapter.mode;
}

text_cell read_text_cell(int16_t row, int16_t column)
{
    if (row < 1 || row > g_screen.adapter.rows || column < 1 || column > g_screen.adapter.columns)
        return text_cell{0x20, 0x07};
    return get_text_row(g_screen.adapter, row)[column - 1];
}

void get_text_position(int16_t* row, int16_t* column)
{
    *row = g_screen.adapter.row;
    *column = g_screen.adapter.column;
}

int16_t get_text_color()
{
    return g_screen.adapter.text_color;
}

int16_t get_bk_color()
{
    return g_screen.adapter.bk_color;
}

uint8_t read_pixel(int16_t x, int16_t y)
{
    return get_pixel(g_screen.adapter, x, y);
}

void read_text_rgb(int16_t color, uint8_t rgb[3])
{
    get_text_rgb(color, rgb);
}

palette_entry read_palette(int16_t index)
{
    return get_palette_entry(g_screen.adapter, index);
}
