// The script player on the adapter model, with small script fixtures.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "pipe_source.h"
#include "screen/screen.h"
#include "script/script.h"
#include "temp_dir.h"

namespace {

#define EXIT "\xF5"
#define LABEL "\xF6"
#define MENU "\xF7"
#define GOTO "\xF8"
#define CLEAR "\xF9"
#define LOCATE "\xFA"
#define KEY_EXIT "\xFB"
#define PAUSE "\xFC"
#define BACK "\xFD"
#define TEXT "\xFE"

// A script literal that may hold NUL bytes.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

class PlayerTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        path_ = dir + "/script.scr";
        start_screen_model(25, 80);
    }
    void write_script(const std::string& bytes) { make_fixture("script.scr", bytes); }
    int16_t play(const std::string& bytes, const std::string& keys = "")
    {
        write_script(bytes);
        push_keys(keys.data(), keys.size());
        return play_script(path_.c_str());
    }
    // The glyphs of row r from column 1, trailing blanks dropped.
    static std::string row_text(int16_t r)
    {
        std::string s;
        for (int16_t c = 1; c <= 80; ++c)
            s.push_back(static_cast<char>(read_text_cell(r, c).glyph));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    std::string path_;
};

struct text_case {
    const char* name;
    std::string script;
    std::string keys;
    int16_t result;
    std::string row1;
    std::string row2;
    size_t keys_left = 0;
};

TEST_F(PlayerTest, TextAndCommandsShowWhatTheyShould)
{
    const text_case cases[] = {
        {"empty file", "", "", 0, "", ""},
        {"text alone", "Hello", "", 0, "Hello", ""},
        {"exit with operand", "A" EXIT "\x03", "", 3, "A", ""},
        {"exit at end of stream", "A" EXIT, "", -1, "A", ""},
        {"exit escape",
         EXIT EXIT "B",
         "",
         0,
         "\xF5"
         "B",
         ""},
        {"tab is eight spaces from any column", "ab\tc", "", 0, "ab        c", ""},
        {"CR LF is one line end", "ab\r\ncd", "", 0, "ab", "cd"},
        {"lone CR returns to column 1", "abc\rX", "", 0, "Xbc", ""},
        {"NUL shows nothing", BYTES("a\0b"), "", 0, "ab", ""},
        {"bell byte is a glyph", "\x07", "", 0, "\x07", ""},
        {"ESC byte is a glyph", "\x1b[2J", "", 0, "\x1b[2J", ""},
        {"Ctrl-Z ends the script", "a\x1A" EXIT "\x05", "", 0, "a", ""},
        {"label after Ctrl-Z is never found", GOTO "L\x1A" LABEL "L\n" EXIT "\x07", "", 0, "", ""},
        {"marker in sequence drops the byte after it", LABEL "Lxab", "", 0, "ab", ""},
        {"jump lands right after the label byte", GOTO "Lq" LABEL "Lxab", "", 0, "xab", ""},
        {"label escape",
         LABEL LABEL "b",
         "",
         0,
         "\xF6"
         "b",
         ""},
        {"escaped label pair is a marker of 0xF6",
         GOTO "\xF6"
              "no" LABEL LABEL "yes",
         "",
         0,
         "yes",
         ""},
        {"operand 0xF6 of another command is a marker",
         GOTO "Q"
              "n" TEXT "\xF6"
              "Qz",
         "",
         0,
         "z",
         ""},
        {"first definition wins", GOTO "L" LABEL "L1" EXIT "\x01" LABEL "L2" EXIT "\x02", "", 1, "1", ""},
        {"missing label ends with 0",
         "a" GOTO "Q"
         "b",
         "",
         0,
         "a",
         ""},
        {"goto as last byte ends with 0", "a" GOTO, "", 0, "a", ""},
        {"goto escape",
         GOTO GOTO "c",
         "",
         0,
         "\xF8"
         "c",
         ""},
        {"text colour escape shows the operand", TEXT "A" TEXT " ", "", 0, "A", ""},
        {"back colour escape shows a TAB glyph", BACK "\x09", "", 0, "\x09", ""},
        {"clear then exit", "abc" CLEAR EXIT "\x02", "", 2, "", ""},
        {"clear puts its operand back", "abc\r\ndef" CLEAR "A", "", 0, "A", ""},
        {"clear escape does not clear", "ab" CLEAR CLEAR, "", 0, "ab\xF9", ""},
        {"locate escape",
         LOCATE LOCATE "B",
         "",
         0,
         "\xFA"
         "B",
         ""},
        {"key exit returns the key", KEY_EXIT "z", "y", 121, "", ""},
        {"key exit of a function key leaves its scan code", KEY_EXIT "z", BYTES("\0\x3B"), 0, "", "", 1},
        {"key exit can give 245", KEY_EXIT "z", "\xF5", 245, "", ""},
        {"key exit escape", KEY_EXIT KEY_EXIT, "", 0, "\xFB", ""},
        {"key exit at end of stream still waits", KEY_EXIT, "k", 107, "", ""},
        {"menu drops keys outside its range",
         MENU "13" LABEL "1\n" EXIT "\x01" LABEL "2\n" EXIT "\x02",
         "x42",
         2,
         "",
         ""},
        {"menu jump shows the line end after the label", "a" MENU "12" LABEL "1b" LABEL "2c", "2", 0, "ac", ""},
        {"menu with a function key tests 0 then the scan code",
         MENU ";;" LABEL ";\nF" EXIT "\x3B",
         BYTES("\0\x3B"),
         0x3B,
         "",
         "F"},
        {"menu range lo > hi waits for no key", MENU "31X", "", 0, "X", ""},
        {"menu with missing operands waits for no key", "a" MENU "1", "", 0, "a", ""},
        {"menu escape",
         MENU MENU "d",
         "",
         0,
         "\xF7"
         "d",
         ""},
        {"pause without prompt takes one key", "a" PAUSE "bc", "k", 0, "ac", ""},
        {"pause escape", PAUSE PAUSE, "", 0, "\xFC", ""},
        {"pause with a function key leaves the scan code", PAUSE "x" KEY_EXIT "x", BYTES("\0\x44"), 0x44, "", ""},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_screen_model(25, 80);
        EXPECT_EQ(play(c.script, c.keys), c.result);
        EXPECT_EQ(row_text(1), c.row1);
        EXPECT_EQ(row_text(2), c.row2);
        EXPECT_EQ(count_waiting_keys(), c.keys_left) << "keys left unread";
    }
}

// Bytes that change the screen and the result if they are read: a text run
// long enough for the sixteen-byte scan, then an exit with 4.
#define AFTER_END "ABCDEFGHIJKLMNOPQRSTUVWXYZ" EXIT "\x04"

struct end_case {
    const char* name;
    std::string script; // AFTER_END follows
    std::string keys;
    int16_t result;
    int16_t row, column;
    int16_t text_color, bk_color;
};

TEST_F(PlayerTest, CtrlZAsAnOperandEndsTheStreamForEveryLaterRead)
{
    const end_case cases[] = {
        {"exit", EXIT "\x1A", "", -1, 1, 1, 7, 0},
        {"label, its label byte", LABEL "\x1A", "", 0, 1, 1, 7, 0},
        {"label, the byte after", LABEL "L\x1A", "", 0, 1, 1, 7, 0},
        {"menu, low bound", MENU "\x1A", "", 0, 1, 1, 7, 0},
        {"menu, high bound", MENU "1\x1A", "", 0, 1, 1, 7, 0},
        {"goto", GOTO "\x1A", "", 0, 1, 1, 7, 0},
        {"clear", "old" CLEAR "\x1A", "", 0, 1, 1, 7, 0},
        {"clear then text colour", CLEAR TEXT "\x1A", "", 0, 1, 1, 15, 0},
        {"locate, row", LOCATE "\x1A", "", 0, 1, 1, 7, 0},
        {"locate, column", LOCATE "\x05\x1A", "", 0, 5, 1, 7, 0},
        {"key exit", KEY_EXIT "\x1A", "k", 107, 1, 1, 7, 0},
        {"pause", PAUSE "\x1A", "k", 0, 1, 1, 7, 0},
        {"back colour", BACK "\x1A", "", 0, 1, 1, 7, 6},
        {"text colour", TEXT "\x1A", "", 0, 1, 1, 15, 0},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_screen_model(25, 80);
        testing::internal::CaptureStdout();
        int16_t result = play(c.script + AFTER_END, c.keys);
        std::string prompt = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(prompt, "");
        EXPECT_EQ(row_text(1), "");
        EXPECT_EQ(row_text(c.row), "");
        int16_t row, column;
        get_text_position(&row, &column);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(get_text_color(), c.text_color);
        EXPECT_EQ(get_bk_color(), c.bk_color);
        EXPECT_EQ(count_waiting_keys(), 0u);
    }
}

struct color_case {
    const char* name;
    std::string script;
    int16_t text_color;
    int16_t bk_color;
};

TEST_F(PlayerTest, ColourCommandsPassTheirOperandMinusOne)
{
    const color_case cases[] = {
        {"defaults", "", 7, 0},
        {"text 0x10 is 15", TEXT "\x10", 15, 0},
        {"text 0x11 is blinking 0", TEXT "\x11", 16, 0},
        {"text 0x00 passes -1, taken as 15", BYTES(TEXT "\x00"), 15, 0},
        {"text at end of stream passes -2", TEXT, 15, 0},
        {"text operand CR LF reads as LF", TEXT "\r\n", 9, 0},
        {"back 0x01 is 0", BACK "\x05" BACK "\x01", 7, 0},
        {"back 0x08 is 7", BACK "\x08", 7, 7},
        {"back 0x00 passes -1, taken as 7", BYTES(BACK "\x00"), 7, 7},
        {"back at end of stream passes -2", BACK, 7, 6},
    };
    for (const color_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_screen_model(25, 80);
        EXPECT_EQ(play(c.script), 0);
        EXPECT_EQ(get_text_color(), c.text_color);
        EXPECT_EQ(get_bk_color(), c.bk_color);
    }
}

TEST_F(PlayerTest, ColoursReachTheCellsWrittenAfterThem)
{
    EXPECT_EQ(play("a" TEXT "\x0F" BACK "\x02"
                   "b" TEXT "\x11"
                   "c"),
              0);
    EXPECT_EQ(read_text_cell(1, 1).attr, 0x07);
    EXPECT_EQ(read_text_cell(1, 2).attr, 0x1E); // yellow on blue
    EXPECT_EQ(read_text_cell(1, 3).attr, 0x90); // blinking black on blue
}

struct locate_case {
    std::string script;
    int16_t row, column;
};

TEST_F(PlayerTest, LocateMovesTheTextPositionClamped)
{
    const locate_case cases[] = {
        {LOCATE "\x05\x0A", 5, 10},
        {BYTES(LOCATE "\x00\xC8"), 1, 80},
        {BYTES(LOCATE "\xC8\x00"), 25, 1},
        {LOCATE "\x03", 3, 1}, // column missing: -1, taken as 1
        {"abc" CLEAR, 1, 1},
    };
    for (const locate_case& c : cases) {
        start_screen_model(25, 80);
        EXPECT_EQ(play(c.script), 0);
        int16_t row, column;
        get_text_position(&row, &column);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
    }
}

TEST_F(PlayerTest, PausePromptGoesToStandardOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(play("one" PAUSE "a"
                   "two" PAUSE "b",
                   "xy"),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "---- MORE ----");
    EXPECT_EQ(row_text(1), "onetwo"); // the prompt moves no text
}

TEST_F(PlayerTest, KeyWaitWithNoKeysLeftIsTheBreak)
{
    write_script("a" PAUSE "x"
                 "b");
    EXPECT_THROW(play_script(path_.c_str()), screen_break);
}

TEST_F(PlayerTest, UnopenableScriptGivesMinusOne)
{
    EXPECT_EQ(play_script((dir + "/missing.scr").c_str()), -1);
    EXPECT_EQ(play_script(dir.c_str()), -1); // a directory
}

int count_open_fds()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

TEST_F(PlayerTest, AThousandJumpsKeepOneStreamOpen)
{
    // Each 'A' goes back to the label before the menu; 'B' exits.
    std::string keys(1000, 'A');
    keys += 'B';
    int before = count_open_fds();
    EXPECT_EQ(play(LABEL "S\n"
                         "." MENU "AB" LABEL "A\n" GOTO "S" LABEL "B\n" EXIT "\x09",
                   keys),
              9);
    EXPECT_LE(count_open_fds(), before + 1);
}

TEST_F(PlayerTest, ReadingRulesHoldAcrossABufferRefill)
{
    // 65536 bytes are read at a time: put the CR at the last byte of the
    // first read, with NULs (which show nothing) before it.
    const std::string fill(65535, '\0');
    struct refill_case {
        std::string tail;
        int16_t row, column;
    } cases[] = {
        {"\r\nZ", 2, 1}, // CR LF straddles the refill: one line end
        {"\rZ", 1, 1},   // a lone CR: column 1 of the same row
        {"\r\x1A"
         "Z",
         1,
         1},          // CR then Ctrl-Z: the CR, then the end
        {"\r", 1, 1}, // CR as the last byte of the file
    };
    for (const refill_case& c : cases) {
        start_screen_model(25, 80);
        EXPECT_EQ(play("abc" + fill.substr(3) + c.tail), 0);
        int16_t row, column;
        get_text_position(&row, &column);
        bool shows_z = c.tail.find('Z') != std::string::npos && c.tail.find('\x1A') == std::string::npos;
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, shows_z ? c.column + 1 : c.column);
        if (shows_z) {
            EXPECT_EQ(read_text_cell(c.row, 1).glyph, 'Z');
        }
    }
}

TEST_F(PlayerTest, ColourCommandsHoldAcrossABufferRefill)
{
    // Runs of text and colour commands are taken from the buffer at once:
    // put the refill (after 65536 bytes) at every byte of colour commands,
    // a colour whose operand is a CR LF (read as one LF: colour 9) and one
    // whose operand stands for a character, with NULs (which show nothing)
    // before them.
    const std::string tail = "X" TEXT "\x05" BACK "\x03"
                             "Y" TEXT "\r\n"
                             "W" TEXT "!"
                             "Z";
    for (size_t before = 1; before <= tail.size(); ++before) {
        SCOPED_TRACE(before);
        start_screen_model(25, 80);
        EXPECT_EQ(play(std::string(65536 - before, '\0') + tail), 0);
        EXPECT_EQ(row_text(1), "XYW!Z");
        const uint8_t attrs[] = {0x07, 0x24, 0x29, 0x29, 0x29}; // 7 on 0, 4 on 2, 9 on 2
        for (int16_t c = 1; c <= 5; ++c)
            EXPECT_EQ(read_text_cell(1, c).attr, attrs[c - 1]) << c;
    }
}

TEST_F(PlayerTest, TextScrollsAtTheBottomRightCell)
{
    start_screen_model(3, 4);
    EXPECT_EQ(play("top\r\n" LOCATE "\x03\x04"
                   "X"),
              0);
    // Writing the bottom-right cell scrolled at once: "top" went away.
    EXPECT_EQ(read_text_cell(1, 1).glyph, ' ');
    EXPECT_EQ(read_text_cell(2, 4).glyph, 'X');
    int16_t row, column;
    get_text_position(&row, &column);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 1);
}

TEST_F(PlayerTest, CrLfOnTheBottomRowAndAfterAFullRowIsOneLineEnd)
{
    // A CR LF within a run of text draws as one LF: on the bottom row it
    // scrolls once, after a full row (the position already wrapped) it
    // leaves one blank row.
    start_screen_model(3, 4);
    EXPECT_EQ(play("ab\r\ncd\r\nef\r\ngh"), 0);
    EXPECT_EQ(row_text(1), "cd");
    EXPECT_EQ(row_text(2), "ef");
    EXPECT_EQ(row_text(3), "gh");
    start_screen_model(3, 4);
    EXPECT_EQ(play("abcd\r\nef"), 0);
    EXPECT_EQ(row_text(1), "abcd");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "ef");
}

} // namespace

namespace {

using JumpLimit = TempDirTest;

TEST_F(JumpLimit, EndsAnEndlessScriptWithZero)
{
    std::string path = make_fixture("loop.scr", std::string("\xF6L.\xF8L", 5));
    start_screen_model(25, 80);
    limit_script_jumps(100);
    EXPECT_EQ(play_script(path.c_str()), 0);
    EXPECT_EQ(get_script_bound(), SCRIPT_JUMP_BOUND);
    limit_script_jumps(-1);
    EXPECT_EQ(play_script(make_fixture("end.scr", "x").c_str()), 0);
    EXPECT_EQ(get_script_bound(), SCRIPT_NOT_BOUND);
}

TEST_F(JumpLimit, TheByteLimitEndsALoopOverLongText)
{
    // Each round plays 10000 bytes: a limit of 100000 ends it in the
    // eleventh, counted at its jump.
    std::string path = make_fixture("text.scr", "\xF6L" + std::string(10000, 'y') + "\xF8L");
    start_screen_model(25, 80);
    limit_script_bytes(100000);
    EXPECT_EQ(play_script(path.c_str()), 0);
    EXPECT_EQ(get_script_bound(), SCRIPT_BYTE_BOUND);
    limit_script_bytes(-1);
    // The count starts again with every play.
    limit_script_bytes(25000);
    limit_script_jumps(1);
    EXPECT_EQ(play_script(path.c_str()), 0);
    EXPECT_EQ(get_script_bound(), SCRIPT_JUMP_BOUND);
    limit_script_bytes(-1);
    limit_script_jumps(-1);
}

} // namespace

namespace {

TEST_F(PlayerTest, CommandsAndSpecialBytesAnywhereInALongTextRun)
{
    // Plain text is taken in blocks of sixteen bytes: put a command, a TAB, a
    // CR, a CR LF, a NUL or a 0x1A at every place within and around such a
    // block.  The text holds glyphs above 0x7F up to 0xF4, the last byte below the
    // commands, which are plain text as the letters are.
    const std::string letters = "ABCDE\x80"
                                "FGHIJKLMNOP\xF4"
                                "QRSTUVWXYZ\xB3"
                                "abcdefg\xC9"
                                "hijklmn";
    for (size_t at = 0; at < letters.size(); ++at) {
        SCOPED_TRACE(at);
        start_screen_model(25, 80);
        EXPECT_EQ(play(letters.substr(0, at) + EXIT "\x07" + letters.substr(at)), 7);
        EXPECT_EQ(row_text(1), letters.substr(0, at));
        start_screen_model(25, 80);
        EXPECT_EQ(play(letters.substr(0, at) + "\t" + letters.substr(at)), 0);
        EXPECT_EQ(row_text(1), letters.substr(0, at) + "        " + letters.substr(at));
        start_screen_model(25, 80);
        EXPECT_EQ(play(letters.substr(0, at) + "\r" + letters.substr(at)), 0);
        EXPECT_EQ(row_text(1).substr(0, letters.size() - at), letters.substr(at));
        start_screen_model(25, 80);
        EXPECT_EQ(play(letters.substr(0, at) + "\r\n" + letters.substr(at)), 0);
        EXPECT_EQ(row_text(1), letters.substr(0, at));
        EXPECT_EQ(row_text(2), letters.substr(at));
        start_screen_model(25, 80);
        EXPECT_EQ(play(letters.substr(0, at) + std::string(1, '\0') + letters.substr(at)), 0);
        EXPECT_EQ(row_text(1), letters);
        start_screen_model(25, 80);
        EXPECT_EQ(play(letters.substr(0, at) + "\x1A" + letters.substr(at) + EXIT "\x07"), 0);
        EXPECT_EQ(row_text(1), letters.substr(0, at));
    }
}

} // namespace

namespace {

// What a run left: the result, the first rows and the keys not taken.
struct run_outcome {
    int16_t result;
    std::string rows[3];
    size_t keys_left;
};

bool operator==(const run_outcome& a, const run_outcome& b)
{
    return a.result == b.result && a.rows[0] == b.rows[0] && a.rows[1] == b.rows[1] && a.rows[2] == b.rows[2] &&
           a.keys_left == b.keys_left;
}

std::ostream& operator<<(std::ostream& out, const run_outcome& o)
{
    return out << "result " << o.result << ", rows [" << o.rows[0] << "] [" << o.rows[1] << "] [" << o.rows[2]
               << "], keys left " << o.keys_left;
}

class PipedPlayerTest : public PlayerTest {
protected:
    run_outcome outcome(int16_t result)
    {
        return {result, {row_text(1), row_text(2), row_text(3)}, count_waiting_keys()};
    }
    // Play bytes from a regular file, by name.
    run_outcome play_file(const std::string& bytes, const std::string& keys)
    {
        start_screen_model(25, 80);
        return outcome(play(bytes, keys));
    }
    // Play bytes from a pipe, the first six already read, as the entry hands
    // them over.
    run_outcome play_pipe(const std::string& bytes, const std::string& keys)
    {
        start_screen_model(25, 80);
        size_t head = bytes.size() < 6 ? bytes.size() : 6;
        pipe_source source(bytes.substr(head));
        push_keys(keys.data(), keys.size());
        int16_t result =
            play_opened_script(nullptr, source.read_fd, reinterpret_cast<const uint8_t*>(bytes.data()), head);
        return outcome(result);
    }
};

TEST_F(PipedPlayerTest, AScriptFromAPipePlaysAndJumpsAsFromAFile)
{
    const std::string far(70000, '\0'); // past the first read of 64 KiB; NULs show nothing
    const struct {
        const char* name;
        std::string script;
        std::string keys;
        int16_t result;
    } cases[] = {
        {"no jump", "hello from pipe" EXIT "\x07", "", 7},
        {"jumps after and before the current place",
         "a" GOTO "F"
         "skipped" LABEL "B"
         "b" EXIT "\x05" LABEL "F"
         "f" GOTO "B",
         "",
         5},
        {"menu keys loop back twice", LABEL "S\n." MENU "AB" LABEL "A\n" GOTO "S" LABEL "B\n" EXIT "\x09", "xAAB", 9},
        {"first definition wins over the one met first",
         GOTO "M" LABEL "L1" EXIT "\x01" LABEL "M" GOTO "L" LABEL "L2" EXIT "\x02",
         "",
         1},
        {"labels across reads of 64 KiB", GOTO "F" LABEL "Bb" EXIT "\x03" + far + LABEL "Ff" + far + GOTO "B", "", 3},
        {"missing label reads to the end", "a" GOTO "Q" + far + "b", "", 0},
        {"label after Ctrl-Z is never found", "a" GOTO "L\x1A" LABEL "L" EXIT "\x07", "", 0},
        {"jump after a CR LF across the end of the head", "abcde\r\n" GOTO "L" LABEL "Lz", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_outcome from_file = play_file(c.script, c.keys);
        EXPECT_EQ(from_file.result, c.result);
        EXPECT_EQ(play_pipe(c.script, c.keys), from_file);
    }
}

TEST_F(PipedPlayerTest, AThousandJumpsOnAPipeKeepItsTwoDescriptors)
{
    std::string keys(1000, 'A');
    keys += 'B';
    int before = count_open_fds();
    start_screen_model(25, 80);
    pipe_source source(LABEL "S\n"
                             "." MENU "AB" LABEL "A\n" GOTO "S" LABEL "B\n" EXIT "\x09");
    push_keys(keys.data(), keys.size());
    EXPECT_EQ(play_opened_script(nullptr, source.read_fd, nullptr, 0), 9);
    source.writer.join(); // its end of the pipe is closed when it is done
    EXPECT_LE(count_open_fds(), before + 2) << "the pipe and its temporary file";
}

// A regular file whose reads fail (/proc/self/mem has nothing at its first
// byte), its first bytes already read: the jump cannot search it, ends the
// script with -1 and says why.
TEST_F(PlayerTest, AJumpThatCannotReadTheFileEndsWithMinusOneAndSaysWhy)
{
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string head = "ab" GOTO "L";
    ::testing::internal::CaptureStderr();
    int16_t result = play_opened_script("mem\x1b.scr", fd, reinterpret_cast<const uint8_t*>(head.data()), head.size());
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(row_text(1), "ab");
    EXPECT_EQ(errors, "zorek: mem?.scr: " + std::string(strerror(EIO)) + "\n");
}

// Where the copy of a pipe could not be made or was given up, a jump that
// needs it says why on standard error before the script ends with -1.
TEST_F(PipedPlayerTest, AJumpWithoutTheCopySaysWhy)
{
    struct {
        const char* name;
        bool no_temp_dir;
        rlim_t size_limit; // a file size limit that the copy meets, as a full disk; 0 none
        std::string reason;
    } const rows[] = {
        {"no temporary file can be made", true, 0, strerror(ENOENT)},
        {"the temporary file cannot be written past a size", false, 100, strerror(EFBIG)},
    };
    const std::string script = "ab" GOTO "L" + std::string(200, '.') + LABEL "Lc" EXIT "\x04";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const char* old = std::getenv("TMPDIR");
        std::string saved = old != nullptr ? old : "";
        if (r.no_temp_dir)
            setenv("TMPDIR", (dir + "/missing").c_str(), 1);
        struct rlimit old_limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        if (r.size_limit > 0) {
            struct rlimit limit = old_limit;
            limit.rlim_cur = r.size_limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        start_screen_model(25, 80);
        pipe_source source(script);
        ::testing::internal::CaptureStderr();
        int16_t result = play_opened_script("piped.scr", source.read_fd, nullptr, 0);
        std::string errors = ::testing::internal::GetCapturedStderr();
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        if (old != nullptr)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(row_text(1), "ab");
        EXPECT_EQ(errors, "zorek: piped.scr: the script cannot be kept for its jumps: " + r.reason + "\n");
    }
}

TEST_F(PipedPlayerTest, WithoutATemporaryFileAPipePlaysWholeAndAJumpEndsWithMinusOne)
{
    const char* old = std::getenv("TMPDIR");
    std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    run_outcome no_jump = play_pipe("hello" EXIT "\x03", "");
    run_outcome jump = play_pipe("ab" GOTO "L" LABEL "Lc" EXIT "\x04", "");
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(no_jump.result, 3);
    EXPECT_EQ(no_jump.rows[0], "hello");
    EXPECT_EQ(jump.result, -1);
    EXPECT_EQ(jump.rows[0], "ab") << "what was shown before the jump stays";
}

} // namespace
