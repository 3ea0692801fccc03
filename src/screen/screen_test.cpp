// Tests of the services on the model: the text mode, the key queue, and what
// the text presenter sends a terminal through the writer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "cp437/cp437.h"
#include "screen/model/text_model.h"
#include "screen/screen.h"

namespace {

void expect_position(int16_t row, int16_t column)
{
    int16_t r, c;
    get_text_position(&r, &c);
    EXPECT_EQ(r, row);
    EXPECT_EQ(c, column);
}

TEST(TextModel, PositionsAreClampedToTheScreen)
{
    struct {
        int16_t row, column, want_row, want_column;
    } cases[] = {
        {0, 200, 1, 80},
        {-5, -5, 1, 1},
        {25, 80, 25, 80},
        {26, 81, 25, 80},
        {12, 40, 12, 40},
    };
    start_screen_model(25, 80);
    for (const auto& c : cases) {
        set_text_position(c.row, c.column);
        expect_position(c.want_row, c.want_column);
    }
}

TEST(TextModel, ColourRules)
{
    struct {
        int16_t color, want;
    } text_cases[] = {{0, 0}, {15, 15}, {16, 16}, {31, 31}, {32, 15}, {-1, 15}, {-2, 15}};
    start_screen_model(25, 80);
    for (const auto& c : text_cases) {
        set_text_color(c.color);
        EXPECT_EQ(get_text_color(), c.want) << c.color;
    }
    struct {
        int32_t color;
        int16_t want;
    } back_cases[] = {{0, 0}, {7, 7}, {8, 0}, {-1, 7}, {-2, 6}, {0x12345, 5}};
    for (const auto& c : back_cases) {
        set_bk_color(c.color);
        EXPECT_EQ(get_bk_color(), c.want) << c.color;
    }
}

TEST(TextModel, TextWrapsAndScrollsAtOnce)
{
    start_screen_model(2, 3);
    out_text("abcde");
    EXPECT_EQ(read_text_cell(1, 3).glyph, 'c');
    EXPECT_EQ(read_text_cell(2, 2).glyph, 'e');
    expect_position(2, 3);
    set_bk_color(1);
    out_text("f"); // the bottom-right cell: scrolls before the next byte
    EXPECT_EQ(read_text_cell(1, 1).glyph, 'd');
    EXPECT_EQ(read_text_cell(1, 3).glyph, 'f');
    EXPECT_EQ(read_text_cell(2, 1).glyph, ' ');
    EXPECT_EQ(read_text_cell(2, 1).attr >> 4, 1) << "the new row takes the background colour";
    expect_position(2, 1);
    out_text("\n"); // a line end on the bottom row scrolls too
    EXPECT_EQ(read_text_cell(1, 1).glyph, ' ');
    expect_position(2, 1);
}

TEST(TextModel, LineEndsAndControlBytes)
{
    start_screen_model(25, 80);
    out_text("ab\rX\ny\x07\x1b\x08\t");
    EXPECT_EQ(read_text_cell(1, 1).glyph, 'X');
    EXPECT_EQ(read_text_cell(1, 2).glyph, 'b');
    const char* glyphs = "y\x07\x1b\x08\t";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read_text_cell(2, static_cast<int16_t>(1 + i)).glyph, static_cast<uint8_t>(glyphs[i]));
    expect_position(2, 6);
}

TEST(TextModel, ClearAndDefaultModeResetTheScreen)
{
    start_screen_model(25, 80);
    set_text_color(14);
    set_bk_color(4);
    out_text("hello");
    clear_screen(0);
    EXPECT_EQ(read_text_cell(1, 1).glyph, ' ');
    EXPECT_EQ(read_text_cell(1, 1).attr >> 4, 4);
    expect_position(1, 1);
    EXPECT_EQ(get_text_color(), 14) << "clearing keeps the colours";

    out_text("x");
    EXPECT_NE(set_video_mode(DEFAULT_MODE), 0);
    EXPECT_EQ(read_text_cell(1, 1).glyph, ' ');
    EXPECT_EQ(get_text_color(), 7);
    EXPECT_EQ(get_bk_color(), 0);
    expect_position(1, 1);
}

TEST(TextModel, TextModeConfig)
{
    start_screen_model(50, 132);
    video_config config;
    get_video_config(&config);
    EXPECT_EQ(config.num_x_pixels, 132);
    EXPECT_EQ(config.num_y_pixels, 50);
    EXPECT_EQ(config.mode, DEFAULT_MODE);
}

// A terminal that says it is 32767 x 32767 cells (no real one is) gets the
// largest text mode, not 2 GiB of cells; text still reaches its last cell.
TEST(TextModel, HugeTerminalsGetTheLargestTextMode)
{
    const struct {
        int16_t rows, columns;
    } sizes[] = {{32767, 32767}, {TEXT_MAX_ROWS + 1, 100}, {10, TEXT_MAX_COLUMNS + 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.columns << "x" << size.rows);
        start_screen_model(size.rows, size.columns);
        video_config config;
        get_video_config(&config);
        int16_t rows = std::min(size.rows, TEXT_MAX_ROWS), columns = std::min(size.columns, TEXT_MAX_COLUMNS);
        EXPECT_EQ(config.num_y_pixels, rows);
        EXPECT_EQ(config.num_x_pixels, columns);
        set_text_position(32767, 32767);
        expect_position(rows, columns);
        out_text("z");
        EXPECT_EQ(read_text_cell(rows - 1, columns).glyph, 'z') << "the bottom-right cell, scrolled up";
    }
    start_screen_model(25, 80);
}

TEST(KeyQueue, KeysComeInOrderAndTheEmptyQueueIsTheBreak)
{
    start_screen_model(25, 80);
    EXPECT_EQ(key_waiting(), 0);
    push_keys("a\0;", 3);
    EXPECT_NE(key_waiting(), 0);
    EXPECT_EQ(count_waiting_keys(), 3u) << "key_waiting takes no key";
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(get_key(), 0);
    EXPECT_NE(key_waiting(), 0) << "a pending scan code counts as a waiting key";
    EXPECT_EQ(get_key(), ';');
    EXPECT_EQ(key_waiting(), 0);
    EXPECT_THROW(get_key(), screen_break);
}

// The break does what the start was given: here a procedure that throws a
// value of its own; the keys are only those pushed.
[[noreturn]] void throw_seven()
{
    throw 7;
}

TEST(KeyQueue, TheBreakIsTheActionGivenAtStart)
{
    start_screen(screen_setup{SCREEN_ON_NOTHING, KEYS_FROM_CALLER, 25, 80, 16, -1, throw_seven});
    push_keys("q", 1);
    EXPECT_EQ(get_key(), 'q');
    try {
        get_key();
        ADD_FAILURE() << "a wait with no key left returned";
    } catch (int thrown) {
        EXPECT_EQ(thrown, 7);
    }
    start_screen_model(25, 80);
}

TEST(KeyQueue, HighKeyCodesStayPositive)
{
    start_screen_model(25, 80);
    push_keys("\xFF\x80", 2);
    EXPECT_EQ(get_key(), 255);
    EXPECT_EQ(get_key(), 128);
}

} // namespace

namespace {

// What the text presenter sends a terminal, written into a temporary file.
class TerminalWriterTest : public ::testing::Test {
protected:
    void SetUp() override { file_ = std::tmpfile(); }
    void TearDown() override
    {
        start_screen_model(25, 80);
        std::fclose(file_);
    }
    // depth: the colours, 24, 256 or 16.
    void start(int16_t rows, int16_t columns, int depth) { start_screen_writer(rows, columns, depth, fileno(file_)); }
    // Start again with nothing sent, for the next case of a table.
    void restart(int16_t rows, int16_t columns, int depth)
    {
        std::rewind(file_);
        ASSERT_EQ(ftruncate(fileno(file_), 0), 0) << std::strerror(errno);
        start(rows, columns, depth);
    }
    std::string sent()
    {
        push_screen();
        std::string bytes;
        std::rewind(file_);
        int c;
        while ((c = std::fgetc(file_)) != EOF)
            bytes.push_back(static_cast<char>(c));
        return bytes;
    }
    FILE* file_;
};

// The bytes outside escape sequences the presenter wrote itself (CSI ...
// final), with CR LF kept.
std::string text_outside_sequences(const std::string& bytes, bool* stray_control)
{
    std::string text;
    *stray_control = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E))
                ++i;
            continue;
        }
        if ((b < 0x20 && b != '\r' && b != '\n') || b == 0x7F)
            *stray_control = true;
        // UTF-8 of U+0080..U+009F, the C1 controls, starts with 0xC2 0x80..0x9F.
        if (b == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)
            *stray_control = true;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

TEST_F(TerminalWriterTest, EveryByteIsAGlyphAndNoneAControl)
{
    start(25, 80, 24);
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != '\n' && b != '\r')
            all.push_back(static_cast<char>(b));
    out_text(all.c_str());
    out_text("\x1b[2J");
    bool stray = false;
    std::string text = text_outside_sequences(sent(), &stray);
    EXPECT_FALSE(stray);
    EXPECT_NE(text.find("\xE2\x86\x90[2J"), std::string::npos) << "ESC draws as the left arrow";
    EXPECT_NE(text.find("\xE2\x80\xA2"), std::string::npos) << "BEL draws as a bullet";
    EXPECT_NE(text.find("\xE2\x95\x94"), std::string::npos) << "0xC9 draws as a box corner";
}

TEST_F(TerminalWriterTest, LineEndsLeaveNoGlyphInTheModel)
{
    for (int depth : {16, 24}) {
        start(25, 80, depth);
        out_text("ab\ncd\rX");
        EXPECT_EQ(read_text_cell(1, 3).glyph, ' ');
        EXPECT_EQ(read_text_cell(2, 1).glyph, 'X');
        EXPECT_EQ(read_text_cell(2, 2).glyph, 'd');
        EXPECT_EQ(read_text_cell(2, 3).glyph, ' ');
    }
}

TEST_F(TerminalWriterTest, LongRunsMatchTheModelWhereverAGlyphOrLineEndFalls)
{
    // Printable ASCII is drawn sixteen bytes at a time: put a non-ASCII
    // glyph or a line end at every place within and around such a block,
    // and a second glyph 17 bytes on, after the next whole block.
    for (size_t at = 0; at < 40; ++at) {
        for (char odd : {'\xC9', '\n', '\x7F', '\x1B'}) {
            restart(25, 80, 16);
            std::string text(40, 'a');
            for (size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>('A' + i % 26);
            text[at] = odd;
            size_t second = at + 17;
            if (second < text.size())
                text[second] = '\xB3';
            out_text(text.c_str());
            int16_t row = 1, column = 1;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\n') {
                    ++row;
                    column = 1;
                    continue;
                }
                ASSERT_EQ(read_text_cell(row, column).glyph, static_cast<uint8_t>(text[i])) << at << " " << i;
                ++column;
            }
            bool stray = false;
            std::string shown = text_outside_sequences(sent(), &stray);
            EXPECT_FALSE(stray);
            EXPECT_NE(shown.find(text.substr(at + 1, second - at - 1)), std::string::npos) << at;
            if (second < text.size()) {
                EXPECT_NE(shown.find("\u2502" + text.substr(second + 1)), std::string::npos) << at;
            }
        }
    }
}

TEST_F(TerminalWriterTest, GlyphsAreTheirUtf8HoweverManyOthersShareABlock)
{
    // Glyphs that are not their own UTF-8 at every place of a run of up to
    // 40 on one row: none, one, two side by side, two at a block's ends,
    // three, and all of them.
    struct {
        const char* name;
        std::vector<size_t> at; // places of 0xC9 in the run; empty with all set: every glyph
        bool all;
    } patterns[] = {
        {"none", {}, false}, {"one", {0}, false}, {"two side by side", {0, 1}, false},
        {"two at a block's ends", {0, 15}, false}, {"three", {0, 2, 9}, false}, {"all", {}, true},
    };
    for (const auto& pattern : patterns) {
        for (size_t length = 1; length <= 40; ++length) {
            for (size_t shift = 0; shift < length; ++shift) {
                std::string text(length, 'a');
                for (size_t i = 0; i < length; ++i)
                    text[i] = pattern.all ? static_cast<char>(0xB0 + i % 16) : static_cast<char>('A' + i % 26);
                for (size_t at : pattern.at)
                    if (shift + at < length)
                        text[shift + at] = '\xC9';
                restart(25, 80, 24);
                out_text(text.c_str());
                std::string expected;
                for (char c : text) {
                    uint8_t b = static_cast<uint8_t>(c);
                    expected.append(reinterpret_cast<const char*>(CP437_UTF8.bytes[b]), CP437_UTF8.length[b]);
                }
                bool stray = false;
                ASSERT_EQ(text_outside_sequences(sent(), &stray), expected)
                    << pattern.name << ", length " << length << ", from " << shift;
            }
        }
    }
}

TEST_F(TerminalWriterTest, ColoursAreVgaRgbOrAnsiInPcOrder)
{
    struct {
        int depth;
        int16_t text, back;
        const char* sgr;
    } cases[] = {
        {24, 6, 1, "\x1b[0;38;2;170;85;0;48;2;0;0;170m"},
        {24, 15, 0, "\x1b[0;38;2;255;255;255;48;2;0;0;0m"},
        {24, 20, 7, "\x1b[0;38;2;170;0;0;48;2;170;170;170;5m"},
        {16, 1, 4, "\x1b[0;34;41m"},
        {16, 6, 3, "\x1b[0;33;46m"},
        {16, 12, 0, "\x1b[0;91;40m"},
        {16, 17, 0, "\x1b[0;34;40;5m"},
    };
    for (const auto& c : cases) {
        restart(25, 80, c.depth);
        set_text_color(c.text);
        set_bk_color(c.back);
        out_text("x");
        EXPECT_NE(sent().find(std::string(c.sgr) + "x"), std::string::npos) << c.sgr;
    }
}

// Each of the 16 PC colours, as text and (0..7) as background, at each
// depth: the exact VGA RGB in 24-bit colour; in 256 colours the nearest
// entry of the standard palette past its first 16, which themes change
// (brown 130 #AF5F00, light grey 248 #A8A8A8, dark grey 240 #585858); else
// the ANSI colour in PC order.  Blinking colours add SGR 5.
TEST_F(TerminalWriterTest, EachPcColourAtEachDepth)
{
    struct {
        const char* rgb;
        int ansi;    // SGR of the text colour; the background's is 10 more
        int palette; // 16..255
    } const COLOURS[16] = {
        {"0;0;0", 30, 16},        // 0 black
        {"0;0;170", 34, 19},      // 1 blue
        {"0;170;0", 32, 34},      // 2 green
        {"0;170;170", 36, 37},    // 3 cyan
        {"170;0;0", 31, 124},     // 4 red
        {"170;0;170", 35, 127},   // 5 magenta
        {"170;85;0", 33, 130},    // 6 brown
        {"170;170;170", 37, 248}, // 7 light grey
        {"85;85;85", 90, 240},    // 8 dark grey
        {"85;85;255", 94, 63},    // 9 light blue
        {"85;255;85", 92, 83},    // 10 light green
        {"85;255;255", 96, 87},   // 11 light cyan
        {"255;85;85", 91, 203},   // 12 light red
        {"255;85;255", 95, 207},  // 13 light magenta
        {"255;255;85", 93, 227},  // 14 yellow
        {"255;255;255", 97, 231}, // 15 white
    };
    for (int depth : {24, 256, 16}) {
        for (int pc = 0; pc < 16; ++pc) {
            for (bool blink : {false, true}) {
                int back = pc & 7;
                std::string fg, bg;
                if (depth == 24) {
                    fg = std::string("38;2;") + COLOURS[pc].rgb;
                    bg = std::string("48;2;") + COLOURS[back].rgb;
                } else if (depth == 256) {
                    fg = "38;5;" + std::to_string(COLOURS[pc].palette);
                    bg = "48;5;" + std::to_string(COLOURS[back].palette);
                } else {
                    fg = std::to_string(COLOURS[pc].ansi);
                    bg = std::to_string(COLOURS[back].ansi + 10);
                }
                std::string want = "\x1b[0;" + fg + ";" + bg + (blink ? ";5" : "") + "mx";
                SCOPED_TRACE(testing::Message() << depth << " colours, colour " << pc << (blink ? " blinking" : ""));
                restart(25, 80, depth);
                set_text_color(static_cast<int16_t>(pc + (blink ? 16 : 0)));
                set_bk_color(back);
                out_text("x");
                EXPECT_NE(sent().find(want), std::string::npos) << want.substr(1);
            }
        }
    }
}

TEST_F(TerminalWriterTest, AColourChangeSendsOnlyWhatChanged)
{
    struct {
        int depth;
        int16_t text, back;           // before
        int16_t next_text, next_back; // after
        const char* sgr;              // sent between the two glyphs
    } cases[] = {
        {24, 7, 0, 14, 0, "\x1b[38;2;255;255;85m"},
        {24, 7, 0, 7, 1, "\x1b[48;2;0;0;170m"},
        {24, 7, 0, 6, 4, "\x1b[38;2;170;85;0;48;2;170;0;0m"},
        {24, 7, 0, 23, 0, "\x1b[5m"},
        {24, 23, 0, 7, 0, "\x1b[25m"},
        {24, 23, 2, 14, 2, "\x1b[38;2;255;255;85;25m"},
        {24, 7, 0, 7, 0, ""},
        {16, 7, 0, 12, 0, "\x1b[91m"},
        {16, 12, 0, 4, 0, "\x1b[31m"},
        {16, 7, 0, 7, 4, "\x1b[41m"},
        {16, 1, 6, 17, 6, "\x1b[5m"},
        {16, 30, 1, 2, 3, "\x1b[32;46;25m"},
        {256, 7, 0, 6, 1, "\x1b[38;5;130;48;5;19m"},
        {256, 23, 0, 7, 0, "\x1b[25m"},
    };
    for (const auto& c : cases) {
        restart(25, 80, c.depth);
        set_text_color(c.text);
        set_bk_color(c.back);
        out_text("x");
        set_text_color(c.next_text);
        set_bk_color(c.next_back);
        out_text("y");
        EXPECT_NE(sent().find(std::string("x") + c.sgr + "y"), std::string::npos) << c.sgr;
    }
}

// What a screen shows and was sent: every cell, the position and colours,
// and the bytes written.
struct screen_state {
    std::string cells;
    int16_t row, column, text_color, bk_color;
    std::string bytes;
};

bool operator==(const screen_state& a, const screen_state& b)
{
    return a.cells == b.cells && a.row == b.row && a.column == b.column && a.text_color == b.text_color &&
           a.bk_color == b.bk_color && a.bytes == b.bytes;
}

TEST_F(TerminalWriterTest, SpansDrawAsTheirColourCallsAndRunsOneByOne)
{
    // Each case: spans of (text colour, background, text), a colour of -99
    // left as it is; on a small screen, so that text wraps and scrolls.
    struct span_case {
        int16_t text, back;
        std::string bytes;
    };
#define SPAN_TEXT(literal) std::string(literal, sizeof(literal) - 1)
    const std::vector<std::vector<span_case>> cases = {
        {{3, 1, "abc"}, {14, -99, "de\nfghijklm"}, {-99, 5, "nopqrstu\r\nvw"}},
        {{-99, -99, SPAN_TEXT("x\0y\rz")}, {40, -2, ""}, {2, 9, "\xC9\xB3tail"}},
        {{6, 2, ""}, {-99, -99, ""}},
        {{23, 0, "blinking and long enough to scroll the whole screen up"}, {7, 0, "\n\n\n\n"}},
        {{5, 5, "same"}, {5, 5, "same again"}},
    };
#undef SPAN_TEXT
    auto read_state = [this] {
        screen_state state = {};
        for (int16_t r = 1; r <= 3; ++r)
            for (int16_t c = 1; c <= 7; ++c) {
                text_cell cell = read_text_cell(r, c);
                state.cells += static_cast<char>(cell.glyph);
                state.cells += static_cast<char>(cell.attr);
            }
        get_text_position(&state.row, &state.column);
        state.text_color = get_text_color();
        state.bk_color = get_bk_color();
        state.bytes = sent();
        return state;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The text of every span in one buffer, with the slack after it.
        std::string texts;
        for (const span_case& c : cases[i])
            texts += c.bytes;
        texts.append(TEXT_RUN_SLACK, '\0');
        std::vector<text_span> spans;
        size_t at = 0;
        for (const span_case& c : cases[i]) {
            spans.push_back(text_span{c.text == -99 ? TEXT_SPAN_KEEP : c.text,
                                      c.back == -99 ? TEXT_SPAN_KEEP : c.back,
                                      texts.data() + at,
                                      c.bytes.size()});
            at += c.bytes.size();
        }
        for (int depth : {24, 16}) {
            restart(3, 7, depth);
            for (const text_span& span : spans) {
                if (span.text_color != TEXT_SPAN_KEEP)
                    set_text_color(span.text_color);
                if (span.bk_color != TEXT_SPAN_KEEP)
                    set_bk_color(span.bk_color);
                if (span.count > 0)
                    out_text_run(span.text, span.count);
            }
            screen_state one_by_one = read_state();
            restart(3, 7, depth);
            out_text_spans(spans.data(), spans.size());
            EXPECT_EQ(read_state(), one_by_one) << depth;
        }
    }
}

TEST_F(TerminalWriterTest, AfterTheTextModeIsSetTheColoursAreSetWhole)
{
    start(25, 80, 16);
    set_text_color(4);
    out_text("x");
    set_video_mode(DEFAULT_MODE);
    set_text_color(4);
    out_text("y");
    EXPECT_NE(sent().find("\x1b[0;31;40my"), std::string::npos);
}

// Escape sequences made readable for a failure message.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (char c : bytes)
        out += c == '\x1b' ? std::string("ESC") : std::string(1, c);
    return out;
}

// The SGR sequence last sent before bytes[at]: "" when none.
std::string last_sgr_before(const std::string& bytes, size_t at)
{
    std::string last;
    for (size_t i = bytes.find("\x1b["); i != std::string::npos && i < at; i = bytes.find("\x1b[", i + 1)) {
        size_t end = bytes.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", i + 2);
        if (end != std::string::npos && end < at && bytes[end] == 'm')
            last = bytes.substr(i, end + 1 - i);
    }
    return last;
}

// After a picture the start-up mode is set again and cleared: the screen is
// the terminal's as it was, cleared in its own colours (SGR 0), as the end
// of a script leaves it; a background chosen, or text drawn, since the mode
// was set is cleared in the PC's colours as ever.
TEST_F(TerminalWriterTest, AfterAPictureTheClearIsInTheTerminalsOwnColours)
{
    struct {
        const char* name;
        int16_t background; // set before the clear
        bool text_first;    // a glyph drawn before the clear
        const char* sgr;    // in force at the clear: "0m" for the terminal's own colours
    } const cases[] = {
        {"in the mode's colours", 0, false, "\x1b[0m"},
        {"a background chosen", 1, false, "\x1b[0;38;2;170;170;170;48;2;0;0;170m"},
        {"after text", 0, true, "\x1b[0;38;2;170;170;170;48;2;0;0;0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(25, 80, 24);
        ASSERT_NE(set_video_mode(19), 0);
        set_video_mode(DEFAULT_MODE);
        if (c.text_first)
            out_text("x");
        set_bk_color(c.background);
        clear_screen(0);
        std::string bytes = sent();
        size_t left = bytes.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos) << "the alternate screen not left";
        size_t clear = bytes.rfind("\x1b[2J");
        ASSERT_GT(clear, left);
        EXPECT_EQ(printable(last_sgr_before(bytes, clear)), printable(c.sgr));
    }
}

// A graphics mode is drawn where a frame is due, when the drawing says a row
// was drawn, and never by a poll for a key.
TEST_F(TerminalWriterTest, FramesAreDrawnByTheProgressOfTheDrawingNotByTheKeyPoll)
{
    start(25, 80, 24);
    ASSERT_NE(set_video_mode(19), 0);
    set_color(4);
    for (int16_t x = 0; x < 320; ++x)
        set_pixel(x, 0);
    std::fflush(file_);
    long before = lseek(fileno(file_), 0, SEEK_END);
    usleep(150 * 1000); // past the frame clock's interval
    EXPECT_EQ(key_waiting(), 0);
    EXPECT_EQ(lseek(fileno(file_), 0, SEEK_END), before) << "the key poll drew a frame";
    show_drawing_progress();
    std::string bytes = sent();
    EXPECT_NE(bytes.find("\x1b[?2026h", static_cast<size_t>(before)), std::string::npos)
        << "no frame for the row drawn";
}

TEST_F(TerminalWriterTest, BottomRightCellScrollsTheTerminalAtOnce)
{
    start(3, 4, 16);
    set_text_position(3, 4);
    out_text("Z");
    std::string bytes = sent();
    size_t z = bytes.find('Z');
    ASSERT_NE(z, std::string::npos);
    EXPECT_EQ(bytes.find("\r\n\x1b[K", z), z + 1) << "scrolled right after the cell";
    EXPECT_EQ(bytes.substr(bytes.size() - 5), "\r\n\x1b[K") << "the cursor is already at the text position";
}

} // namespace
