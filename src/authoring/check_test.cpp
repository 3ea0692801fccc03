// check: each small faulty script gives its one warning, at its byte; the
// tour's scripts give none.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authoring/authoring.h"

namespace {

std::string build_ok(const std::string& source)
{
    std::string bytes;
    message_list errors;
    EXPECT_EQ(build_source(source, &bytes, nullptr, &errors), AUTHORING_OK) << source;
    return bytes;
}

struct check_case {
    const char* source;
    size_t offset;       // the byte the warning points at
    const char* message; // a part of it
    int columns = 80;
    int rows = 25;
};

TEST(Check, EachFaultyScriptWarnsOnceAtItsPlace)
{
    const std::string LINE_81(81, 'x');
    const std::string LINES_25(25, '\n');
    const check_case CASES[] = {
        {"A{goto x}", 1, "which is not in the file"},
        {"{label 1; at 1 1}A{label 1}B{menu 1 1}", 7, "defined twice"},
        {"{menu 1 3}{label 1}{label 2}", 0, "menu keys without a label ('3')"},
        {"{menu a c}", 0, "none of the menu's keys has a label"},
        {"{menu 3 1}", 0, "admits no key"},
        {"A{exit 1}B", 3, "never played"},
        {"{label 1}{exit 0}\n\n{goto 1}{exit 2}", 7, "never played"}, // the goto after the blank lines
        {"A{byte 0xFA 0x05}", 1, "cut off by the end of the file"},
        {"{byte 0xF5 0x1A}", 0, "cut off by the 0x1A at byte 1"},
        {"A{byte 0x1A}BC", 1, "the 2 bytes after it are never read"},
        {"{at 1 246}{label 1}", 3, "cannot be found by a jump"},
        {"{at 246 49}X{label 1}", 4, "lands at byte 3"},
        {"{at 3 1}", 0, ""}, // clean: no warning (offset unused)
        {"{at 1 75}0123456789", 9, "runs past 80 columns"},
        {"{at 1 5}0123456789", 7, "runs past 8 columns", 8, 25},
        {"{at 24 1}a\nb\nc", 6, "a line end on row 25"},
        {"{at 25 79}ab", 4, "last cell (row 25, column 80)"},
        {"{at 5 1}x\n", 4, "a line end on row 5", 80, 5},
        {"{at 2 1}\t\t\t\t\t\t\t\t\t\tx", 13, "runs past 80 columns"}, // ten TABs of eight spaces
        // A line that fills the last column: the line end after it leaves a blank row.
        {"{at 1 75}abcdef\nx", 9, "fills all 80 columns"},
        {"{at 1 5}0123\n", 7, "fills all 8 columns", 8, 25},
        {"{at 1 5}0123{byte 0x0D}x", 0, "", 8, 25}, // a CR goes back on the row the text went on to
    };
    for (const check_case& c : CASES) {
        message_list found;
        size_t count = check_script(build_ok(c.source), c.columns, c.rows, &found);
        const std::vector<authoring_message>& warnings = found.shown;
        EXPECT_EQ(count, warnings.size());
        if (c.message[0] == 0) {
            EXPECT_TRUE(warnings.empty()) << c.source << ": " << (warnings.empty() ? "" : warnings[0].text);
            continue;
        }
        std::string all;
        for (const authoring_message& w : warnings)
            all += "\n  byte " + std::to_string(w.offset) + ": " + w.text;
        ASSERT_EQ(warnings.size(), 1u) << c.source << all;
        EXPECT_EQ(warnings[0].offset, c.offset) << c.source << all;
        EXPECT_NE(warnings[0].text.find(c.message), std::string::npos) << c.source << ": " << warnings[0].text;
    }
    // Long lines and scrolling, whole.
    message_list warnings;
    EXPECT_EQ(check_script(LINE_81, 80, 25, &warnings), 1u);
    EXPECT_EQ(check_script(LINES_25, 80, 25, &warnings), 1u);
}

TEST(Check, FollowsEveryPathWithItsTextPosition)
{
    // Key 1 leads to text that fits, key 2 to the same text from further on:
    // only the second path runs past the last column.
    std::string script = build_ok("{menu 1 2; label 1; at 1 1; goto t; label 2; at 1 75; goto t\n"
                                  " label t}0123456789{exit 0}");
    message_list warnings;
    ASSERT_EQ(check_script(script, 80, 25, &warnings), 1u);
    EXPECT_NE(warnings.shown[0].text.find("past 80 columns"), std::string::npos);
    // A loop that comes back with the same text position ends.
    warnings = message_list();
    EXPECT_EQ(check_script(build_ok("{label 1; at 1 1}Again {menu 1 1}"), 80, 25, &warnings), 0u);
}

// Where check stops following it says so once, and claims nothing about
// what it did not follow.
TEST(Check, AtItsLimitSaysSoOnceAndInventsNothing)
{
    // 300,000 lines of text with no exit, jump or menu: followed whole.
    std::string lines;
    for (int k = 0; k < 300000; ++k)
        lines += "\xFA\x01\x01"
                 "a line of plain text, as long as a line of a presentation may well be";
    message_list warnings;
    EXPECT_EQ(check_script(lines, 80, 25, &warnings), 0u) << warnings.shown[0].text;
    // Twenty text positions through 2 MB of text (a menu of twenty keys, each
    // placing the text on a row of its own) are more than check follows:
    // what it did follow is told, and nothing about what no path plays.
    std::string many = "\xF7\x01\x14";
    for (int key = 1; key <= 20; ++key)
        many += std::string("\xF6") + static_cast<char>(key) + '\0' + "\xFA" + static_cast<char>(key) + "\x01\xF8\xE0";
    many += std::string("\xF6\xE0\0", 3);
    for (int k = 0; k < 29000; ++k)
        many += std::string(70, 'x') + "\r";
    many += std::string("\xF5\0never reached", 15);
    warnings = message_list();
    check_script(many, 80, 25, &warnings);
    ASSERT_EQ(warnings.count, 1u) << warnings.shown[1].text;
    EXPECT_NE(warnings.shown[0].text.find("followed only in part"), std::string::npos) << warnings.shown[0].text;
}

TEST(Check, TheToursScriptsAreClean)
{
    size_t checked = 0;
    DIR* dir = opendir(ZOREK_SOURCE_DIR "/examples");
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".zs") != 0 || name.find(".raw") != std::string::npos)
            continue;
        std::ifstream in(std::string(ZOREK_SOURCE_DIR "/examples/") + name, std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        message_list warnings;
        // The tour fits a terminal of 80 x 24 as well as the PC's 80 x 25.
        EXPECT_EQ(check_script(build_ok(source), 80, 24, &warnings), 0u)
            << name << ": " << (warnings.shown.empty() ? "" : warnings.shown[0].text);
        ++checked;
    }
    closedir(dir);
    EXPECT_GE(checked, 5u);
}

} // namespace
