// A script built by zorek-script (the tour's keys.scr, built into
// build/examples) played by the real zorek in a terminal: function keys at
// its menu, a jump back to the question, and the exit code.
#include <string>

#include "e2e_support.h"

namespace {

class BuiltScriptE2e : public E2eTest {};

std::string built_example(const std::string& name)
{
    std::string binary = ZOREK_BINARY;
    return binary.substr(0, binary.rfind('/')) + "/examples/" + name;
}

TEST_F(BuiltScriptE2e, FunctionKeysAndJumpsPlayAsWritten)
{
    launch(zorek(built_example("keys.scr")));
    ASSERT_TRUE(wait_for_text(&term, "Press F1, F2 or F3.")) << describe_terminal();
    EXPECT_EQ(read_row(&term, 0).find("Function keys, cursor keys and jumps"), 22u);
    EXPECT_EQ(read_row(&term, 12), "    F1  What is a scan code?");
    send_keys(&term, "\x1bOP"); // F1: its answer, then the jump back to the question
    ASSERT_TRUE(wait_for_text(&term, "reports each key by its scan code")) << describe_terminal();
    EXPECT_EQ(read_row(&term, 18).rfind("  ┌──", 0), 0u); // the answer box, from row 19
    send_keys(&term, "\x1bOQ");                           // F2 writes its answer over F1's
    ASSERT_TRUE(wait_for_text(&term, "It reads the script again")) << describe_terminal();
    EXPECT_TRUE(is_running(&term));
    send_keys(&term, "\x1bOR"); // F3 leaves with 0
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    expect_terminal_restored(&term);
}

} // namespace
