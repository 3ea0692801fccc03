// The harness itself, run against small shell programs, so that a failing
// end-to-end test points at the program and not at the terminal.
#include <csignal>

#include "e2e_support.h"

using PtyTerminal = E2eTest;

namespace {

// A run of /bin/sh -c script.
run_options shell(const std::string& script)
{
    run_options options;
    options.program = "/bin/sh";
    // The script goes in as one argument, so sh does all the parsing, and the status of its last
    // command becomes the exit code the tests check.
    options.args = {"-c", script};
    return options;
}

} // namespace

TEST_F(PtyTerminal, AnswersCursorPositionReportFromWhereTheSeedLeftTheCursor)
{
    // The reply, ESC [ 3 ; 1 R, is read raw and printed with ESC as E.
    run_options options = shell("stty -icanon -echo; printf '\\033[6n'; "
                                "r=$(dd bs=1 count=6 2>/dev/null | tr '\\033' E); printf 'got:%s\\n' \"$r\"");
    // Two lines, each ended by CR LF, leave the cursor at row 2, column 0, which the report counts
    // from 1 as 3;1. That makes the reply exactly the six bytes dd reads.
    options.seed_text = "$ one\r\n$ two\r\n";
    launch(options);
    EXPECT_TRUE(wait_for_text(&term, "got:E[3;1R")) << describe_terminal();
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
}

TEST_F(PtyTerminal, ReadsGlyphsColoursAttributesAndModes)
{
    // The sleep keeps the alternate screen up long enough for the wait below to see it before the
    // second printf leaves it.
    launch(shell("printf '\\033[38;2;170;85;0;48;2;0;0;170mR\\033[0;31;44mI\\033[5;91mB"
                 "\\033[0m\\342\\206\\220\\007\\033[?1049h\\033[?25l'; sleep 0.3; "
                 "printf '\\033[?25h\\033[?1049l'"));
    ASSERT_TRUE(wait_until(&term, [&] { return term.altscreen; })) << describe_terminal();
    EXPECT_FALSE(term.cursor_visible);
    EXPECT_EQ(term.bells, 1);
    ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    EXPECT_FALSE(term.altscreen);
    EXPECT_TRUE(term.cursor_visible);
    EXPECT_EQ(read_row(&term, 0), "RIB\u2190");

    cell_info r = read_cell(&term, 0, 0);
    EXPECT_EQ(describe_color(r.fg), "#AA5500");
    EXPECT_EQ(describe_color(r.bg), "#0000AA");
    cell_info i = read_cell(&term, 0, 1);
    EXPECT_EQ(describe_color(i.fg), "idx 1");
    EXPECT_EQ(describe_color(i.bg), "idx 4");
    EXPECT_FALSE(i.blink);
    cell_info b = read_cell(&term, 0, 2);
    // SGR 91 is a bright colour, 8 + (91 - 90) = index 9, while 31 above is plain index 1.
    EXPECT_EQ(describe_color(b.fg), "idx 9");
    EXPECT_TRUE(b.blink);
    cell_info arrow = read_cell(&term, 0, 3);
    EXPECT_EQ(arrow.glyph, U"\u2190");
    EXPECT_EQ(describe_color(arrow.fg), "default");
    VTermPos cursor = read_cursor(&term);
    EXPECT_EQ(cursor.row, 0);
    // Four glyphs of one column each were written before the switch; leaving mode 1049 puts the
    // cursor back after them.
    EXPECT_EQ(cursor.col, 4);
}

TEST_F(PtyTerminal, SendsKeysAsXtermDoes)
{
    launch(shell("stty raw -echo; od -An -tx1 -N7; stty sane"));
    // Gives stty time to set raw mode first. Before that, the terminal would turn Enter's CR into
    // a newline and 0x03 into SIGINT.
    pump_terminal(&term, 200);
    press_key(&term, static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
    press_key(&term, VTERM_KEY_ENTER);
    send_keys(&term, "ab\x03");
    // F1 gives three bytes (1b 4f 50), Enter one and the string three: the seven that od waits
    // for.
    EXPECT_TRUE(wait_for_text(&term, "1b 4f 50 0d 61 62 03")) << describe_terminal();
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
}

TEST_F(PtyTerminal, ReportsExitCodesSignalsAndTimeouts)
{
    struct {
        const char* script;
        const char* expected;
    } const CASES[] = {
        {"exit 3", "exit 3"},
        {"kill -INT $$", "signal 2"},
        {"sleep 30", "still running at the timeout"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.script);
        launch(shell(c.script));
        // One second is far below the sleep's 30, so the last case times out and the program is
        // killed there.
        EXPECT_EQ(describe_exit(wait_for_exit(&term, 1000)), c.expected);
    }
}

TEST_F(PtyTerminal, ModesChangedByTheProgramShowOnThePty)
{
    launch(shell("stty raw -echo"));
    ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    struct termios modes;
    // Works after the exit because the harness keeps its own slave descriptor open.
    ASSERT_TRUE(read_pty_modes(&term, &modes));
    EXPECT_FALSE(modes.c_lflag & ICANON);
    EXPECT_FALSE(modes.c_lflag & ECHO);
    EXPECT_TRUE(term.start_modes.c_lflag & ICANON);
    EXPECT_TRUE(term.start_modes.c_lflag & ECHO);
}

TEST_F(PtyTerminal, RunsWithoutTerminalKeysFromPipeOutputToFile)
{
    run_options options = shell("read x; echo \"got $x\"; tty; echo \"TERM=$TERM\"");
    options.no_terminal = true;
    options.stdin_from = STDIN_PIPE;
    options.stdout_file = dir + "/out.txt";
    launch(options);
    send_keys(&term, "abc\n");
    close_keys(&term);
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    // The middle line comes from tty, which looks at standard input, here the pipe.
    EXPECT_EQ(read_file(options.stdout_file), "got abc\nnot a tty\nTERM=xterm-256color\n");
}
