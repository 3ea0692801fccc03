// The script format's reading of one token: escapes, ranges, operands at the
// end of the script, the clear's operand played next.
#include <gtest/gtest.h>

#include "script/script_format.h"

namespace {

// Hands literal byte values to decode_script_step and compares the step it returns, so no file or
// stream is involved. The first test runs a table of hand-written tokens, covering ends of the
// script, escapes and the edges of operand ranges. The second walks SCRIPT_COMMANDS itself, so a
// row added there is tested without a new case here.
constexpr int END = SCRIPT_EOF;

// The cases fill this by position, so a field added or moved here shifts the meaning of every row.
struct step_case {
    const char* name;
    int b, first, second; // the token's byte and the values after it
    script_step_kind kind;
    int value; // STEP_TEXT, STEP_CHARACTER
    // Compared for STEP_COMMAND alone; in rows of another kind END merely fills the place.
    int operand0, operand1;
    int operands_read;
    bool missing;
};

TEST(ScriptFormatTest, TokensReadAsTheTableSays)
{
    const step_case cases[] = {
        {"the end where a byte is due", END, END, END, STEP_END, 0, END, END, 0, false},
        {"a text byte", 'A', END, END, STEP_TEXT, 'A', END, END, 0, false},
        {"a TAB is text with a rule of its own", SCRIPT_TAB, END, END, STEP_TEXT, SCRIPT_TAB, END, END, 0, false},
        {"0xFF is text", 0xFF, 0xFF, END, STEP_TEXT, 0xFF, END, END, 0, false},
        {"exit", SC_EXIT, 3, 'x', STEP_COMMAND, 0, 3, END, 1, false},
        {"exit's escape", SC_EXIT, SC_EXIT, 'x', STEP_CHARACTER, SC_EXIT, END, END, 1, false},
        {"exit at the end runs with -1", SC_EXIT, END, END, STEP_COMMAND, 0, END, END, 1, true},
        {"a menu reads both bounds", SC_MENU, '1', '3', STEP_COMMAND, 0, '1', '3', 2, false},
        {"a menu's escape reads no second bound", SC_MENU, SC_MENU, '3', STEP_CHARACTER, SC_MENU, END, END, 1, false},
        {"the escape is the first operand alone", SC_MENU, '1', SC_MENU, STEP_COMMAND, 0, '1', SC_MENU, 2, false},
        {"a menu cut after its first bound", SC_MENU, '1', END, STEP_COMMAND, 0, '1', END, 2, true},
        {"a label's byte after it is read", SC_LABEL, 'L', 'x', STEP_COMMAND, 0, 'L', 'x', 2, false},
        {"locate at the end runs with -1, -1", SC_LOCATE, END, END, STEP_COMMAND, 0, END, END, 2, true},
        {"goto", SC_GOTO, 'L', END, STEP_COMMAND, 0, 'L', END, 1, false},
        {"goto with no label ends the script", SC_GOTO, END, END, STEP_END, 0, END, END, 1, true},
        {"clear's operand is played next", SC_CLEAR, 'A', END, STEP_COMMAND, 0, 'A', END, 0, false},
        {"clear at the end clears", SC_CLEAR, END, END, STEP_COMMAND, 0, END, END, 0, false},
        {"clear's escape does not clear", SC_CLEAR, SC_CLEAR, END, STEP_CHARACTER, SC_CLEAR, END, END, 1, false},
        {"background 8 is the top of its range", SC_BACK_COLOR, 8, END, STEP_COMMAND, 0, 8, END, 1, false},
        {"background 9 is a TAB character", SC_BACK_COLOR, 9, END, STEP_CHARACTER, 9, END, END, 1, false},
        {"background 0", SC_BACK_COLOR, 0, END, STEP_COMMAND, 0, 0, END, 1, false},
        {"text colour 31 is the top of its range", SC_TEXT_COLOR, 31, END, STEP_COMMAND, 0, 31, END, 1, false},
        {"text colour 32, blinking white, is a space",
         SC_TEXT_COLOR,
         ' ',
         END,
         STEP_CHARACTER,
         ' ',
         END,
         END,
         1,
         false},
        {"a colour at the end runs with -1", SC_TEXT_COLOR, END, END, STEP_COMMAND, 0, END, END, 1, true},
    };
    for (const step_case& c : cases) {
        script_step s = decode_script_step(c.b, c.first, c.second);
        EXPECT_EQ(s.kind, c.kind) << c.name;
        if (c.kind == STEP_TEXT || c.kind == STEP_CHARACTER) {
            EXPECT_EQ(s.value, c.value) << c.name;
        }
        // A command of one operand must leave operand[1] at END even when a byte follows: exit
        // with 3 and 'x' gives 3, END.
        if (c.kind == STEP_COMMAND) {
            EXPECT_EQ(s.operand[0], c.operand0) << c.name;
            EXPECT_EQ(s.operand[1], c.operand1) << c.name;
        }
        // The command byte is kept for an escape, and for a goto that ends the script, not only
        // for STEP_COMMAND; 0xFF lies above the command range and gives 0.
        EXPECT_EQ(s.command, is_script_command(c.b) ? c.b : 0) << c.name;
        EXPECT_EQ(s.operands_read, c.operands_read) << c.name;
        EXPECT_EQ(s.missing, c.missing) << c.name;
    }
}

// What zorek-script's build writes for a command byte's glyph: the byte
// twice, which every command reads as that one character.
TEST(ScriptFormatTest, EveryCommandByteTwiceIsItsCharacter)
{
    for (const script_command& c : SCRIPT_COMMANDS) {
        // Compares addresses: the look-up indexes by byte - SC_EXIT, so a row out of byte order
        // would lend its rules to another command.
        EXPECT_EQ(&find_script_command(c.byte), &c) << c.name;
        script_step s = decode_script_step(c.byte, c.byte, 'x');
        // The two colour commands get here by range rather than by equality: 0xFD is 253, above 8,
        // and 0xFE is 254, above 31.
        EXPECT_EQ(s.kind, STEP_CHARACTER) << c.name;
        EXPECT_EQ(s.value, c.byte) << c.name;
        // Matters for the commands of two operands: after 0xF7 0xF7 the next byte is a token of
        // its own, and reading it as a bound would swallow it.
        EXPECT_FALSE(reads_second_operand(c.byte, c.byte)) << c.name;
    }
}

} // namespace
