// Tests of what the terminal draws with: from the environment, from its
// replies, its cell size and its colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/terminal/terminal_abilities.h"

namespace {

#define ESC "\x1b"
#define ST ESC "\\"
#define DA1_VT220 ESC "[?62;1;6;22c"
#define DA1_SIXEL ESC "[?62;4;6;22c"
#define KITTY_OK ESC "_Gi=31;OK" ST

struct environment_row {
    std::vector<const char*> variables;
    bool decided;
    graphics_kind kind;
};

TEST(KindFromEnvironment, NamesOnlyWhatItKnows)
{
    const environment_row rows[] = {
        {{"TERM=xterm-kitty"}, true, GRAPHICS_KITTY},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, true, GRAPHICS_ITERM2},
        {{"TERM=xterm-256color", "LC_TERMINAL=iTerm2"}, true, GRAPHICS_ITERM2},
        {{"TERM=foot"}, true, GRAPHICS_SIXELS},
        {{"TERM=xterm-kitty", "TMUX=/tmp/tmux-0/default,1,0"}, true, GRAPHICS_SYMBOLS},
        {{"TERM=screen-256color", "TMUX=/tmp/tmux-0/default,1,0", "TERM_PROGRAM=iTerm.app"}, true, GRAPHICS_SYMBOLS},
        {{"TERM=xterm-kitty", "TMUX="}, true, GRAPHICS_KITTY},          // set but empty: not inside tmux
        {{"TERM=foot", "STY=1234.pts-0.host"}, true, GRAPHICS_SYMBOLS}, // GNU screen
        {{"TERM=screen-256color"}, true, GRAPHICS_SYMBOLS},             // a multiplexer over ssh
        {{"TERM=tmux-256color"}, true, GRAPHICS_SYMBOLS},
        {{"TERM=linux"}, true, GRAPHICS_SYMBOLS}, // the Linux console
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, false, GRAPHICS_SYMBOLS},
        {{"TERM=xterm"}, false, GRAPHICS_SYMBOLS},
        {{}, false, GRAPHICS_SYMBOLS},
    };
    for (const environment_row& r : rows) {
        std::vector<char*> envp;
        for (const char* v : r.variables) {
            envp.push_back(const_cast<char*>(v));
        }
        envp.push_back(nullptr);
        graphics_kind kind = GRAPHICS_SYMBOLS;
        SCOPED_TRACE(r.variables.empty() ? "(empty)" : r.variables[0]);
        ASSERT_EQ(kind_from_environment(envp.data(), &kind), r.decided);
        if (r.decided) {
            EXPECT_EQ(kind, r.kind);
        }
    }
}

// Escape sequences made readable for a failure message.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        out += c == '\x1b' ? std::string("ESC") : std::string(1, c);
    }
    return out;
}

struct reply_row {
    const char* replies;
    graphics_kind kind;
};

TEST(KindFromReplies, KittyOkThenSixelAttributeElseSymbols)
{
    const reply_row rows[] = {
        {KITTY_OK DA1_VT220, GRAPHICS_KITTY},
        {KITTY_OK DA1_SIXEL, GRAPHICS_KITTY}, // kitty images are the better choice
        {DA1_SIXEL, GRAPHICS_SIXELS},
        {ESC "[?63;1;2;6;22;4c", GRAPHICS_SIXELS},                     // 4 last
        {ESC "_Gi=31;ENOTSUPPORTED:no" ST DA1_SIXEL, GRAPHICS_SIXELS}, // kitty error
        {ESC "_Gi=31;ENOTSUPPORTED:no" ST DA1_VT220, GRAPHICS_SYMBOLS},
        {DA1_VT220, GRAPHICS_SYMBOLS},
        {ESC "[?64;14;22c", GRAPHICS_SYMBOLS}, // 14 and 44 are not 4
        {ESC "[?65;44;1c", GRAPHICS_SYMBOLS},
        {ESC "[?4;2c", GRAPHICS_SYMBOLS},             // 4 as the class is not the attribute
        {ESC "[?1;2c", GRAPHICS_SYMBOLS},             // a VT100
        {ESC "[?62;4", GRAPHICS_SYMBOLS},             // cut short
        {ESC "[6;20;10t" DA1_SIXEL, GRAPHICS_SIXELS}, // other replies before
        {"", GRAPHICS_SYMBOLS},                       // no reply at all
    };
    for (const reply_row& r : rows) {
        SCOPED_TRACE(printable(r.replies));
        EXPECT_EQ(kind_from_replies(r.replies), r.kind);
    }
}

#define ITERM2_VERSION ESC "P>|iTerm2 3.5.0" ST

// The replies weigh above the environment: a variable left over from
// another terminal (LC_TERMINAL=iTerm2 in VS Code started from iTerm2,
// TERM=xterm-kitty kept by a shell) never chooses images that the terminal
// in front of the user cannot read.  The environment speaks only where no
// device attributes came back.
TEST(ChooseGraphicsKind, RepliesWeighAboveTheEnvironment)
{
    struct {
        const char* name;
        bool environment_known;
        graphics_kind environment;
        const char* replies;
        graphics_kind kind;
    } const rows[] = {
        {"kitty", true, GRAPHICS_KITTY, KITTY_OK DA1_VT220, GRAPHICS_KITTY},
        {"kitty unknown to the environment", false, GRAPHICS_SYMBOLS, KITTY_OK DA1_VT220, GRAPHICS_KITTY},
        {"iTerm2 names itself", true, GRAPHICS_ITERM2, ITERM2_VERSION DA1_SIXEL, GRAPHICS_ITERM2},
        {"iTerm2 over ssh, LC_TERMINAL lost", false, GRAPHICS_SYMBOLS, ITERM2_VERSION DA1_SIXEL, GRAPHICS_ITERM2},
        {"LC_TERMINAL=iTerm2 left over, DA1 says sixels (xterm.js)",
         true,
         GRAPHICS_ITERM2,
         ESC "P>|xterm.js(6.0.0)" ST DA1_SIXEL,
         GRAPHICS_SIXELS},
        {"LC_TERMINAL=iTerm2 left over, no images (VTE)", true, GRAPHICS_ITERM2, ESC "[?65;1;9c", GRAPHICS_SYMBOLS},
        {"TERM=xterm-kitty left over, sixels", true, GRAPHICS_KITTY, DA1_SIXEL, GRAPHICS_SIXELS},
        {"TERM=xterm-kitty left over, no images", true, GRAPHICS_KITTY, DA1_VT220, GRAPHICS_SYMBOLS},
        {"sixels by TERM, and by DA1", true, GRAPHICS_SIXELS, DA1_SIXEL, GRAPHICS_SIXELS},
        {"sixels by TERM, not by DA1", true, GRAPHICS_SIXELS, DA1_VT220, GRAPHICS_SYMBOLS},
        {"no reply: the environment's iTerm2", true, GRAPHICS_ITERM2, "", GRAPHICS_ITERM2},
        {"no reply: the environment's kitty", true, GRAPHICS_KITTY, "", GRAPHICS_KITTY},
        {"no reply, no word", false, GRAPHICS_SYMBOLS, "", GRAPHICS_SYMBOLS},
        {"replies but no device attributes", true, GRAPHICS_ITERM2, ESC "[1;1R" ESC "[6;20;10t", GRAPHICS_ITERM2},
        {"a DA1 cut short is none", true, GRAPHICS_ITERM2, ESC "[?62;1", GRAPHICS_ITERM2},
        {"another terminal's version", true, GRAPHICS_ITERM2, ESC "P>|XTerm(379)" ST DA1_VT220, GRAPHICS_SYMBOLS},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(choose_graphics_kind(r.environment_known, r.environment, r.replies), r.kind);
    }
}

TEST(ParseCellSize, ReadsHeightThenWidth)
{
    int width = -1, height = -1;
    EXPECT_TRUE(parse_cell_size(ESC "[6;17;8t", &width, &height));
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 17);
    EXPECT_TRUE(parse_cell_size(DA1_VT220 ESC "[4;600;800t" ESC "[6;20;10t", &width, &height));
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 20);
    // Numbers past any terminal's are taken as the largest, never overflowed.
    EXPECT_TRUE(parse_cell_size(ESC "[6;2147483647;99999999999999999999t", &width, &height));
    EXPECT_EQ(width, REPLY_NUMBER_MAX);
    EXPECT_EQ(height, REPLY_NUMBER_MAX);

    const char* bad[] = {"", ESC "[4;600;800t", ESC "[6;20t", ESC "[6;0;10t", ESC "[6;20;10", ESC "[?6;20;10t"};
    for (const char* reply : bad) {
        width = height = -1;
        EXPECT_FALSE(parse_cell_size(reply, &width, &height)) << printable(reply);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
    }
}

// VTE tells no cell size (no CSI 16 t, 0 pixels through TIOCGWINSZ) but its
// text area (CSI 4 ; 525 ; 720 t at 80 x 25): its cells are 9 x 21.
TEST(CellFromTextArea, TheAreaOverTheCells)
{
    int width = -1, height = -1;
    EXPECT_TRUE(parse_text_area(DA1_VT220 ESC "[6;20;10t" ESC "[4;525;720t", &width, &height));
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 525);
    width = height = -1;
    EXPECT_FALSE(parse_text_area(ESC "[6;525;720t" ESC "[4;525t" ESC "[?4;525;720t", &width, &height));
    EXPECT_EQ(width, -1);

    struct {
        const char* name;
        int area_width, area_height, rows, columns;
        int width, height; // 0: none
    } const rows[] = {
        {"VTE at 80 x 25", 720, 525, 25, 80, 9, 21},
        {"VTE at 160 x 50", 1440, 1050, 50, 160, 9, 21},
        {"a pixel of padding", 722, 526, 25, 80, 9, 21},
        {"the largest reply over one cell",
         REPLY_NUMBER_MAX,
         REPLY_NUMBER_MAX,
         1,
         1,
         REPLY_NUMBER_MAX,
         REPLY_NUMBER_MAX},
        {"smaller than a pixel a cell", 79, 525, 25, 80, 0, 0},
        {"no cells told", 720, 525, 0, 0, 0, 0},
        {"no area", 0, 0, 25, 80, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        width = height = -1;
        bool found = derive_cell_size(r.area_width, r.area_height, r.rows, r.columns, &width, &height);
        EXPECT_EQ(found, r.width != 0);
        EXPECT_EQ(width, found ? r.width : -1);
        EXPECT_EQ(height, found ? r.height : -1);
    }
}

TEST(ParseSixelLimit, ReadsTheGeometryOfASuccessfulRead)
{
    struct {
        const char* replies;
        int width, height; // 0: none
    } const rows[] = {
        {ESC "[?2;0;1000;1000S", 1000, 1000},                        // xterm's default
        {DA1_SIXEL ESC "[?1;0;256S" ESC "[?2;0;996;738S", 996, 738}, // colour registers first
        {ESC "[?2;0;70000;2147483647S", REPLY_NUMBER_MAX, REPLY_NUMBER_MAX},
        {ESC "[?2;3;0S", 0, 0},         // failure
        {ESC "[?2;1;0S", 0, 0},         // the query itself, echoed
        {ESC "[?2;0;0;1000S", 0, 0},    // no width
        {ESC "[?1;0;1000;1000S", 0, 0}, // another item
        {ESC "[2;0;1000;1000S", 0, 0},  // no private marker: a scroll, not a reply
        {ESC "[?2;0;1000;1000", 0, 0},  // cut short
        {"", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(printable(r.replies));
        int width = -1, height = -1;
        bool found = parse_sixel_limit(r.replies, &width, &height);
        EXPECT_EQ(found, r.width != 0);
        EXPECT_EQ(width, found ? r.width : -1);
        EXPECT_EQ(height, found ? r.height : -1);
    }
}

TEST(ParseCursorReports, WellFormedReportsInTheOrderTheyCame)
{
    struct {
        const char* replies;
        int count;
        int rows[2], columns[2];
    } const rows[] = {
        {ESC "[12;40R", 1, {12}, {40}},
        {DA1_VT220 ESC "[3;7R", 1, {3}, {7}},                     // other replies before
        {ESC "[1;1R" KITTY_OK ESC "[5;9R", 2, {1, 5}, {1, 9}},    // before and after a query
        {ESC "[1;1R" ESC "[5;9R" ESC "[6;6R", 2, {1, 5}, {1, 9}}, // at most two asked
        {ESC "[5;9R" ESC "[0;3R", 1, {5}, {9}},                   // a row of 0 is no report
        {ESC "[5;9R" ESC "[2;x1R", 1, {5}, {9}},                  // nor is a broken one
        {ESC "[99999;3R", 1, {REPLY_NUMBER_MAX}, {3}},            // bounded
        {ESC "[5R", 0, {}, {}},                                   // one number is F3 with a modifier
        {ESC "[;3R", 0, {}, {}},
        {ESC "[?5;3R", 0, {}, {}},
        {"12;40R", 0, {}, {}},
        {ESC "[12;40", 0, {}, {}}, // cut short
        {"", 0, {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(printable(r.replies));
        int found_rows[2] = {-1, -1}, found_columns[2] = {-1, -1};
        ASSERT_EQ(parse_cursor_reports(r.replies, 2, found_rows, found_columns), r.count);
        for (int i = 0; i < r.count; ++i) {
            EXPECT_EQ(found_rows[i], r.rows[i]);
            EXPECT_EQ(found_columns[i], r.columns[i]);
        }
        if (r.count < 2) {
            EXPECT_EQ(found_rows[1], -1) << "stored past the reports found";
        }
    }
}

// What is asked at start: the cursor first, the device attributes last (their
// reply ends the wait); between them, wherever images may be drawn, the
// graphics queries and the colour query (with a second cursor report after
// them, which tells whether any was printed), the cell size where the pixels
// are not told, and the sixel limit.
TEST(StartQueries, AskWhatTheEnvironmentLeavesOpen)
{
    const std::string CPR = ESC "[6n", KITTY = ESC "_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST,
                      COLORS = ESC "[38;2;1;2;3m" ESC "P$qm" ST ESC "[0m", VERSION = ESC "[>0q",
                      CELL = ESC "[16t" ESC "[14t", SIXEL = ESC "[?2;1;0S", DA1 = ESC "[c";
    struct {
        const char* name;
        bool ruled_out, direct_color_known, pixel_size_known;
        std::string queries;
    } const rows[] = {
        {"nothing known", false, false, false, CPR + KITTY + COLORS + VERSION + CPR + CELL + SIXEL + DA1},
        {"pixel size told", false, false, true, CPR + KITTY + COLORS + VERSION + CPR + SIXEL + DA1},
        {"COLORTERM=truecolor", false, true, false, CPR + KITTY + VERSION + CPR + CELL + SIXEL + DA1},
        {"tmux, GNU screen, the Linux console", true, false, false, CPR + DA1},
        {"tmux with a pixel size and COLORTERM", true, true, true, CPR + DA1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start_queries q = choose_start_queries(r.ruled_out, r.direct_color_known, r.pixel_size_known);
        EXPECT_EQ(printable(compose_start_queries(q)), printable(r.queries));
        EXPECT_EQ(count_cursor_queries(q), q.kitty ? 2 : 1);
    }
}

// A terminal that printed the kitty query as text moved its cursor between the
// two reports: the text is blanked and the start put back where it began,
// also when it wrapped and scrolled the screen.
TEST(EraseTheQueryPrinted, BlanksExactlyWhatWasPrinted)
{
    struct {
        const char* name;
        int rows, columns, before_row, before_column, after_row, after_column;
        int start_row, start_column;
        std::string erase;
    } const rows[] = {
        {"nothing printed", 25, 80, 4, 1, 4, 1, 4, 1, ""},
        {"on one row", 25, 80, 4, 5, 4, 36, 4, 5, ESC "[4;5H" + std::string(31, ' ') + ESC "[4;5H"},
        {"wrapped to the next row",
         25,
         80,
         4,
         70,
         5,
         21,
         4,
         70,
         ESC "[4;70H" + std::string(11, ' ') + ESC "[5;1H" + std::string(20, ' ') + ESC "[4;70H"},
        {"wrapped on the bottom row, which scrolled",
         25,
         80,
         25,
         70,
         25,
         21,
         24,
         70,
         ESC "[24;70H" + std::string(11, ' ') + ESC "[25;1H" + std::string(20, ' ') + ESC "[24;70H"},
        {"ending on the last column, a wrap pending",
         25,
         80,
         3,
         50,
         3,
         80,
         3,
         50,
         ESC "[3;50H" + std::string(31, ' ') + ESC "[3;50H"},
        {"a one-row terminal: the start scrolled away",
         1,
         80,
         1,
         70,
         1,
         21,
         1,
         1,
         ESC "[1;1H" + std::string(20, ' ') + ESC "[1;1H"},
        {"moved back without a scroll: not printed", 25, 80, 10, 40, 9, 1, 10, 40, ""},
        {"moved too far to be the query", 25, 80, 2, 1, 20, 1, 2, 1, ""},
        {"reports past the screen are clamped",
         25,
         80,
         300,
         5,
         300,
         36,
         25,
         5,
         ESC "[25;5H" + std::string(31, ' ') + ESC "[25;5H"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int start_row = -1, start_column = -1;
        std::string erase = erase_printed_query(
            r.rows, r.columns, r.before_row, r.before_column, r.after_row, r.after_column, &start_row, &start_column);
        EXPECT_EQ(printable(erase), printable(r.erase));
        EXPECT_EQ(start_row, r.start_row);
        EXPECT_EQ(start_column, r.start_column);
    }
}

TEST(ColorDepthFromEnvironment, TruecolorOrADirectNameThen256colorNameElse16)
{
    EXPECT_EQ(color_depth_from_environment(true, "xterm"), 24);
    EXPECT_EQ(color_depth_from_environment(true, nullptr), 24);
    EXPECT_EQ(color_depth_from_environment(false, "xterm-256color"), 256);
    EXPECT_EQ(color_depth_from_environment(false, "screen-256color"), 256);
    EXPECT_EQ(color_depth_from_environment(false, "xterm"), 16);
    EXPECT_EQ(color_depth_from_environment(false, "linux"), 16);
    EXPECT_EQ(color_depth_from_environment(false, nullptr), 16);
    EXPECT_EQ(color_depth_from_environment(false, "xterm-direct"), 24);
    EXPECT_EQ(color_depth_from_environment(false, "konsole-direct"), 24);
    EXPECT_EQ(color_depth_from_environment(false, "xterm-truecolor"), 24);
    EXPECT_EQ(color_depth_from_environment(false, "rxvt-unicode-256color"), 256);
}

#define RQSS(reply) ESC "P1$r" reply ST

// The colours from the environment and the terminal's reply to the colour
// query (the direct colour 1, 2, 3 set, then DECRQSS of the SGR), as real
// terminals answer it: the most that either tells.
TEST(ChooseColorDepth, TheMostThatTheEnvironmentOrTheReplyTells)
{
    struct {
        const char* name;
        bool truecolor; // COLORTERM=truecolor
        const char* term;
        const char* replies;
        int depth;
    } const rows[] = {
        {"xterm", false, "xterm", RQSS("0;38:2::1:2:3m") DA1_VT220, 24},
        {"kitty over ssh", false, "xterm-kitty", RQSS("38:2:1:2:3m"), 24},
        {"libvterm", false, "xterm-256color", RQSS("38;2;1;2;3m"), 24},
        {"mlterm: the nearest palette entry", false, "mlterm", RQSS("0;38;5;16m"), 256},
        {"xterm without direct colour", false, "xterm", RQSS("0;38:5:16m"), 256},
        {"VTE: an invalid request", false, "xterm-256color", ESC "P0$r" ST, 256},
        {"VTE with COLORTERM", true, "xterm-256color", ESC "P0$r" ST, 24},
        {"xterm.js reports 0m whatever is set", true, "xterm-256color", RQSS("0m"), 24},
        {"konsole over ssh: no reply", false, "xterm-256color", DA1_SIXEL, 256},
        {"alacritty over ssh: no reply", false, "alacritty", ESC "[?6c", 16},
        {"a direct TERM name", false, "xterm-direct", "", 24},
        {"no TERM, no reply", false, nullptr, "", 16},
        {"a background only is no answer", false, "xterm", RQSS("48:2::1:2:3m"), 16},
        {"38 with another colour space", false, "xterm", RQSS("38;3;1;2;3m"), 16},
        {"the reply cut short", false, "xterm", ESC "P1$r0;38:2::1:2:3m", 16},
        {"not in a reply", false, "xterm", "38;2;1;2;3m" ESC "[38:2:1:2:3m", 16},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(choose_color_depth(r.truecolor, r.term, r.replies), r.depth) << printable(r.replies);
    }
}

} // namespace
