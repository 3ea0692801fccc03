// The real binary when the world around it changes: signals while a picture
// is shown, a stop and a continue, a resize, the end of piped keys with the
// screen on the terminal, and standard output that cannot be written.
#include <csignal>
#include <cstdlib>

#include <sys/wait.h>

#include "e2e_support.h"
#include "pty_control.h"

using SignalE2e = E2eTest;
using StopE2e = E2eTest;
using ResizeE2e = E2eTest;
using KeyEndE2e = E2eTest;
using StdoutE2e = E2eTest;

namespace {

// A 320 x 200 picture all red: every cell of its area shows red.
bool write_red_gif(const std::string& path)
{
    return write_gif87a(
        path, 320, 200, make_palette16(), [](int, int) { return uint8_t(1); }, false);
}

// Whether a cell of block graphics shows red: its background where it is
// blank, else either of its colours.
bool cell_shows_red(const cell_info& cell)
{
    if (cell.glyph.empty() || cell.glyph == U" ")
        return is_red(cell.bg.shown);
    return is_red(cell.fg.shown) || is_red(cell.bg.shown);
}

// A box of cells, rows and columns from 0.
struct cell_box {
    int top = 0, left = 0, rows = 0, columns = 0;
};

// The smallest box around the red cells; *count gets how many there are.
cell_box find_red_box(pty_terminal* t, int* count)
{
    int rows = 0, columns = 0;
    vterm_get_size(t->vt, &rows, &columns);
    int top = rows, bottom = -1, left = columns, right = -1;
    *count = 0;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            if (!cell_shows_red(read_cell(t, r, c)))
                continue;
            ++*count;
            top = std::min(top, r);
            bottom = std::max(bottom, r);
            left = std::min(left, c);
            right = std::max(right, c);
        }
    }
    if (bottom < 0)
        return cell_box();
    return cell_box{top, left, bottom - top + 1, right - left + 1};
}

// The 4:3 area of a PC monitor, as large as fits and centred.  The pty gives
// no pixel size, so a cell counts as twice as tall as it is wide.
cell_box expected_area(int rows, int columns)
{
    cell_box area;
    area.rows = rows;
    area.columns = (rows * 8 + 1) / 3; // rows * 2 * 4 / 3, rounded
    if (area.columns > columns) {
        area.columns = columns;
        area.rows = (columns * 3 + 4) / 8; // columns * 3 / 4 / 2, rounded
    }
    area.top = (rows - area.rows) / 2;
    area.left = (columns - area.columns) / 2;
    return area;
}

std::string describe_box(const cell_box& box)
{
    return std::to_string(box.rows) + " rows x " + std::to_string(box.columns) + " columns at row " +
           std::to_string(box.top) + ", column " + std::to_string(box.left);
}

// Whether the red cells fill the area (one cell of slack each way, for
// rounding), with hardly a cell inside it left out.
bool red_fills_area(pty_terminal* t, const cell_box& want)
{
    int count = 0;
    cell_box got = find_red_box(t, &count);
    return std::abs(got.rows - want.rows) <= 1 && std::abs(got.columns - want.columns) <= 1 &&
           std::abs(got.top - want.top) <= 1 && std::abs(got.left - want.left) <= 1 &&
           count >= got.rows * got.columns * 9 / 10;
}

std::string describe_red(pty_terminal* t)
{
    int count = 0;
    cell_box got = find_red_box(t, &count);
    return "red cells: " + std::to_string(count) + " in " + describe_box(got) + "\n";
}

// Whether the pty is as a key wait wants it: no echo, no line editing.
bool pty_in_raw_modes(pty_terminal* t)
{
    struct termios modes;
    return read_pty_modes(t, &modes) && !(modes.c_lflag & ECHO) && !(modes.c_lflag & ICANON);
}

// Whether the emulator's pen is back to plain text: a shell's prompt after
// the program comes out in the terminal's own colours.
bool pen_is_plain(pty_terminal* t)
{
    VTermValue bold, blink, reverse, fg, bg;
    vterm_state_get_penattr(t->state, VTERM_ATTR_BOLD, &bold);
    vterm_state_get_penattr(t->state, VTERM_ATTR_BLINK, &blink);
    vterm_state_get_penattr(t->state, VTERM_ATTR_REVERSE, &reverse);
    vterm_state_get_penattr(t->state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(t->state, VTERM_ATTR_BACKGROUND, &bg);
    return !bold.boolean && !blink.boolean && !reverse.boolean && VTERM_COLOR_IS_DEFAULT_FG(&fg.color) &&
           VTERM_COLOR_IS_DEFAULT_BG(&bg.color);
}

std::string signal_exit(int sig)
{
    return "signal " + std::to_string(sig);
}

} // namespace

TEST_F(SignalE2e, TerminatingSignalsDuringAPictureRestoreTheTerminalAndEndByThem)
{
    std::string red = dir + "/red.gif";
    std::string noise = dir + "/noise.gif";
    ASSERT_TRUE(write_red_gif(red));
    ASSERT_TRUE(write_noise_gif(noise));
    struct {
        const char* name;
        int sig;
        bool at_key_wait; // else sent as soon as the alternate screen is on
    } const CASES[] = {
        {"SIGTERM at the key wait", SIGTERM, true},
        {"SIGHUP at the key wait", SIGHUP, true},
        {"SIGQUIT at the key wait", SIGQUIT, true},
        {"SIGINT sent with kill at the key wait", SIGINT, true},
        {"SIGUSR1 at the key wait", SIGUSR1, true},
        {"SIGALRM at the key wait", SIGALRM, true},
        // Not pumped meanwhile: the program may be stuck in a write of a
        // frame to a full pty when the signal comes.
        {"SIGTERM while drawing", SIGTERM, false},
        {"SIGHUP while drawing", SIGHUP, false},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        launch(zorek(c.at_key_wait ? red : noise));
        if (c.at_key_wait) {
            ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
            pump_terminal(&term, 100);
            ASSERT_TRUE(is_running(&term));
            ASSERT_TRUE(term.altscreen);
            ASSERT_FALSE(term.cursor_visible);
        } else {
            ASSERT_TRUE(wait_until(&term, [&] { return term.altscreen; })) << describe_terminal();
        }
        kill(term.pid, c.sig);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), signal_exit(c.sig)) << describe_terminal();
        expect_terminal_restored(&term);
        EXPECT_TRUE(pen_is_plain(&term)) << "colours left set after the picture";
    }
}

// The continue may be taken on any thread and at any moment of the key wait:
// the picture must be drawn again all the same, without a key.
TEST_F(StopE2e, StopGivesTheTerminalBackAndContinueTakesItAgain)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    const cell_box AREA = expected_area(25, 80);
    struct {
        const char* name;
        std::string file;
        bool picture;
        std::string keys; // after the last continue
        std::string exit;
    } const CASES[] = {
        {"picture at its key wait", red, true, "k", "exit 0"},
        // "x" is outside the menu's range: dropped, and never echoed.
        {"text menu", menu, false, "x2", "exit 22"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        launch(through_launcher(zorek(c.file), LAUNCH_JOB));
        if (c.picture) {
            ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        } else {
            ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
        }
        pump_terminal(&term, 200);
        ASSERT_TRUE(is_running(&term)) << describe_terminal();

        // Twice: the second stop needs what the first continue put back.
        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE("stop " + std::to_string(round));
            kill(term.pid, SIGTSTP);
            ASSERT_TRUE(wait_for_stopped(&term)) << "not stopped: " << describe_terminal();
            pump_terminal(&term, 100);
            // A shell gets the terminal as it gave it.
            expect_terminal_restored(&term);
            if (!c.picture) {
                EXPECT_EQ(read_row(&term, 0), "Choose 1-3:") << "the text did not stay";
            }

            kill(term.pid, SIGCONT);
            ASSERT_TRUE(wait_for_continued(&term)) << describe_terminal();
            EXPECT_TRUE(wait_until(
                &term, [&] { return pty_in_raw_modes(&term); }, 3000))
                << "echo or line editing still on after the continue";
            if (c.picture) {
                EXPECT_TRUE(wait_until(
                    &term, [&] { return term.altscreen && !term.cursor_visible && red_fills_area(&term, AREA); }, 3000))
                    << "the picture is not back: altscreen " << term.altscreen << ", cursor " << term.cursor_visible
                    << "\n"
                    << describe_red(&term) << describe_terminal();
            } else {
                pump_terminal(&term, 100);
                EXPECT_EQ(read_row(&term, 0), "Choose 1-3:") << describe_terminal();
            }
        }
        send_keys(&term, c.keys);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        if (!c.picture) {
            EXPECT_EQ(read_row(&term, 0), "Choose 1-3:B") << describe_terminal();
            EXPECT_EQ(read_screen(&term).find('x'), std::string::npos) << "a key was echoed";
        }
        expect_terminal_restored(&term);
    }
}

TEST_F(ResizeE2e, PictureIsDrawnAgainToFitTheNewSize)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    struct {
        const char* name;
        int rows, columns;
    } const CASES[] = {
        {"larger both ways", 40, 120},
        {"narrow: the width limits", 30, 40},
        {"smaller: the height limits", 15, 60},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        launch(zorek(red));
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        const cell_box BEFORE = expected_area(25, 80);
        ASSERT_TRUE(wait_until(
            &term, [&] { return red_fills_area(&term, BEFORE); }, 2000))
            << "want " << describe_box(BEFORE) << "\n"
            << describe_red(&term);

        resize_terminal(&term, c.rows, c.columns);
        const cell_box AFTER = expected_area(c.rows, c.columns);
        EXPECT_TRUE(wait_until(
            &term, [&] { return red_fills_area(&term, AFTER); }, 3000))
            << "want " << describe_box(AFTER) << "\n"
            << describe_red(&term) << describe_terminal();
        ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0));
        EXPECT_TRUE(term.altscreen);
        EXPECT_FALSE(term.cursor_visible);
        send_keys(&term, "k");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(ResizeE2e, TextAfterAResizeIsPlacedWithinTheNewSize)
{
    // After the pause: Q inside both sizes, Z on a row and W in a column far
    // beyond either, so clamped to the last row and the last column.
    std::string script = make_fixture("resize.scr",
                                      SC_CLEAR + "Top" + SC_PAUSE + "b" + SC_LOCATE + byte_of(12) + byte_of(30) + "Q" +
                                          SC_LOCATE + byte_of(200) + byte_of(1) + "Z" + SC_LOCATE + byte_of(1) +
                                          byte_of(200) + "W" + SC_KEY_EXIT + "-");
    struct {
        const char* name;
        int rows, columns;
    } const CASES[] = {
        {"larger", 40, 100},
        {"smaller", 15, 40},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        launch(zorek(script));
        ASSERT_TRUE(wait_for_text(&term, "Top")) << describe_terminal();
        pump_terminal(&term, 200);
        ASSERT_TRUE(is_running(&term));
        resize_terminal(&term, c.rows, c.columns);
        pump_terminal(&term, 100);
        send_keys(&term, "k");
        ASSERT_TRUE(wait_for_text(&term, "W")) << describe_terminal();
        pump_terminal(&term, 100);
        EXPECT_EQ(read_row(&term, 0), "Top" + std::string(c.columns - 4, ' ') + "W") << describe_terminal();
        EXPECT_EQ(read_row(&term, 11), std::string(29, ' ') + "Q") << describe_terminal();
        EXPECT_EQ(read_row(&term, c.rows - 1), "Z") << describe_terminal();
        ASSERT_TRUE(is_running(&term)) << "no key wait at the end";
        send_keys(&term, "5");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 53") << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(KeyEndE2e, EndOfPipedKeysWithTheScreenOnTheTerminalIsTheBreak)
{
    std::string red = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(red));
    struct {
        const char* name;
        std::string script; // empty: the picture
        const char* keys;   // all of the key input
        std::string shown;  // on the screen at the key wait, and after the end
    } const CASES[] = {
        {"menu, a key out of range", MENU_SCRIPT, "x", "Choose 1-3:"},
        {"menu, no key at all", MENU_SCRIPT, "", "Choose 1-3:"},
        {"pause", SC_CLEAR + "Wait" + SC_PAUSE + "a", "", "Wait" + MORE_PROMPT},
        {"picture", "", "", ""},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(c.script.empty() ? red : make_fixture("s.scr", c.script));
        options.stdin_from = STDIN_PIPE;
        launch(options);
        if (c.script.empty()) {
            ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
            ASSERT_TRUE(term.altscreen);
        } else {
            ASSERT_TRUE(wait_for_text(&term, c.shown)) << describe_terminal();
        }
        send_keys(&term, c.keys);
        pump_terminal(&term, 100);
        ASSERT_TRUE(is_running(&term)) << "ended before its key input did";
        close_keys(&term);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), signal_exit(SIGINT)) << describe_terminal();
        expect_terminal_restored(&term);
        if (!c.shown.empty()) {
            EXPECT_EQ(read_row(&term, 0), c.shown) << describe_terminal();
        }
    }
}

TEST_F(StdoutE2e, UnwritableStandardOutputLosesOnlyTheMessages)
{
    // The banner and the prompt go to standard output; the text to the screen.
    std::string script = make_fixture("pause_menu.scr",
                                      SC_CLEAR + "Shown" + SC_PAUSE + "a" + "After" + SC_MENU + "13" + SC_LABEL + "1A" +
                                          SC_EXIT + byte_of(11) + SC_LABEL + "2B" + SC_EXIT + byte_of(22) + SC_LABEL +
                                          "3C" + SC_EXIT + byte_of(33));
    struct {
        const char* name;
        int setup;               // LAUNCH_*, or -1 for none
        const char* stdout_file; // with no setup
    } const CASES[] = {
        {"standard output closed", LAUNCH_STDOUT_CLOSED, ""},
        {"standard output /dev/full", -1, "/dev/full"},
        {"standard output a pipe with no reader", LAUNCH_STDOUT_BROKEN_PIPE, ""},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(script);
        options.stdout_file = c.stdout_file;
        launch(c.setup < 0 ? options : through_launcher(options, c.setup));
        ASSERT_TRUE(wait_for_text(&term, "Shown")) << describe_terminal();
        pump_terminal(&term, 200);
        ASSERT_TRUE(is_running(&term)) << "no pause: " << describe_exit(wait_for_exit(&term, 0));
        send_keys(&term, "k");
        ASSERT_TRUE(wait_for_text(&term, "ShownAfter")) << describe_terminal();
        pump_terminal(&term, 100);
        ASSERT_TRUE(is_running(&term)) << "no menu: " << describe_exit(wait_for_exit(&term, 0));
        send_keys(&term, "2");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 22") << describe_terminal();
        EXPECT_EQ(read_row(&term, 0), "ShownAfterB") << describe_terminal();
        // Messages that cannot be written are lost, not sent to the screen.
        EXPECT_EQ(term.output.find(BANNER_START), std::string::npos) << describe_terminal();
        EXPECT_EQ(term.output.find(MORE_PROMPT), std::string::npos) << describe_terminal();
        expect_terminal_restored(&term);
    }
}

// With descriptor 1 closed at start, no descriptor the program opens later
// (the terminal) may take its number: once standard output's buffer fills,
// it would be written onto the screen.
TEST_F(StdoutE2e, ClosedStandardOutputKeepsMessagesOffTheScreenPastAFullBuffer)
{
    // More prompts than standard output's buffer holds (64 KiB), so that
    // some are written while the program runs, not only at its end: a
    // descriptor the program opened later in the place of the closed
    // standard output must not receive them.
    const int PAUSES = 5000;
    std::string pauses;
    for (int i = 0; i < PAUSES; i++)
        pauses += SC_PAUSE + "a";
    std::string script = make_fixture("many_pauses.scr", SC_CLEAR + "Shown" + pauses + "After" + SC_KEY_EXIT + "-");
    launch(through_launcher(zorek(script), LAUNCH_STDOUT_CLOSED));
    ASSERT_TRUE(wait_for_text(&term, "Shown")) << describe_terminal();
    // In slices, reading the screen between them: neither side may block
    // the other on a full pty.
    for (int sent = 0; sent < PAUSES; sent += 500) {
        send_keys(&term, std::string(500, 'k'));
        pump_terminal(&term, 20);
    }
    ASSERT_TRUE(wait_for_text(&term, "After")) << "the pauses did not end\n" << describe_terminal();
    pump_terminal(&term, 100);
    send_keys(&term, "q");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 113");
    EXPECT_EQ(term.output.find(BANNER_START), std::string::npos) << "the banner reached the screen";
    size_t prompt = term.output.find(MORE_PROMPT);
    EXPECT_EQ(prompt, std::string::npos) << "prompts reached the screen; the first at byte " << prompt << " of "
                                         << term.output.size() << "; row 1 shows: " << read_row(&term, 0);
    EXPECT_EQ(read_row(&term, 0), "ShownAfter");
    expect_terminal_restored(&term);
}
