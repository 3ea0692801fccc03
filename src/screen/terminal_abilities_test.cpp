// Tests of what the terminal draws with: from the environment, from its
// replies, its cell size and its colours for symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/terminal_abilities.h"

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
// reply ends the wait), and between them only what the environment leaves
// open and could change what is drawn.
TEST(StartQueries, AskOnlyWhatTheEnvironmentLeavesOpen)
{
    const std::string CPR = ESC "[6n", KITTY = ESC "_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST, CELL = ESC "[16t",
                      SIXEL = ESC "[?2;1;0S", DA1 = ESC "[c";
    struct {
        const char* name;
        bool kind_known;
        graphics_kind kind;
        bool pixel_size_known;
        std::string queries;
    } const rows[] = {
        {"nothing known", false, GRAPHICS_SYMBOLS, false, CPR + KITTY + CPR + CELL + SIXEL + DA1},
        {"pixel size told", false, GRAPHICS_SYMBOLS, true, CPR + KITTY + CPR + SIXEL + DA1},
        {"tmux: symbols", true, GRAPHICS_SYMBOLS, false, CPR + DA1},
        {"foot: sixels", true, GRAPHICS_SIXELS, false, CPR + CELL + SIXEL + DA1},
        {"foot with a pixel size", true, GRAPHICS_SIXELS, true, CPR + SIXEL + DA1},
        {"kitty", true, GRAPHICS_KITTY, false, CPR + CELL + DA1},
        {"iTerm2 with a pixel size", true, GRAPHICS_ITERM2, true, CPR + DA1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start_queries q = choose_start_queries(r.kind_known, r.kind, r.pixel_size_known);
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

TEST(SymbolColorDepth, TruecolorThen256colorNameElse16)
{
    EXPECT_EQ(symbol_color_depth(true, "xterm"), 24);
    EXPECT_EQ(symbol_color_depth(true, nullptr), 24);
    EXPECT_EQ(symbol_color_depth(false, "xterm-256color"), 256);
    EXPECT_EQ(symbol_color_depth(false, "screen-256color"), 256);
    EXPECT_EQ(symbol_color_depth(false, "xterm"), 16);
    EXPECT_EQ(symbol_color_depth(false, "linux"), 16);
    EXPECT_EQ(symbol_color_depth(false, nullptr), 16);
}

} // namespace
