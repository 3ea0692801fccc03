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
        {{"TERM=xterm-kitty", "TMUX="}, true, GRAPHICS_KITTY}, // set but empty: not inside tmux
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

    const char* bad[] = {"", ESC "[4;600;800t", ESC "[6;20t", ESC "[6;0;10t", ESC "[6;20;10"};
    for (const char* reply : bad) {
        width = height = -1;
        EXPECT_FALSE(parse_cell_size(reply, &width, &height)) << printable(reply);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
    }
}

TEST(ParseCursorReport, TheLastWellFormedReportAmongTheReplies)
{
    struct {
        const char* replies;
        int row, column; // 0: no report
    } const rows[] = {
        {ESC "[12;40R", 12, 40},
        {DA1_VT220 ESC "[3;7R", 3, 7},    // other replies before
        {ESC "[1;1R" ESC "[5;9R", 5, 9},  // the last wins
        {ESC "[5;9R" ESC "[0;3R", 5, 9},  // a row of 0 is no report
        {ESC "[5;9R" ESC "[2;x1R", 5, 9}, // nor is a broken one
        {ESC "[5R", 0, 0},                // one number is F3 with a modifier
        {ESC "[;3R", 0, 0},
        {"12;40R", 0, 0},
        {ESC "[12;40", 0, 0}, // cut short
        {"", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(printable(r.replies));
        int row = -1, column = -1;
        bool found = parse_cursor_report(r.replies, &row, &column);
        EXPECT_EQ(found, r.row != 0);
        EXPECT_EQ(row, found ? r.row : -1);
        EXPECT_EQ(column, found ? r.column : -1);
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
