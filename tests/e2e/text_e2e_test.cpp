// The real binary on a terminal: start-up, scripts, keys, the break, and
// standard output redirected.
#include <csignal>

#include "e2e_support.h"

using StartE2e = E2eTest;
using ScriptE2e = E2eTest;
using BreakE2e = E2eTest;
using RedirectE2e = E2eTest;

TEST_F(StartE2e, HelpTextAndExit255WhenNoFileOpens)
{
    struct {
        const char* name;
        std::vector<std::string> args;
    } const CASES[] = {
        {"no argument", {}},
        {"empty argument", {""}},
        {"missing file", {dir + "/missing.scr"}},
        {"directory", {dir}},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options;
        options.args = c.args;
        launch(options);
        exit_result result = wait_for_exit(&term);
        EXPECT_EQ(describe_exit(result), "exit 255") << describe_terminal();
        int banner = find_row_holding(&term, BANNER_START);
        int help = find_row(&term, "for help, type:");
        EXPECT_GE(banner, 0) << "the banner must stay above the help\n" << describe_terminal();
        EXPECT_GT(help, banner);
        if (help < 0)
            continue;
        // Each "\n" of the text starts a new row at column 1.
        EXPECT_EQ(read_row(&term, help + 1), "");
        EXPECT_EQ(read_row(&term, help + 2), "       README");
        EXPECT_EQ(read_row(&term, help + 3), "");
        EXPECT_EQ(read_row(&term, help + 4), " and press enter.") << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(ScriptE2e, TextStartsAtTheCursorFoundAtStart)
{
    const std::string SHELL = "$ ls\r\nnotes.txt\r\n$ zorek hi.scr\r\n";
    struct {
        const char* name;
        bool answer;   // whether the terminal answers the cursor position report
        int start_row; // where the script's text must start, from 0
        int scrolled;  // rows the end scrolls up, to leave a fresh line below the text
    } const CASES[] = {
        {"terminal answers", true, 3, 0},
        {"no answer: bottom row", false, 24, 1},
    };
    std::string script = make_fixture("hi.scr", "Hi");
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(script);
        options.seed_text = SHELL;
        options.answer_queries = c.answer;
        launch(options);
        ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
        ASSERT_EQ(term.scrollback.size(), static_cast<size_t>(c.scrolled)) << describe_terminal();
        // Each row as it stood before the end scrolled.
        auto row_before_end = [&](int row) {
            int now = row - c.scrolled;
            return now >= 0 ? read_row(&term, now) : term.scrollback[term.scrollback.size() + now];
        };
        EXPECT_EQ(row_before_end(0), "$ ls") << describe_terminal();
        EXPECT_EQ(row_before_end(2), "$ zorek hi.scr");
        EXPECT_EQ(read_cell(&term, c.start_row - c.scrolled, 0).glyph, U"H") << describe_terminal();
        EXPECT_EQ(read_cell(&term, c.start_row - c.scrolled, 1).glyph, U"i");
        if (c.answer) {
            // The emulator prints the kitty graphics query as text; answered,
            // the program knows where and erased it.
            EXPECT_EQ(read_screen(&term).find("Gi=31"), std::string::npos) << describe_terminal();
        }
    }
}

// A terminal that prints the kitty graphics query as text (libvterm 0.1 does)
// has the printed text erased once its cursor reports tell where it went,
// also when it wrapped and scrolled the screen; the text then starts where
// the cursor stood (the banner's two lines scroll the screen after that).
TEST_F(ScriptE2e, AQueryPrintedAsTextIsErased)
{
    std::string lines;
    for (int i = 1; i <= 24; i++)
        lines += "line " + std::to_string(i) + "\r\n";
    struct {
        const char* name;
        std::string seed;
        int start_row, start_column; // where "Hi" must be at the end, from 0
    } const CASES[] = {
        {"on the cursor's row", "$ zorek hi.scr\r\n", 1, 0},
        {"wrapped and scrolled", lines + "$ " + std::string(68, 'x'), 23, 70}, // from column 71 of the bottom row
    };
    std::string script = make_fixture("hi.scr", "Hi");
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(script);
        options.seed_text = c.seed;
        launch(options);
        ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
        EXPECT_EQ(read_screen(&term).find("Gi=31"), std::string::npos) << describe_terminal();
        EXPECT_EQ(read_screen(&term).find("AAAA"), std::string::npos) << describe_terminal();
        for (const std::string& row : term.scrollback)
            EXPECT_EQ(row.find("Gi=31"), std::string::npos) << "in the scrollback: " << row;
        EXPECT_EQ(read_cell(&term, c.start_row, c.start_column).glyph, U"H") << describe_terminal();
        EXPECT_EQ(read_cell(&term, c.start_row, c.start_column + 1).glyph, U"i");
    }
}

// Replies that come after the wait at start (a slow link) are dropped
// whenever they come: the cursor report ESC [ 1 ; 5 R is not Ctrl+F3, and a
// key typed while they were awaited is kept.
TEST_F(ScriptE2e, LateRepliesAreNeverKeys)
{
    std::string script = make_fixture("late.scr", "Wait" + SC_PAUSE + "-" + SC_KEY_EXIT + "-");
    run_options options = zorek(script);
    options.seed_text = "$ z "; // the cursor at row 1, column 5
    options.reply_delay_ms = 800;
    launch(options);
    send_keys(&term, "p"); // during the wait for the replies: the pause takes it
    ASSERT_TRUE(wait_until(&term, [&] { return !has_delayed_replies(&term); })) << describe_terminal();
    pump_terminal(&term, 300);
    ASSERT_TRUE(is_running(&term)) << "a late reply was read as a key\n" << describe_terminal();
    EXPECT_NE(read_screen(&term).find("Wait"), std::string::npos) << describe_terminal();
    send_keys(&term, "y");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 121") << describe_terminal();
    expect_terminal_restored(&term);
}

TEST_F(ScriptE2e, MenuKeyPicksTheLabelAndTheExitCode)
{
    struct {
        const char* keys;  // typed on the terminal at the menu
        const char* shown; // the menu row afterwards: the label's letter
        const char* exit;
    } const CASES[] = {
        {"2", "Choose 1-3:B", "exit 22"},
        {"x2", "Choose 1-3:B", "exit 22"}, // x is outside 1..3, dropped unseen
        {"1", "Choose 1-3:A", "exit 11"},
        {"043", "Choose 1-3:C", "exit 33"},     // both bounds are inclusive
        {"\x1bOP1", "Choose 1-3:A", "exit 11"}, // F1 is the keys 0 and 0x3B, both dropped
    };
    std::string script = make_fixture("menu.scr", MENU_SCRIPT);
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.keys);
        launch(zorek(script));
        ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
        pump_terminal(&term, 100);
        EXPECT_TRUE(is_running(&term)) << "the menu did not wait for a key";
        send_keys(&term, c.keys);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        EXPECT_EQ(read_row(&term, 0), c.shown);
        expect_terminal_restored(&term);
    }
}

TEST_F(ScriptE2e, KeyExitGivesThePcCodeOfTheKey)
{
    struct {
        const char* name;
        const char* bytes; // what the terminal sends for the key
        int code;
    } const CASES[] = {
        {"y", "y", 121},
        {"Enter", "\r", 13}, // no CR to LF translation in raw mode
        {"Backspace", "\x7f", 8},
        {"Tab", "\t", 9},
        {"Ctrl-A", "\x01", 1},
        {"Esc alone", "\x1b", 27},
        {"F1", "\x1bOP", 0}, // extended: 0 first, the scan code is left
        {"Up", "\x1b[A", 0},
        {"e acute (UTF-8)", "\xc3\xa9", 130}, // its code page 437 code
    };
    std::string script = make_fixture("key.scr", SC_CLEAR + "Press a key" + SC_KEY_EXIT + "-");
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        launch(zorek(script));
        ASSERT_TRUE(wait_for_text(&term, "Press a key")) << describe_terminal();
        send_keys(&term, c.bytes);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit " + std::to_string(c.code));
    }
}

TEST_F(ScriptE2e, PausePromptFollowsTheTextAndIsOverwrittenAfterTheKey)
{
    std::string script = make_fixture("pause.scr", SC_CLEAR + "Hello" + SC_PAUSE + "a" + "XY");
    launch(zorek(script));
    ASSERT_TRUE(wait_for_text(&term, "Hello" + MORE_PROMPT)) << describe_terminal();
    pump_terminal(&term, 100);
    ASSERT_TRUE(is_running(&term)) << "the pause did not wait for a key";
    EXPECT_EQ(read_row(&term, 0), "Hello" + MORE_PROMPT);
    VTermPos cursor = read_cursor(&term);
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.col, 19) << "the cursor should wait right after the prompt";

    send_keys(&term, " ");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    // The text after the key starts where the prompt starts.
    EXPECT_EQ(read_row(&term, 0), "HelloXY-- MORE ----") << describe_terminal();
}

// The colours are VGA's exact RGB where the terminal has 24-bit colour
// (COLORTERM, or its reply to the colour query: libvterm keeps a direct
// colour and says so), else the nearest entries of the standard 256-colour
// palette where TERM says 256 colours, else the ANSI colours in PC order.
TEST_F(ScriptE2e, ColoursAsVgaRgbWithTruecolorElseAnsiInPcOrder)
{
    // The 16 text colours: VGA's RGB, and the entries of the 256-colour and
    // of the ANSI palette that stand for each.
    struct {
        unsigned rgb;
        unsigned palette; // 16..255
        unsigned ansi;    // 0..15
    } const PC_COLORS[16] = {
        {0x000000, 16, 0},   // 0 black
        {0x0000AA, 19, 4},   // 1 blue
        {0x00AA00, 34, 2},   // 2 green
        {0x00AAAA, 37, 6},   // 3 cyan
        {0xAA0000, 124, 1},  // 4 red
        {0xAA00AA, 127, 5},  // 5 magenta
        {0xAA5500, 130, 3},  // 6 brown
        {0xAAAAAA, 248, 7},  // 7 light grey
        {0x555555, 240, 8},  // 8 dark grey
        {0x5555FF, 63, 12},  // 9 light blue
        {0x55FF55, 83, 10},  // 10 light green
        {0x55FFFF, 87, 14},  // 11 light cyan
        {0xFF5555, 203, 9},  // 12 light red
        {0xFF55FF, 207, 13}, // 13 light magenta
        {0xFFFF55, 227, 11}, // 14 yellow
        {0xFFFFFF, 231, 15}, // 15 white
    };
    struct {
        int text;       // 0..30 (a script's operand 32 is a blank); 16.. blink text - 16
        int background; // 0..7
    } const CELLS[] = {
        {4, 0},
        {6, 0},
        {7, 1},
        {0, 7},
        {1, 0},
        {2, 3},
        {3, 5},
        {5, 4},
        {8, 0},
        {9, 2},
        {10, 6},
        {11, 0},
        {12, 0},
        {13, 1},
        {14, 0},
        {15, 4},
        {20, 6},
        {30, 2},
    };
    const size_t COUNT = sizeof CELLS / sizeof CELLS[0];
    std::string bytes = SC_CLEAR;
    std::string letters;
    for (size_t i = 0; i < COUNT; i++) {
        letters += static_cast<char>('A' + i);
        bytes += SC_BACK_COLOR + byte_of(CELLS[i].background + 1) + SC_TEXT_COLOR + byte_of(CELLS[i].text + 1) +
                 letters.back();
    }
    std::string script = make_fixture("colours.scr", bytes);

    struct {
        const char* name;
        bool truecolor;    // COLORTERM=truecolor
        const char* term;  // TERM
        bool answer_color; // the terminal answers the colour query
        int depth;         // 24, 256 or 16
    } const TERMINALS[] = {
        {"COLORTERM=truecolor", true, "xterm-256color", true, 24},
        {"the terminal keeps a direct colour", false, "xterm", true, 24},
        {"TERM=xterm-256color, no colour reply", false, "xterm-256color", false, 256},
        {"TERM=xterm, no colour reply", false, "xterm", false, 16},
    };
    for (const auto& t : TERMINALS) {
        SCOPED_TRACE(t.name);
        run_options options = zorek(script);
        options.truecolor = t.truecolor;
        options.term = t.term;
        options.answer_status_strings = t.answer_color;
        launch(options);
        ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
        ASSERT_EQ(read_row(&term, 0), letters) << describe_terminal();
        for (size_t i = 0; i < COUNT; i++) {
            SCOPED_TRACE("text " + std::to_string(CELLS[i].text) + " on " + std::to_string(CELLS[i].background));
            cell_info cell = read_cell(&term, 0, static_cast<int>(i));
            unsigned fg = static_cast<unsigned>(CELLS[i].text & 15);
            unsigned bg = static_cast<unsigned>(CELLS[i].background);
            cell_color want_fg, want_bg;
            want_fg.kind = want_bg.kind = t.depth == 24 ? COLOR_KIND_RGB : COLOR_KIND_INDEXED;
            want_fg.value = t.depth == 24    ? PC_COLORS[fg].rgb
                            : t.depth == 256 ? PC_COLORS[fg].palette
                                             : PC_COLORS[fg].ansi;
            want_bg.value = t.depth == 24    ? PC_COLORS[bg].rgb
                            : t.depth == 256 ? PC_COLORS[bg].palette
                                             : PC_COLORS[bg].ansi;
            EXPECT_EQ(describe_color(cell.fg), describe_color(want_fg));
            EXPECT_EQ(describe_color(cell.bg), describe_color(want_bg));
            EXPECT_EQ(cell.blink, CELLS[i].text >= 16);
            EXPECT_FALSE(cell.reverse);
        }
    }
}

TEST_F(ScriptE2e, ControlBytesShowAsGlyphsAndNeverReachTheTerminal)
{
    // Each byte and the code page 437 glyph it must show.
    struct {
        const char* bytes;
        const char* glyphs;
    } const PIECES[] = {
        {"A\x1b[2JB", "A\u2190[2JB"}, // ESC: an arrow, and no clear
        {"\x1b"
         "c",
         "\u2190c"},        // ESC c would reset the terminal
        {"\x07", "\u2022"}, // BEL: a bullet, and no bell
        {"\x01", "\u263A"},
        {"\x08", "\u25D8"}, // BS must not move back
        {"\x0b", "\u2642"},
        {"\x0c", "\u2640"}, // FF must not clear
        {"\x7f", "\u2302"},
        {"\xb3", "\u2502"},
        {"\xdb", "\u2588"},
        {"\xe1", "\u00DF"},
        {"Z", "Z"},
    };
    std::string bytes, glyphs;
    for (const auto& p : PIECES) {
        bytes += p.bytes;
        glyphs += p.glyphs;
    }
    // What the shell left above must survive: ESC [ 2 J, ESC c and FF would erase it.
    const std::string SHELL_LINE = "$ zorek controls.scr";
    std::string script = make_fixture("controls.scr", bytes);
    run_options options = zorek(script);
    options.seed_text = SHELL_LINE + "\r\n";
    launch(options);
    ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    EXPECT_EQ(read_row(&term, 0), SHELL_LINE) << describe_terminal();
    // The script starts at the cursor, row 2, over the banner's first line.
    EXPECT_EQ(read_row(&term, 1).substr(0, glyphs.size()), glyphs) << describe_terminal();
    EXPECT_EQ(read_cell(&term, 1, 1).glyph, U"\u2190");
    EXPECT_EQ(term.bells, 0);
}

TEST_F(ScriptE2e, CrLfGoesToTheNextLineAndALoneCrToColumnOne)
{
    std::string script = make_fixture("lines.scr", SC_CLEAR + "one\r\ntwo\rX\nthree");
    launch(zorek(script));
    ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    EXPECT_EQ(read_row(&term, 0), "one") << describe_terminal();
    EXPECT_EQ(read_row(&term, 1), "Xwo");
    EXPECT_EQ(read_row(&term, 2), "three");
    EXPECT_TRUE(is_row_blank(&term, 3));
}

TEST_F(ScriptE2e, CtrlZAsAnOperandEndsTheScriptWithNothingShownAfterIt)
{
    // The clear is made, the text colour gets the end of the stream, and the
    // text and the key wait after the Ctrl-Z are never read.
    std::string script = make_fixture("end.scr", SC_CLEAR + SC_TEXT_COLOR + "\x1a" + "ABC" + SC_KEY_EXIT + byte_of(0));
    launch(zorek(script));
    ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    EXPECT_EQ(read_screen(&term).find_first_not_of("\n"), std::string::npos) << "the screen was not left cleared\n"
                                                                             << describe_terminal();
    expect_terminal_restored(&term);
}

TEST_F(BreakE2e, CtrlCAtAKeyWaitRestoresTheTerminalAndDiesBySigint)
{
    struct {
        const char* name;
        std::string script;
        std::string shown; // on the screen once the key wait has begun
    } const CASES[] = {
        {"menu", MENU_SCRIPT, "Choose 1-3:"},
        {"pause", SC_CLEAR + "Wait" + SC_PAUSE + "a", "Wait" + MORE_PROMPT},
        {"key exit", SC_CLEAR + "Key?" + SC_KEY_EXIT + "-", "Key?"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        std::string script = make_fixture("break.scr", c.script);
        launch(zorek(script));
        ASSERT_TRUE(wait_for_text(&term, c.shown)) << describe_terminal();
        send_to_terminal(&term, "\x03");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "signal " + std::to_string(SIGINT));
        expect_terminal_restored(&term);
        EXPECT_TRUE(wait_for_text(&term, c.shown, 0)) << "the screen was cleared";
    }
}

TEST_F(BreakE2e, TerminatingSignalsAtAKeyWaitRestoreTheTerminal)
{
    std::string script = make_fixture("menu.scr", MENU_SCRIPT);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        launch(zorek(script));
        ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
        kill(term.pid, sig);
        exit_result result = wait_for_exit(&term);
        EXPECT_EQ(describe_exit(result), "signal " + std::to_string(sig)) << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(RedirectE2e, StdoutFileHoldsTheBannerAndTheHelpText)
{
    run_options options = zorek(dir + "/missing.scr");
    options.stdout_file = dir + "/out.txt";
    launch(options);
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 255");
    std::string out = read_file(options.stdout_file);
    size_t banner = out.find(BANNER_START);
    EXPECT_NE(banner, std::string::npos) << out;
    ASSERT_GE(out.size(), HELP_TEXT.size()) << out;
    EXPECT_EQ(out.substr(out.size() - HELP_TEXT.size()), HELP_TEXT);
    EXPECT_LT(banner, out.size() - HELP_TEXT.size());
    EXPECT_EQ(out.find('\r'), std::string::npos) << "line ends in a file are plain \\n";
    EXPECT_EQ(read_screen(&term).find(BANNER_START), std::string::npos) << describe_terminal();
}

TEST_F(RedirectE2e, StdoutFileHoldsThePausePromptWhileTheScreenShowsTheScript)
{
    std::string script = make_fixture("pause.scr", SC_CLEAR + "Shown" + SC_PAUSE + "a" + "After");
    run_options options = zorek(script);
    options.stdout_file = dir + "/out.txt";
    launch(options);
    ASSERT_TRUE(wait_for_text(&term, "Shown")) << describe_terminal();
    pump_terminal(&term, 200);
    ASSERT_TRUE(is_running(&term)) << "the pause did not wait for a key";
    EXPECT_EQ(read_screen(&term).find(MORE_PROMPT), std::string::npos) << describe_terminal();
    send_keys(&term, "k");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    EXPECT_EQ(read_row(&term, 0), "ShownAfter") << describe_terminal();
    std::string out = read_file(options.stdout_file);
    size_t banner = out.find(BANNER_START);
    size_t prompt = out.find(MORE_PROMPT);
    EXPECT_NE(banner, std::string::npos) << out;
    ASSERT_NE(prompt, std::string::npos) << out;
    EXPECT_LT(banner, prompt);
    EXPECT_EQ(out.find(MORE_PROMPT, prompt + 1), std::string::npos) << "prompt written twice";
    expect_terminal_restored(&term);
}

TEST_F(RedirectE2e, KeysFromAPipeAnswerTheMenuAndTheirEndIsTheBreak)
{
    struct {
        const char* name;
        bool no_terminal; // new session without a terminal, stdout to a file
        const char* keys; // all of the key input
        std::string exit;
    } const CASES[] = {
        {"no terminal, key 2", true, "2", "exit 22"},
        {"no terminal, no key in range", true, "x", "signal " + std::to_string(SIGINT)},
        {"no terminal, no key at all", true, "", "signal " + std::to_string(SIGINT)},
        {"screen on the terminal, key 2 from the pipe", false, "2", "exit 22"},
    };
    std::string script = make_fixture("menu.scr", MENU_SCRIPT);
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(script);
        options.stdin_from = STDIN_PIPE;
        options.no_terminal = c.no_terminal;
        if (c.no_terminal)
            options.stdout_file = dir + "/out.txt";
        launch(options);
        if (!c.no_terminal) {
            ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
        }
        send_keys(&term, c.keys);
        close_keys(&term);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        if (c.no_terminal) {
            EXPECT_NE(read_file(options.stdout_file).find(BANNER_START), std::string::npos);
        } else {
            EXPECT_EQ(read_row(&term, 0), "Choose 1-3:B") << describe_terminal();
            expect_terminal_restored(&term);
        }
    }
}

TEST_F(StartE2e, RawPictureIsRefusedWithBellAndMessageThenClearedAfterAKey)
{
    std::string raw = make_fixture("photo.raw", "mhwanh" + std::string(26, '\x01'));
    launch(zorek(raw));
    const std::string MESSAGE = "Viewing .RAW files has been disabled at this time.";
    ASSERT_TRUE(wait_for_text(&term, MESSAGE)) << describe_terminal();
    pump_terminal(&term, 200);
    ASSERT_TRUE(is_running(&term)) << "no key wait after the message";
    int banner = find_row_holding(&term, BANNER_START);
    EXPECT_GE(banner, 0) << "the message must follow the banner\n" << describe_terminal();
    EXPECT_GT(find_row(&term, MESSAGE), banner);
    EXPECT_EQ(term.bells, 1);
    size_t bell = term.output.find('\a');
    EXPECT_LT(bell, term.output.find(MESSAGE)) << "the bell comes before the message";

    send_keys(&term, "k");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    EXPECT_EQ(read_screen(&term).find_first_not_of("\n"), std::string::npos) << "the screen was not cleared\n"
                                                                             << describe_terminal();
    VTermPos cursor = read_cursor(&term);
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.col, 0);
    expect_terminal_restored(&term);
}

using EndE2e = E2eTest;

TEST_F(EndE2e, TheShellsNextLineComesBelowEverythingWritten)
{
    // The shell's prompt line stands above; the program starts at row 1.
    const std::string SHELL_LINE = "$ zorek";
    std::string picture = dir + "/small.gif";
    ASSERT_TRUE(write_gif87a(
        picture, 4, 4, make_palette16(), [](int, int) { return 1; }, false));
    // A reason on standard error that wraps onto a second row, of 150
    // cells: characters of two bytes and one cell make it 2 rows, not 3.
    const std::string reason_around = "zorek: " + dir + "/: No such file or directory";
    ASSERT_LT(reason_around.size(), 100u);
    std::string long_name = dir + "/";
    for (size_t i = reason_around.size(); i < 150; i++)
        long_name += "\u00e9";
    const std::string long_line = "zorek: " + long_name + ": No such file or directory";
    std::vector<size_t> cell_starts; // where each cell's character starts in long_line
    for (size_t at = 0; at < long_line.size(); at++)
        if ((static_cast<unsigned char>(long_line[at]) & 0xC0) != 0x80)
            cell_starts.push_back(at);
    const int long_rows = static_cast<int>((cell_starts.size() + 79) / 80);
    const std::string long_last = long_line.substr(cell_starts[static_cast<size_t>(long_rows - 1) * 80]);
    struct {
        const char* name;
        std::string file;     // the operand: a script, a picture or a missing file
        const char* term;     // TERM
        std::string key_wait; // shown when a key is awaited; the key "k" then goes
        int exit;             // the exit code
        int row;              // where the cursor ends, from 0, at column 0
        std::string above;    // the row above it
        int scrolled;         // rows the end scrolled up to make room
    } const CASES[] = {
        {"help and the reason on standard error",
         dir + "/missing.scr",
         "xterm-256color",
         "",
         255,
         10,
         "zorek: " + dir + "/missing.scr: No such file or directory",
         0},
        {"a reason that wraps", long_name, "xterm-256color", "", 255, 9 + long_rows, long_last, 0},
        {"no mode for the picture (TERM=dumb)", picture, "dumb", "", 251, 6, "", 0},
        {"after the MORE prompt",
         make_fixture("more.scr", "one\r\ntwo" + SC_PAUSE + "a"),
         "xterm-256color",
         "two" + MORE_PROMPT,
         0,
         3,
         "two" + MORE_PROMPT,
         0},
        {"mid-line, over the banner",
         make_fixture("three.scr", "one\r\ntwo\r\nthree"),
         "xterm-256color",
         "",
         0,
         4,
         "three",
         0},
        {"mid-screen, with text below",
         make_fixture("mid.scr",
                      SC_CLEAR + SC_LOCATE + byte_of(20) + byte_of(1) + "low" + SC_LOCATE + byte_of(5) + byte_of(1) +
                          "up"),
         "xterm-256color",
         "",
         0,
         20,
         "low",
         0},
        {"the text position below the text",
         make_fixture("lines.scr", "one\r\n\r\n"),
         "xterm-256color",
         "",
         0,
         3,
         "",
         0},
        {"text on the bottom row",
         make_fixture("bottom.scr", SC_LOCATE + byte_of(25) + byte_of(1) + "last"),
         "xterm-256color",
         "",
         0,
         24,
         "last",
         1},
        {"a clear at the end",
         make_fixture("clear.scr", "text" + SC_CLEAR + byte_of(0)),
         "xterm-256color",
         "",
         0,
         0,
         "",
         0},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(c.file);
        options.term = c.term;
        options.seed_text = SHELL_LINE + "\r\n";
        launch(options);
        if (!c.key_wait.empty()) {
            ASSERT_TRUE(wait_for_text(&term, c.key_wait)) << describe_terminal();
            send_keys(&term, "k");
        }
        ASSERT_EQ(describe_exit(wait_for_exit(&term)), "exit " + std::to_string(c.exit)) << describe_terminal();
        VTermPos cursor = read_cursor(&term);
        EXPECT_EQ(cursor.row, c.row) << describe_terminal();
        EXPECT_EQ(cursor.col, 0);
        EXPECT_EQ(term.scrollback.size(), static_cast<size_t>(c.scrolled));
        if (c.row > 0) {
            EXPECT_EQ(read_row(&term, c.row - 1), c.above) << describe_terminal();
        }
        // The shell writes its next line: it overwrites nothing.
        vterm_input_write(term.vt, "[RC=0]", 6);
        EXPECT_EQ(read_row(&term, c.row), "[RC=0]") << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(EndE2e, ATerminatingSignalLeavesTheShellALineBelowTheText)
{
    std::string script = make_fixture("wait.scr", "one\r\ntwo" + SC_KEY_EXIT + "-");
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        launch(zorek(script));
        ASSERT_TRUE(wait_for_text(&term, "two")) << describe_terminal();
        kill(term.pid, sig);
        ASSERT_EQ(describe_exit(wait_for_exit(&term)), "signal " + std::to_string(sig));
        VTermPos cursor = read_cursor(&term);
        EXPECT_EQ(cursor.row, 2) << describe_terminal();
        EXPECT_EQ(cursor.col, 0);
        expect_terminal_restored(&term);
    }
}

TEST_F(ScriptE2e, OutputProcessingIsOffWhileTheScreenIsTakenAndMessagesEndLinesWithCrLf)
{
    std::string script = make_fixture("pause.scr", "one\r\ntwo" + SC_PAUSE + "a");
    launch(zorek(script));
    ASSERT_TRUE(wait_for_text(&term, "two" + MORE_PROMPT)) << describe_terminal();
    struct termios modes;
    ASSERT_TRUE(read_pty_modes(&term, &modes));
    EXPECT_EQ(modes.c_oflag & OPOST, 0u) << "output processing left on";
    // What the terminal got is what the program wrote: the banner's line
    // ends as CR LF, and no CR doubled by the line discipline.
    EXPECT_NE(term.output.find(BANNER_START + "\r\n\r\n"), std::string::npos) << describe_terminal();
    EXPECT_EQ(term.output.find("\r\r"), std::string::npos) << describe_terminal();
    send_keys(&term, "k");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    expect_terminal_restored(&term);
}
