// The source form: what each source builds, what build refuses, and dump
// then build giving back every file byte for byte.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authoring/authoring.h"

namespace {

// A byte string literal that may hold NUL bytes.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

std::string build_ok(const std::string& source)
{
    std::string bytes;
    message_list errors;
    EXPECT_EQ(build_source(source, &bytes, nullptr, &errors), AUTHORING_OK) << source;
    for (const authoring_message& e : errors.shown)
        ADD_FAILURE() << source << ": " << e.place.line << ":" << e.place.column << ": " << e.text;
    return bytes;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char text[4];
    for (unsigned char c : bytes) {
        std::snprintf(text, sizeof text, "%02X ", c);
        out += text;
    }
    return out;
}

struct build_case {
    const char* source;
    std::string bytes;
};

TEST(SourceBuild, EachFormGivesItsBytes)
{
    const build_case CASES[] = {
        // Text, line ends, code page 437 characters.
        {"", ""},
        {"Hello", "Hello"},
        {"a\nb\r\nc", "a\nb\nc"},
        {"\xEF\xBB\xBFHi", "Hi"}, // an editor's byte order mark is not text
        {"tab\there", "tab\there"},
        {"═é☺←⌂", BYTES("\xCD\x82\x01\x1B\x7F")},
        {"\xC2\xA0", "\xFF"}, // the no-break space
        {"} and {{", "} and {"},
        // The command bytes' glyphs, written as their escapes.
        {"⌡÷≈°∙·√ⁿ²■", BYTES("\xF5\xF5\xF6\xF6\xF7\xF7\xF8\xF8\xF9\xF9\xFA\xFA\xFB\xFB\xFC\xFC\xFD\xFD\xFE\xFE")},
        // Colours: names, numbers, blink.
        {"{fg yellow}", "\xFE\x0F"},
        {"{fg Light-Grey}{fg lightgray}{fg 0}", "\xFE\x08\xFE\x08\xFE\x01"},
        {"{fg blink 14}{fg 30}{fg blink black}", "\xFE\x1F\xFE\x1F\xFE\x11"},
        {"{bg blue}{bg 7}{bg black}", "\xFD\x02\xFD\x08\xFD\x01"},
        // Position, clear, pauses.
        {"{at 10 30}{at 0 200}{at 0x0C 1}", BYTES("\xFA\x0A\x1E\xFA\x00\xC8\xFA\x0C\x01")},
        {"{clear}A",
         "\xF9"
         "A"},
        {"{pause}{more}{pause 0x2D}",
         BYTES("\xFC\x00\xFC"
               "a"
               "\xFC-")},
        // Labels, jumps, menus: keys as characters, names or numbers.
        {"{label 1}{label a 0x0A}{label F1}",
         BYTES("\xF6"
               "1"
               "\x00\xF6"
               "a\n\xF6\x3B\x00")},
        {"{goto Up}{goto 0x41}{goto é}", "\xF8\x48\xF8\x41\xF8\x82"},
        {"{menu 1 3}{menu F1 F10}{menu Enter Esc}",
         "\xF7"
         "13"
         "\xF7\x3B\x44\xF7\x0D\x1B"},
        {"{menu Home Del}{menu F11 F12}{menu Space Tab}", "\xF7\x47\x53\xF7\x85\x86\xF7\x20\x09"},
        {"{key-exit}{key-exit 0x41}",
         BYTES("\xFB\x00\xFB"
               "A")},
        {"{exit 0}{exit 255}{exit 0x1B}", BYTES("\xF5\x00\xF5\xFF\xF5\x1B")},
        // Raw bytes: as they stand, 0x1A and CR LF included.
        {"{byte 0xF5 245 0 0x1A}", BYTES("\xF5\xF5\x00\x1A")},
        {"line{byte 0x0D}\nnext", "line\r\nnext"},
        // Groups: ';' and line ends part commands; comments build nothing.
        {"{fg red; bg blue}", "\xFE\x05\xFD\x02"},
        {"{# a comment}A{ # another\n  fg red # and one more\n}", "A\xFE\x05"},
        {"{}{;;}x", "x"},
        {"{menu 1 2\n label 1; exit 1\n label 2; exit 2}",
         BYTES("\xF7"
               "12"
               "\xF6"
               "1"
               "\x00\xF5\x01\xF6"
               "2"
               "\x00\xF5\x02")},
    };
    for (const build_case& c : CASES)
        EXPECT_EQ(hex(build_ok(c.source)), hex(c.bytes)) << c.source;
}

struct refusal_case {
    const char* source;
    int line;
    int column;
    const char* message; // a part of the message
};

TEST(SourceBuild, RefusesWhatThePlayerCannotReadBackWithItsPlace)
{
    const refusal_case CASES[] = {
        // Operands of 26: the byte 0x1A ends the script.
        {"{exit 26}", 1, 7, "0x1A"},
        {"ab\n{at 26 1}", 2, 5, "0x1A"},
        {"{at 1 26}", 1, 7, "0x1A"},
        {"{fg 25}", 1, 2, "0x1A"},
        {"{fg blink light-blue}", 1, 2, "0x1A"},
        {"{menu 0x1A 0x20}", 1, 7, "0x1A"},
        {"{label 0x1A}", 1, 8, "0x1A"},
        {"{goto 0x1A}", 1, 7, "0x1A"},
        {"{pause 26}", 1, 8, "0x1A"},
        {"{key-exit 26}", 1, 11, "0x1A"},
        // CR LF reads as one LF, so an operand 13 cannot stand before a line end.
        {"{fg light-red}\nx", 1, 2, "one line end"},
        {"{at 13 10}", 1, 2, "one line end"},
        {"{exit 13}{byte 10}", 1, 2, "one line end"},
        // Text that does not show as its glyph.
        {"x→", 1, 2, "ends the script"},
        {"♪", 1, 1, "CR"},
        {"◙", 1, 1, "line end"},
        {"○", 1, 1, "eight spaces"},
        {"a\rb", 1, 2, "CR"},
        {"\x1B[0m", 1, 1, "control character"},
        {"日本", 1, 1, "no code page 437 code"},
        {"ok\n\xFF", 2, 1, "not UTF-8"},
        // An operand that is its command's escape.
        {"{exit 245}", 1, 7, "⌡"},
        {"{label 0xF6}", 1, 8, "÷"},
        {"{goto 0xF8}", 1, 7, "°"},
        {"{menu 0xF7 0xF8}", 1, 7, "≈"},
        {"{at 250 1}", 1, 5, "250"},
        {"{pause 0xFC}", 1, 8, "ⁿ"},
        {"{key-exit 0xFB}", 1, 11, "√"},
        {"{clear}∙", 1, 2, "∙"},
        {"{clear}{clear}", 1, 2, "∙"},
        // Words that are not commands or operands.
        {"{colour red}", 1, 2, "unknown command"},
        {"{fg pink}", 1, 5, "not a text colour"},
        {"{bg yellow}", 1, 5, "not a background colour"},
        {"{fg blink 16}", 1, 11, "not a text colour"},
        {"{at 1}", 1, 2, "usage"},
        {"{at 1 256}", 1, 7, "not a number"},
        {"{menu 12 3}", 1, 7, "not a key"},
        {"{goto F13}", 1, 7, "not a key"},
        {"{byte}", 1, 2, "usage"},
        {"{exit 1", 1, 1, "'{' not closed"},
        // A '{' left open: found where the next group starts, told where it stands.
        {"abc {fg red; exit 1\n{fg blue}", 1, 5, "'{' not closed: the '{' at 2:1"},
        {"{label 1\n}x{goto 1\n\n{{text", 2, 3, "'{' not closed: the '{' at 4:1"},
        // Blinking white: its operand 32 is the space character.
        {"{fg blink white}", 1, 2, "blinking white"},
        {"ok {fg 31}", 1, 5, "blinking white"},
    };
    for (const refusal_case& c : CASES) {
        std::string bytes = "left over";
        message_list errors;
        EXPECT_EQ(build_source(c.source, &bytes, nullptr, &errors), AUTHORING_FAILED) << c.source;
        EXPECT_TRUE(bytes.empty()) << c.source;
        ASSERT_FALSE(errors.shown.empty()) << c.source;
        const authoring_message& first = errors.shown[0];
        EXPECT_EQ(first.place.line, c.line) << c.source << ": " << first.text;
        EXPECT_EQ(first.place.column, c.column) << c.source << ": " << first.text;
        EXPECT_NE(first.text.find(c.message), std::string::npos) << c.source << ": " << first.text;
    }
}

TEST(SourceBuild, ReportsEveryErrorAndPlacesEveryByte)
{
    std::string bytes;
    std::vector<source_place> places;
    message_list errors;
    EXPECT_EQ(build_source("{exit 26}\n{fg pink}", &bytes, &places, &errors), AUTHORING_FAILED);
    EXPECT_EQ(errors.count, 2u);

    errors = message_list();
    ASSERT_EQ(build_source("ab\n  {at 2 3}é", &bytes, &places, &errors), AUTHORING_OK);
    ASSERT_EQ(places.size(), bytes.size());
    EXPECT_EQ(places[2].line, 1); // the line end
    EXPECT_EQ(places[3].line, 2);
    EXPECT_EQ(places[3].column, 1);
    EXPECT_EQ(places[5].column, 4); // the command and its operands: at the command's name
    EXPECT_EQ(places[7].column, 4);
    EXPECT_EQ(places[8].column, 11);
}

// ---- round trip -------------------------------------------------------------------

void expect_round_trip(const std::string& bytes, const std::string& what)
{
    std::string source = dump_script(bytes);
    std::string built;
    message_list errors;
    ASSERT_EQ(build_source(source, &built, nullptr, &errors), AUTHORING_OK)
        << what << ": " << (errors.shown.empty() ? "" : errors.shown[0].text) << "\n"
        << source;
    ASSERT_EQ(built, bytes) << what << "\n" << source;
    EXPECT_EQ(dump_script(built), source) << what;
}

std::vector<std::string> list_files(const std::string& directory)
{
    std::vector<std::string> paths;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return paths;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name[0] != '.')
            paths.push_back(directory + "/" + name);
    }
    closedir(dir);
    return paths;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SourceRoundTrip, DumpThenBuildIsTheIdentityOnEveryKeptFile)
{
    std::vector<std::string> paths;
    const std::string root = ZOREK_SOURCE_DIR;
    for (const char* target : {"picture", "script", "keys", "text", "source"}) {
        for (const char* kind : {"seeds", "regressions"}) {
            std::vector<std::string> found = list_files(root + "/fuzz/" + kind + "/" + target);
            paths.insert(paths.end(), found.begin(), found.end());
        }
    }
    size_t examples = 0;
    for (const std::string& path : list_files(root + "/examples")) {
        paths.push_back(path); // the sources, the pictures, the tour itself
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".zs") == 0) {
            expect_round_trip(build_ok(read_file(path)), path + " built");
            ++examples;
        }
    }
    EXPECT_GE(examples, 5u);
    ASSERT_GT(paths.size(), 50u);
    for (const std::string& path : paths)
        expect_round_trip(read_file(path), path);
}

TEST(SourceRoundTrip, DumpThenBuildIsTheIdentityOnRandomFiles)
{
    std::mt19937 random(20261220);
    // Bytes drawn mostly from those with rules of their own: the commands,
    // CR, LF, 0x1A, NUL, TAB, '{' and '}'.
    const std::string SPECIAL = BYTES("\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\x0D\x0A\x1A\x00\x09{}#;\xFF 1a");
    for (int n = 0; n < 3000; ++n) {
        size_t size = random() % (n < 2000 ? 24 : 600);
        std::string bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(random() % 3 == 0 ? static_cast<char>(random() % 256) : SPECIAL[random() % SPECIAL.size()]);
        expect_round_trip(bytes, "random file " + hex(bytes));
        if (HasFatalFailure())
            return;
    }
}

TEST(SourceDump, WritesTheReadableForms)
{
    EXPECT_EQ(dump_script(BYTES("\xF9\xFE\x0FHi\r\n\xF7"
                                "13\xF6"
                                "1\x00\xF5\x01")),
              "{clear}{fg yellow}Hi{byte 0x0D}\n{menu 1 3}{label 1}{exit 1}");
    EXPECT_EQ(dump_script(BYTES("\xFA\x05\x0A{\xF6\xF6\x01\xFC"
                                "a\xFB\x00")),
              "{at 5 10}{{÷☺{more}{key-exit}");
    EXPECT_EQ(dump_script(BYTES("\xF8\x3B\xF7 \x1B\xFD\x03\xFE\x12")),
              "{goto 0x3B}{menu Space Esc}{bg green}{fg blink blue}");
    EXPECT_EQ(dump_script(BYTES("A\xF5")), "A{byte 0xF5}{# cut off by the end of the file}");
    EXPECT_EQ(dump_script(BYTES("A\x1A\xF5")),
              "A{# 0x1A ends the script: the player reads nothing from here on}{byte 0x1A 0xF5}");
    // Blinking white cannot be set: 0xFE 0x20 writes a space, and is dumped
    // as that, while blinking yellow (0x1F) is the last blinking colour.
    EXPECT_EQ(dump_script(BYTES("\xFE\x1F\xFE\x20!")),
              "{fg blink yellow}{byte 0xFE 0x20}{# 0xFE 0x20 shows a space, in the colours as they are: blinking "
              "white cannot be set}!");
}

// A file past the size of the reading buffers, its rules met across their
// ends: what reads it as it comes gives what reads it whole.
TEST(SourceRoundTrip, LargeFilesAreReadAsTheyCome)
{
    std::mt19937 random(17);
    const std::string SPECIAL = BYTES("\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\x0D\x0A\x00\x09{}#;\xFF 1a");
    std::string bytes;
    while (bytes.size() < 300000)
        bytes.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256) : SPECIAL[random() % SPECIAL.size()]);
    for (char& c : bytes)
        if (c == 0x1A)
            c = 'z';
    expect_round_trip(bytes, "300000 random bytes");
    // A source with characters of two and three bytes, and CR LF, at every
    // place around the reader's 64 KiB chunks.
    std::string source;
    while (source.size() < 200000)
        source += "é═ {fg red}x\r\n{{";
    std::string built;
    message_list errors;
    ASSERT_EQ(build_source(source, &built, nullptr, &errors), AUTHORING_OK);
    std::string expected;
    for (size_t k = 0; expected.size() < built.size(); ++k)
        expected += BYTES("\x82\xCD \xFE\x05x\n{");
    EXPECT_EQ(built, expected.substr(0, built.size()));
}

TEST(SourceMessages, ShowEveryByteAndStopAtAScreenful)
{
    struct printable_case {
        std::string text;
        std::string shown;
    };
    const printable_case CASES[] = {
        {"plain ÷ text", "plain ÷ text"},
        {BYTES("a\x00z"), "a\\x00z"},
        {"red\x1B[31m", "red\\x1B[31m"},
        {"bell\x07", "bell\\x07"},
        {"\xC2\x9B"
         "c1",
         "\\xC2\\x9Bc1"},           // a C1 control in UTF-8
        {"\xFF\xFE", "\\xFF\\xFE"}, // not UTF-8
    };
    for (const printable_case& c : CASES)
        EXPECT_EQ(make_printable(c.text), c.shown);
    // A word echoed in a message: escaped, and cut.
    message_list errors;
    std::string bytes;
    ASSERT_EQ(build_source(BYTES("{fg red\x00}"), &bytes, nullptr, &errors), AUTHORING_FAILED);
    EXPECT_EQ(errors.shown[0].text.find("'red\\x00' is not a text colour"), 0u) << errors.shown[0].text;
    errors = message_list();
    ASSERT_EQ(build_source("{fg " + std::string(5000000, 'q') + "}", &bytes, nullptr, &errors), AUTHORING_FAILED);
    EXPECT_LT(errors.shown[0].text.size(), 200u);
    EXPECT_NE(errors.shown[0].text.find("... (5000000 characters)"), std::string::npos) << errors.shown[0].text;
    // Many errors: the first screenful kept in order, all of them counted.
    std::string many;
    for (int line = 0; line < 1000; ++line)
        many += "{fg pink}\n";
    errors = message_list();
    ASSERT_EQ(build_source(many, &bytes, nullptr, &errors), AUTHORING_FAILED);
    EXPECT_EQ(errors.count, 1000u);
    ASSERT_EQ(errors.shown.size(), MESSAGE_LIMIT);
    for (size_t k = 0; k < MESSAGE_LIMIT; ++k)
        EXPECT_EQ(errors.shown[k].place.line, static_cast<int>(k) + 1);
}

TEST(SourceKeys, RenderTakesEveryKeyFormASourceTakes)
{
    struct key_case {
        const char* text;
        bool line_ends_are_keys;
        std::string keys; // empty: refused
    };
    const key_case CASES[] = {
        {"a{F1}{Enter}{{é", true, std::string("a\0\x3B\x0D{\x82", 6)},
        {"{0x41}{0x00}{;}{a}{é}", true, std::string("A\0;a\x82", 5)},
        {"{up}{PgDn}{Space}{Tab}", true, std::string("\0\x48\0\x51 \t", 6)},
        {"1\n2\r\n", true, "1\n2\n"},
        {"1\n2\r\n{Enter}", false, "12\r"}, // a keys file: its line ends part lines
        {"{F13}", true, ""},
        {"{0x100}", true, ""},
        {"{}", true, ""},
        {"{F1", true, ""},
        {"日", true, ""},
    };
    for (const key_case& c : CASES) {
        std::string keys, error;
        int status = parse_key_text(c.text, c.line_ends_are_keys, &keys, &error);
        if (c.keys.empty()) {
            EXPECT_EQ(status, AUTHORING_FAILED) << c.text;
            EXPECT_EQ(error.rfind("the keys: ", 0), 0u) << c.text << ": " << error;
        } else {
            EXPECT_EQ(status, AUTHORING_OK) << c.text << ": " << error;
            EXPECT_EQ(hex(keys), hex(c.keys)) << c.text;
        }
    }
}

} // namespace
