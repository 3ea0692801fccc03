// The real binary showing GIF87a pictures on a terminal.
#include <csignal>

#include "e2e_support.h"

using PictureE2e = E2eTest;

namespace {

// A 320 x 200 picture, left half red, right half blue.
bool write_red_blue_gif(const std::string& path)
{
    return write_gif87a(
        path, 320, 200, make_palette16(), [](int x, int) { return static_cast<uint8_t>(x < 160 ? 1 : 2); }, false);
}

// The kitty graphics query that zorek asks at start.

// How many times bytes occur in text.
int count_of(const std::string& text, const std::string& bytes)
{
    int n = 0;
    for (size_t at = text.find(bytes); at != std::string::npos; at = text.find(bytes, at + 1))
        n++;
    return n;
}

bool is_blue(unsigned rgb)
{
    return (rgb >> 16) <= 0x40 && ((rgb >> 8) & 0xFF) <= 0x40 && (rgb & 0xFF) >= 0xC0;
}

// Whether a cell of block graphics shows some of the colour: its background
// where it is blank, else either of its colours.
bool cell_shows(const cell_info& cell, bool (*is_color)(unsigned))
{
    if (cell.glyph.empty() || cell.glyph == U" ")
        return is_color(cell.bg.shown);
    return is_color(cell.fg.shown) || is_color(cell.bg.shown);
}

} // namespace

TEST_F(PictureE2e, ShownOnTheAlternateScreenUntilAKeyThenTheMainScreenIsCleared)
{
    std::string picture = dir + "/halves.gif";
    ASSERT_TRUE(write_red_blue_gif(picture));
    for (bool truecolor : {true, false}) {
        SCOPED_TRACE(truecolor ? "COLORTERM=truecolor" : "256 colours");
        run_options options = zorek(picture);
        options.truecolor = truecolor;
        launch(options);
        // The bell comes once the picture is drawn, before the key wait.
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        pump_terminal(&term, 200);
        ASSERT_TRUE(is_running(&term)) << "no key wait after the picture";
        EXPECT_TRUE(term.altscreen) << "the picture is not on the alternate screen";
        EXPECT_FALSE(term.cursor_visible) << "the cursor shows over the picture";
        // One round trip, at start: the graphics mode asks nothing.
        size_t alternate = term.output.find("\x1b[?1049h");
        EXPECT_EQ(count_of(term.output, "\x1b[c"), 1) << describe_terminal();
        EXPECT_EQ(term.output.find("\x1b[6n", alternate), std::string::npos) << "a cursor report asked";
        EXPECT_EQ(term.output.find("\x1b_G", alternate), std::string::npos) << "the kitty query asked again";
        EXPECT_LT(term.output.find("\x1b[c"), alternate) << "the device attributes asked after the start";

        // Left half red, right half blue: along the middle row, the first
        // coloured cell is red and the last blue.
        int first = -1, last = -1, red = 0, blue = 0;
        bool first_red = false, last_blue = false;
        for (int c = 0; c < 80; c++) {
            cell_info cell = read_cell(&term, 12, c);
            bool r = cell_shows(cell, is_red), b = cell_shows(cell, is_blue);
            red += r;
            blue += b;
            if (!r && !b)
                continue;
            if (first < 0) {
                first = c;
                first_red = r && !b;
            }
            last = c;
            last_blue = b && !r;
        }
        EXPECT_TRUE(first_red) << describe_terminal();
        EXPECT_TRUE(last_blue);
        EXPECT_GE(red, 10) << "red cells on the middle row";
        EXPECT_GE(blue, 10) << "blue cells on the middle row";
        EXPECT_GE(last - first + 1, 40) << "the picture should fill most of the width";
        // The terminal's output processing is off: a line feed not after a
        // carriage return would not go back to column 1.
        for (size_t at = term.output.find('\n'); at != std::string::npos; at = term.output.find('\n', at + 1))
            EXPECT_TRUE(at > 0 && term.output[at - 1] == '\r') << "a bare LF at byte " << at;

        send_keys(&term, "k");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
        EXPECT_FALSE(term.altscreen);
        EXPECT_EQ(read_screen(&term).find_first_not_of("\n"), std::string::npos) << "the main screen was not cleared\n"
                                                                                 << describe_terminal();
        // In the terminal's own colours, as it was found: not in black.
        for (int row : {0, 12, 24})
            EXPECT_EQ(describe_color(read_cell(&term, row, 40).bg), "default") << "row " << row;
        expect_terminal_restored(&term);
    }
}

TEST_F(PictureE2e, KeyDuringDrawingStopsItAndASecondKeyLeavesWith247)
{
    std::string picture = dir + "/large.gif";
    ASSERT_TRUE(write_noise_gif(picture));
    struct {
        const char* name;
        int stdin_from;
    } const CASES[] = {
        {"keys from the terminal", STDIN_TERMINAL},
        {"keys from a pipe", STDIN_PIPE},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(picture);
        options.stdin_from = c.stdin_from;
        // A key typed before the program starts is waiting when the first
        // row is drawn, however fast the picture decodes and however late
        // the test gets to run (the terminal keeps what is typed before the
        // program reads it).
        options.keys_ahead = "x";
        launch(options);
        ASSERT_TRUE(wait_for_output(&term, BANNER_START)) << describe_terminal();
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        pump_terminal(&term, 200);
        ASSERT_TRUE(is_running(&term)) << "the stopped picture must wait for a second key";
        EXPECT_TRUE(term.altscreen);
        send_keys(&term, "y");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 247") << describe_terminal();
        EXPECT_EQ(read_screen(&term).find_first_not_of("\n"), std::string::npos) << "the main screen was not cleared\n"
                                                                                 << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(PictureE2e, WithoutAUsableTerminalNoModeMessageAndExit251)
{
    std::string picture = dir + "/halves.gif";
    ASSERT_TRUE(write_red_blue_gif(picture));
    struct {
        const char* name;
        bool no_terminal;
        const char* term;
    } const CASES[] = {
        {"no controlling terminal", true, "xterm-256color"},
        {"TERM=dumb", false, "dumb"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(picture);
        options.no_terminal = c.no_terminal;
        options.term = c.term;
        // Keys from a pipe that stays open: a key wait here would hang,
        // and show as a timeout rather than as the break.
        if (c.no_terminal)
            options.stdin_from = STDIN_PIPE;
        options.stdout_file = dir + "/out.txt";
        launch(options);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 251") << describe_terminal();
        std::string out = read_file(options.stdout_file);
        size_t banner = out.find(BANNER_START);
        EXPECT_NE(banner, std::string::npos) << out;
        ASSERT_GE(out.size(), NO_MODE_TEXT.size()) << out;
        EXPECT_EQ(out.substr(out.size() - NO_MODE_TEXT.size()), NO_MODE_TEXT);
        EXPECT_EQ(out.find('\a'), std::string::npos) << "no bell without a picture";
        EXPECT_FALSE(term.altscreen);
    }
}

TEST_F(PictureE2e, CtrlCAtThePictureKeyWaitLeavesTheAlternateScreen)
{
    std::string picture = dir + "/halves.gif";
    ASSERT_TRUE(write_red_blue_gif(picture));
    launch(zorek(picture));
    ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
    ASSERT_TRUE(term.altscreen);
    send_to_terminal(&term, "\x03");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "signal " + std::to_string(SIGINT));
    expect_terminal_restored(&term);
}

// Terminals that report sizes no real one has, or too small for one band of
// sixels: the picture is still drawn, a key leaves it with 0 and the
// terminal is as it was.  The emulator stays 80 x 25; only the pty lies,
// and its replies say sixels (foot) or kitty images (xterm-kitty).
TEST_F(PictureE2e, HostileTerminalSizesStillShowThePictureAndAKeyLeaves)
{
    std::string picture = dir + "/halves.gif";
    ASSERT_TRUE(write_red_blue_gif(picture));
    struct {
        const char* name;
        const char* term; // foot draws sixels, xterm-kitty kitty images, the rest symbols
        int rows, columns, pixel_width, pixel_height;
        const char* drawn; // bytes the picture's output holds; "" not checked
    } const CASES[] = {
        {"symbols, 32767 x 32767 cells", "xterm-256color", 32767, 32767, 0, 0, ""},
        {"symbols, 65535 x 65535 cells", "xterm-256color", 65535, 65535, 0, 0, ""},
        {"sixels, 32767 x 32767 cells", "foot", 32767, 32767, 0, 0, "q\"1;1;"},
        {"kitty, 65535 x 65535 cells of 1 x 1 pixels", "xterm-kitty", 65535, 65535, 65535, 65535, "\x1b_Ga=T"},
        {"sixels, 2 x 3 cells of 65535 x 65535 pixels", "foot", 2, 3, 65535, 65535, ""},
        {"sixels, 5 x 5 cells, 5 x 5 pixels in all", "foot", 5, 5, 5, 5, ""},
        {"sixels, 3 x 80 cells of 1 x 2 pixels", "foot", 3, 80, 80, 6, ""},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(picture);
        options.term = c.term;
        if (std::string(c.term) == "foot")
            options.device_attributes = "\x1b[?62;4c";
        if (std::string(c.term) == "xterm-kitty")
            options.extra_replies = {{KITTY_QUERY, KITTY_QUERY_OK}};
        options.pty_rows = c.rows;
        options.pty_columns = c.columns;
        options.pixel_width = c.pixel_width;
        options.pixel_height = c.pixel_height;
        launch(options);
        bool drawn = wait_until(&term, [&] { return term.bells > 0 || !is_running(&term); });
        if (!drawn || !is_running(&term)) {
            ADD_FAILURE() << "no key wait after the picture: " << describe_exit(wait_for_exit(&term)) << "\n"
                          << describe_terminal();
            continue;
        }
        EXPECT_NE(term.output.find(c.drawn), std::string::npos) << "not drawn as the replies say";
        send_keys(&term, "x");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
        expect_terminal_restored(&term);
    }
}

// The columns of the middle row that show some of the red and blue picture.
int count_picture_columns(pty_terminal* t)
{
    int columns = 0;
    for (int c = 0; c < 80; c++) {
        cell_info cell = read_cell(t, 12, c);
        columns += cell_shows(cell, is_red) || cell_shows(cell, is_blue);
    }
    return columns;
}

// A terminal that tells no cell size (no pixels through TIOCGWINSZ, no
// answer to CSI 16 t), as every VTE terminal: its text area (CSI 14 t, here
// 720 x 525 pixels at 80 x 25, VTE's 9 x 21 cells) gives the cell, and the
// picture keeps its 4:3 shape: 78 columns of symbols over 25 rows, where
// cells taken as 10 x 20 give 67.
TEST_F(PictureE2e, TheTextAreaGivesTheCellWhereTheCellIsNotTold)
{
    std::string picture = dir + "/halves.gif";
    ASSERT_TRUE(write_red_blue_gif(picture));
    struct {
        const char* name;
        bool text_area; // the terminal answers CSI 14 t
        int columns;    // the picture's width on the middle row
    } const CASES[] = {
        {"the text area told", true, 78},
        {"nothing told: cells of 10 x 20", false, 67},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(picture);
        if (c.text_area)
            options.extra_replies = {{"\x1b[14t", "\x1b[4;525;720t"}};
        launch(options);
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        pump_terminal(&term, 100);
        EXPECT_NEAR(count_picture_columns(&term), c.columns, 1) << describe_terminal();
        send_keys(&term, "k");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    }
}

// An environment left over from another terminal (LC_TERMINAL=iTerm2, which
// VS Code keeps when started from an iTerm2 shell) chooses no images that
// the terminal cannot read: the terminal answers the device attributes
// without sixels, and the picture is drawn in symbols, which it shows.
TEST_F(PictureE2e, RepliesWeighAboveAnEnvironmentLeftOver)
{
    std::string picture = dir + "/halves.gif";
    ASSERT_TRUE(write_red_blue_gif(picture));
    for (const char* left_over : {"LC_TERMINAL=iTerm2", "TERM_PROGRAM=iTerm.app"}) {
        SCOPED_TRACE(left_over);
        run_options options = zorek(picture);
        options.environment = {left_over};
        launch(options);
        ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
        pump_terminal(&term, 100);
        EXPECT_EQ(term.output.find("\x1b]1337;File="), std::string::npos) << "an iTerm2 image sent";
        EXPECT_GE(count_picture_columns(&term), 40) << describe_terminal();
        send_keys(&term, "k");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    }
}
