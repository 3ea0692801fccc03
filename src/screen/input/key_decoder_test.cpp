// Tests of the key decoder: terminal bytes in, PC key codes out.
#include "screen/input/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

// The sequence prefixes are string literals, so neighbours join at compile time: CSI "A" is the
// three bytes 1B 5B 41. The escape is turned into its byte before the joining, so a hex digit
// after the macro stays a character of its own. ESC "a" is two bytes, while the single literal
// "\x1ba" would read as one oversized hex escape.
#define ESC "\x1b"
#define CSI ESC "["
#define SS3 ESC "O"
#define OSC ESC "]"
#define DCS ESC "P"
#define APC ESC "_"
// The string terminator is ESC and one backslash. Its first byte also starts other sequences, so
// inside a control string the byte after ESC decides: a backslash ends the string, while the [ of
// CSI "A" abandons it and gives Up.
#define ST ESC "\\"

namespace {

// The element type is that of the decoder's out buffer, so results compare directly with the
// tables. Braces list the elements: codes{27} is one code, not 27 zeros.
typedef std::vector<int16_t> codes;

// One row of input and its full output. A plain literal converted to std::string stops at its
// first NUL, which is why the Ctrl+@ row needs the s suffix: "\0"s is one byte, "\0" would be
// none.
struct key_case {
    const char* name;
    std::string bytes;
    // An extended key takes two elements, 0 and its scan code. Bytes that are dropped add nothing,
    // so such rows end with an ordinary key to show that decoding resumes right after them.
    codes expected;
};

// Feed bytes in chunks of chunk bytes (0: all at once).  Returns the codes.
codes decode_in_chunks(key_decoder* d, const std::string& bytes, size_t chunk)
{
    codes all;
    // With chunk 0 an empty string makes the step 0 too, but the loop below then does not run at
    // all, so it cannot spin.
    size_t step = chunk == 0 ? bytes.size() : chunk;
    for (size_t at = 0; at < bytes.size(); at += step) {
        // The last chunk may be short: five bytes in chunks of 2 go in as 2, 2 and 1.
        size_t n = std::min(step, bytes.size() - at);
        // Each call gets a new buffer of the size decode_keys asks for, 6 codes for a single byte.
        // The room beyond 2 * n matters because one byte can complete or cut short a unit begun in
        // an earlier chunk.
        std::vector<int16_t> out(2 * n + 4);
        size_t got = decode_keys(d, reinterpret_cast<const uint8_t*>(bytes.data() + at), n, out.data());
        // Only the first got elements are results. The rest of the vector is still zero and would
        // look like the first half of extended keys.
        all.insert(all.end(), out.begin(), out.begin() + got);
    }
    return all;
}

// Run one expiry and return its codes. The elapsed time is a plain argument, so the tests step
// through timeouts without sleeping. The buffer is the 4 codes the decoder demands, whatever is
// pending.
codes expire(key_decoder* d, int elapsed_ms)
{
    int16_t out[4];
    size_t got = expire_key_decoder(d, elapsed_ms, out);
    return codes(out, out + got);
}

// Complete keys and sequences: decoded at once, nothing left pending.
const key_case COMPLETE_CASES[] = {
    // Single bytes.
    {"letter", "a", {'a'}},
    {"digit and symbol", "7~", {'7', '~'}},
    {"Enter CR", "\r", {13}},
    {"Enter LF", "\n", {13}},
    {"Backspace DEL", "\x7f", {8}},
    {"Backspace BS", "\b", {8}},
    {"Tab", "\t", {9}},
    {"Ctrl+A", "\x01", {1}},
    {"Ctrl+C is delivered as 3", "\x03", {3}},
    {"Ctrl+Z", "\x1a", {26}},
    {"Ctrl+@ is the PC's Ctrl+2", "\0"s, {0, 0x03}},
    {"a burst of keys",
     "ab" CSI "A"
     "c\r",
     {'a', 'b', 0, 0x48, 'c', 13}},

    // UTF-8 to code page 437.
    {"e acute", "\xc3\xa9", {0x82}},
    {"u diaeresis", "\xc3\xbc", {0x81}},
    {"o diaeresis", "\xc3\xb6", {0x94}},
    {"pound sign", "\xc2\xa3", {0x9C}},
    {"no-break space", "\xc2\xa0", {0xFF}},
    {"greek alpha", "\xce\xb1", {0xE0}},
    {"box drawing, three bytes", "\xe2\x94\x80", {0xC4}},
    {"euro sign has no code",
     "\xe2\x82\xac"
     "x",
     {'x'}},
    {"emoji has no code",
     "\xf0\x9f\x98\x80"
     "x",
     {'x'}},
    {"overlong e acute is refused",
     "\xe0\x83\xa9"
     "x",
     {'x'}},
    {"stray continuation byte",
     "\xa9"
     "x",
     {'x'}},
    {"character cut short",
     "\xc3"
     "x",
     {'x'}},
    {"byte no character starts with",
     "\xff"
     "x",
     {'x'}},

    // xterm: cursor keys in normal and application mode, editing keys.
    {"xterm Up", CSI "A", {0, 0x48}},
    {"xterm Down", CSI "B", {0, 0x50}},
    {"xterm Right", CSI "C", {0, 0x4D}},
    {"xterm Left", CSI "D", {0, 0x4B}},
    {"xterm Home", CSI "H", {0, 0x47}},
    {"xterm End", CSI "F", {0, 0x4F}},
    {"xterm app Up", SS3 "A", {0, 0x48}},
    {"xterm app Down", SS3 "B", {0, 0x50}},
    {"xterm app Right", SS3 "C", {0, 0x4D}},
    {"xterm app Left", SS3 "D", {0, 0x4B}},
    {"xterm app Home", SS3 "H", {0, 0x47}},
    {"xterm app End", SS3 "F", {0, 0x4F}},
    {"xterm Ins", CSI "2~", {0, 0x52}},
    {"xterm Del", CSI "3~", {0, 0x53}},
    {"xterm PgUp", CSI "5~", {0, 0x49}},
    {"xterm PgDn", CSI "6~", {0, 0x51}},
    {"xterm Shift+Tab", CSI "Z", {0, 0x0F}},

    // xterm: function keys.
    {"xterm F1", SS3 "P", {0, 0x3B}},
    {"xterm F2", SS3 "Q", {0, 0x3C}},
    {"xterm F3", SS3 "R", {0, 0x3D}},
    {"xterm F4", SS3 "S", {0, 0x3E}},
    {"xterm F5", CSI "15~", {0, 0x3F}},
    {"xterm F6", CSI "17~", {0, 0x40}},
    {"xterm F7", CSI "18~", {0, 0x41}},
    {"xterm F8", CSI "19~", {0, 0x42}},
    {"xterm F9", CSI "20~", {0, 0x43}},
    {"xterm F10", CSI "21~", {0, 0x44}},
    {"xterm F11", CSI "23~", {0, 0x85}},
    {"xterm F12", CSI "24~", {0, 0x86}},

    // xterm modifiers: m = 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
    {"Shift+Up is Up", CSI "1;2A", {0, 0x48}},
    {"Ctrl+Up", CSI "1;5A", {0, 0x8D}},
    {"Ctrl+Down", CSI "1;5B", {0, 0x91}},
    {"Ctrl+Right", CSI "1;5C", {0, 0x74}},
    {"Ctrl+Left", CSI "1;5D", {0, 0x73}},
    {"Ctrl+Home", CSI "1;5H", {0, 0x77}},
    {"Ctrl+End", CSI "1;5F", {0, 0x75}},
    {"Alt+Up", CSI "1;3A", {0, 0x98}},
    {"Alt+Down", CSI "1;3B", {0, 0xA0}},
    {"Alt+Right", CSI "1;3C", {0, 0x9D}},
    {"Alt+Left", CSI "1;3D", {0, 0x9B}},
    {"Alt+Home", CSI "1;3H", {0, 0x97}},
    {"Alt+End", CSI "1;3F", {0, 0x9F}},
    {"Meta+Up is Alt+Up", CSI "1;9A", {0, 0x98}},
    {"Ctrl+Alt+Up: Alt wins", CSI "1;7A", {0, 0x98}},
    {"Ctrl+Shift+Left: Ctrl wins", CSI "1;6D", {0, 0x73}},
    {"Ctrl+PgUp", CSI "5;5~", {0, 0x84}},
    {"Ctrl+PgDn", CSI "6;5~", {0, 0x76}},
    {"Ctrl+Ins", CSI "2;5~", {0, 0x92}},
    {"Ctrl+Del", CSI "3;5~", {0, 0x93}},
    {"Alt+PgUp", CSI "5;3~", {0, 0x99}},
    {"Alt+PgDn", CSI "6;3~", {0, 0xA1}},
    {"Alt+Ins", CSI "2;3~", {0, 0xA2}},
    {"Alt+Del", CSI "3;3~", {0, 0xA3}},
    {"Shift+Del is Del", CSI "3;2~", {0, 0x53}},
    {"Shift+F1", CSI "1;2P", {0, 0x54}},
    {"Ctrl+F2", CSI "1;5Q", {0, 0x5F}},
    {"Shift+F3 is not a position report", CSI "1;2R", {0, 0x56}},
    {"Ctrl+F3", CSI "1;5R", {0, 0x60}},
    {"Alt+F4", CSI "1;3S", {0, 0x6B}},
    {"Shift+F5", CSI "15;2~", {0, 0x58}},
    {"Alt+F6", CSI "17;3~", {0, 0x6D}},
    {"Alt+F9", CSI "20;3~", {0, 0x70}},
    {"Ctrl+F10", CSI "21;5~", {0, 0x67}},
    {"Shift+F11", CSI "23;2~", {0, 0x87}},
    {"Shift+F12", CSI "24;2~", {0, 0x88}},
    {"Ctrl+F11", CSI "23;5~", {0, 0x89}},
    {"Ctrl+F12", CSI "24;5~", {0, 0x8A}},
    {"Alt+F11", CSI "23;3~", {0, 0x8B}},
    {"Alt+F12", CSI "24;3~", {0, 0x8C}},
    {"SS3 with a lone modifier", SS3 "2P", {0, 0x54}},
    {"SS3 with modifier second", SS3 "1;5A", {0, 0x8D}},

    // Linux console.
    {"Linux F1", CSI "[A", {0, 0x3B}},
    {"Linux F2", CSI "[B", {0, 0x3C}},
    {"Linux F3", CSI "[C", {0, 0x3D}},
    {"Linux F4", CSI "[D", {0, 0x3E}},
    {"Linux F5", CSI "[E", {0, 0x3F}},
    {"Linux Home", CSI "1~", {0, 0x47}},
    {"Linux End", CSI "4~", {0, 0x4F}},
    {"Linux unknown ESC [ [ x",
     CSI "[x"
         "k",
     {'k'}},
    {"meta-sent Alt+Up", ESC CSI "A", {0, 0x98}},
    {"meta-sent Alt+F1", ESC CSI "[A", {0, 0x68}},

    // rxvt.
    {"rxvt F1", CSI "11~", {0, 0x3B}},
    {"rxvt F2", CSI "12~", {0, 0x3C}},
    {"rxvt F3", CSI "13~", {0, 0x3D}},
    {"rxvt F4", CSI "14~", {0, 0x3E}},
    {"rxvt Home", CSI "7~", {0, 0x47}},
    {"rxvt End", CSI "8~", {0, 0x4F}},
    {"rxvt Shift+Ins", CSI "2$", {0, 0x52}},
    {"rxvt Shift+Home", CSI "7$", {0, 0x47}},
    {"rxvt Shift+F11", CSI "23$", {0, 0x87}},
    {"rxvt Shift+F12", CSI "24$", {0, 0x88}},
    {"rxvt Shift+Up", CSI "a", {0, 0x48}},
    {"rxvt Shift+Down", CSI "b", {0, 0x50}},
    {"rxvt Shift+Right", CSI "c", {0, 0x4D}},
    {"rxvt Shift+Left", CSI "d", {0, 0x4B}},
    {"rxvt Ctrl+Up", SS3 "a", {0, 0x8D}},
    {"rxvt Ctrl+Down", SS3 "b", {0, 0x91}},
    {"rxvt Ctrl+Right", SS3 "c", {0, 0x74}},
    {"rxvt Ctrl+Left", SS3 "d", {0, 0x73}},
    {"rxvt Ctrl+Ins", CSI "2^", {0, 0x92}},
    {"rxvt Ctrl+Del", CSI "3^", {0, 0x93}},
    {"rxvt Ctrl+PgUp", CSI "5^", {0, 0x84}},
    {"rxvt Ctrl+PgDn", CSI "6^", {0, 0x76}},
    {"rxvt Ctrl+Home", CSI "7^", {0, 0x77}},
    {"rxvt Ctrl+End", CSI "8^", {0, 0x75}},
    {"rxvt Ctrl+F1", CSI "11^", {0, 0x5E}},
    {"rxvt Ctrl+F10", CSI "21^", {0, 0x67}},
    {"rxvt Ctrl+F11", CSI "23^", {0, 0x89}},
    {"rxvt Ctrl+Shift+F3 is Ctrl+F3", CSI "25^", {0, 0x60}},
    {"rxvt Ctrl+Shift+Ins is Ctrl+Ins", CSI "2@", {0, 0x92}},
    {"rxvt Ctrl+Shift+F12 is Ctrl+F12", CSI "24@", {0, 0x8A}},
    {"rxvt Shift+F3", CSI "25~", {0, 0x56}},
    {"rxvt Shift+F4", CSI "26~", {0, 0x57}},
    {"rxvt Shift+F5", CSI "28~", {0, 0x58}},
    {"rxvt Shift+F6", CSI "29~", {0, 0x59}},
    {"rxvt Shift+F7", CSI "31~", {0, 0x5A}},
    {"rxvt Shift+F8", CSI "32~", {0, 0x5B}},
    {"rxvt Shift+F9", CSI "33~", {0, 0x5C}},
    {"rxvt Shift+F10", CSI "34~", {0, 0x5D}},
    {"rxvt Alt+PgUp", ESC CSI "5~", {0, 0x99}},
    {"rxvt Alt+Ctrl+Up", ESC SS3 "a", {0, 0x98}},

    // tmux: as xterm, and Home and End as the Linux console sends them.
    {"tmux Home", CSI "1~", {0, 0x47}},
    {"tmux End", CSI "4~", {0, 0x4F}},
    {"tmux Ctrl+Right", CSI "1;5C", {0, 0x74}},

    // Keypad in application mode.
    {"keypad Enter", SS3 "M", {13}},
    {"keypad *", SS3 "j", {'*'}},
    {"keypad +", SS3 "k", {'+'}},
    {"keypad -", SS3 "m", {'-'}},
    {"keypad .", SS3 "n", {'.'}},
    {"keypad /", SS3 "o", {'/'}},
    {"keypad 0", SS3 "p", {'0'}},
    {"keypad 9", SS3 "y", {'9'}},
    {"keypad =", SS3 "X", {'='}},

    // Alt with ordinary keys: ESC and the key.
    {"Alt+a", ESC "a", {0, 0x1E}},
    {"Alt+Shift+A", ESC "A", {0, 0x1E}},
    {"Alt+q", ESC "q", {0, 0x10}},
    {"Alt+m", ESC "m", {0, 0x32}},
    {"Alt+z", ESC "z", {0, 0x2C}},
    {"Alt+1", ESC "1", {0, 0x78}},
    {"Alt+9", ESC "9", {0, 0x80}},
    {"Alt+0", ESC "0", {0, 0x81}},
    {"Alt+-", ESC "-", {0, 0x82}},
    {"Alt+=", ESC "=", {0, 0x83}},
    {"Alt+! is Alt+1", ESC "!", {0, 0x78}},
    {"Alt+;", ESC ";", {0, 0x27}},
    {"Alt+/", ESC "/", {0, 0x35}},
    {"Alt+Enter", ESC "\r", {0, 0x1C}},
    {"Alt+Backspace", ESC "\x7f", {0, 0x0E}},
    {"Alt+Tab", ESC "\t", {0, 0xA5}},
    {"Alt+Space has no code",
     ESC " "
         "k",
     {'k'}},
    {"Esc then Ctrl-C", ESC "\x03", {27, 3}},
    {"Esc then e acute", ESC "\xc3\xa9", {27, 0x82}},
    {"Esc then Alt+x", ESC ESC "x", {27, 0, 0x2D}},

    // Terminal replies and unknown sequences: dropped whole.
    {"cursor position report",
     CSI "12;40R"
         "x",
     {'x'}},
    {"position report at row 1, column 1",
     CSI "1;1R"
         "x",
     {'x'}},
    {"position report at row 1, far column",
     CSI "1;40R"
         "x",
     {'x'}},
    {"focus in",
     CSI "I"
         "x",
     {'x'}},
    {"focus out",
     CSI "O"
         "x",
     {'x'}},
    {"bracketed paste keeps the pasted bytes",
     CSI "200~"
         "hi\r" CSI "201~",
     {'h', 'i', 13}},
    {"device attributes reply",
     CSI "?62;22c"
         "x",
     {'x'}},
    {"mode report with $ intermediate",
     CSI "?1;2$y"
         "x",
     {'x'}},
    {"ANSI mode report with $ intermediate",
     CSI "2;1$y"
         "x",
     {'x'}},
    {"SGR mouse report",
     CSI "<0;10;20M"
         "x",
     {'x'}},
    {"kitty key with sub-parameters",
     CSI "97:65;5u"
         "x",
     {'x'}},
    {"unknown CSI number",
     CSI "99~"
         "x",
     {'x'}},
    {"unknown CSI final",
     CSI "1;5x"
         "y",
     {'y'}},
    {"modifier out of range",
     CSI "1;99A"
         "x",
     {'x'}},
    {"unknown SS3 final",
     SS3 "E"
         "x",
     {'x'}},
    {"OSC reply ended by ST", OSC "11;rgb:0000/0000/0000" ST "x", {'x'}},
    {"OSC reply ended by BEL",
     OSC "10;rgb:ffff/ffff/ffff\a"
         "x",
     {'x'}},
    {"DCS reply", DCS "1$r0m" ST "x", {'x'}},
    {"APC reply", APC "Gi=1;OK" ST "x", {'x'}},
    {"ESC inside a string starts afresh", OSC "11;rgb" CSI "A", {0, 0x48}},

    // Sequences cut short or running away.
    {"control byte cuts a sequence short", CSI "12\r", {13}},
    {"Ctrl-C inside a sequence is kept", CSI "1;\x03", {3}},
    {"ESC inside a sequence starts the next", CSI "1;5" CSI "A", {0, 0x48}},
    {"runaway sequence is swallowed to its final", CSI + std::string(40, '1') + "A" + "k", {'k'}},
    {"runaway sequence cut by a control", CSI + std::string(40, ';') + "\r", {13}},
};

// The fixture holds no state. Each test instance takes one table row as its parameter and builds
// its own decoders, so rows cannot affect one another.
class CompleteKeys : public ::testing::TestWithParam<key_case> {};

// Every row gives its codes whether its bytes come at once or one at a time,
// and leaves nothing pending.
TEST_P(CompleteKeys, DecodeAtOnceAndByteByByte)
{
    const key_case& c = GetParam();
    // Chunks of 2 cut at other places than the two plain ways: CSI "1;5A" arrives as ESC [, then
    // 1;, then 5A. The casts give the list the element type size_t, which decode_in_chunks takes.
    for (size_t chunk : {static_cast<size_t>(0), static_cast<size_t>(1), static_cast<size_t>(2)}) {
        // A new decoder for each chunk size keeps bytes left by a failed pass out of the next one.
        // It must be initialised before use, as the struct has no default values.
        key_decoder d;
        init_key_decoder(&d);
        EXPECT_EQ(decode_in_chunks(&d, c.bytes, chunk), c.expected) << "chunk " << chunk;
        // No expiry is called here, so every code must come from the bytes themselves. A row that
        // needs the timeout to finish would fail at this check and belongs in TIMEOUT_CASES.
        EXPECT_FALSE(key_decoder_pending(&d)) << "chunk " << chunk;
    }
}

// Build the test name of a row. GoogleTest wants letters, digits and underscores only, and names
// that differ. Replacing the punctuation makes "keypad *" and "keypad +" the same text, so the row
// index is added: "Enter CR", the third row, becomes Enter_CR_2.
std::string row_name(const ::testing::TestParamInfo<key_case>& info)
{
    std::string name;
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    for (const char* p = info.param.name; *p; p++)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Rows, CompleteKeys, ::testing::ValuesIn(COMPLETE_CASES), row_name);

// Units that only the timeout decides: the bytes alone give first, and the
// expiry then gives at_timeout.
struct timeout_case {
    const char* name;
    std::string bytes;
    // Codes that come out before any time has passed. Three Escs give one 27 here, because the
    // third ESC pushes the first out and two stay pending.
    codes first;
    // Codes from the expiry alone; empty when the pending unit is dropped without a key.
    codes at_timeout;
};

// Every row must leave something pending, as the test checks that before it lets time pass. ESC
// ESC [ shows a unit that splits when it expires: the extra ESC gives 27, and the lone ESC [ after
// it gives Alt+[, that is 0, 0x1A.
const timeout_case TIMEOUT_CASES[] = {
    {"lone Esc", ESC, {}, {27}},
    {"two Escs", ESC ESC, {}, {27, 27}},
    {"three Escs", ESC ESC ESC, {27}, {27, 27}},
    {"key then Esc", "a" ESC, {'a'}, {27}},
    {"ESC [ alone is Alt+[", CSI, {}, {0, 0x1A}},
    {"ESC O alone is Alt+O", SS3, {}, {0, 0x18}},
    {"ESC P alone is Alt+P", DCS, {}, {0, 0x19}},
    {"ESC ] alone is Alt+]", OSC, {}, {0, 0x1B}},
    {"Esc then ESC [ alone", ESC CSI, {}, {27, 0, 0x1A}},
    {"unfinished CSI is dropped", CSI "1;", {}, {}},
    {"unfinished Linux F key is dropped", CSI "[", {}, {}},
    {"unfinished string is dropped", OSC "11;rgb:00", {}, {}},
    {"unfinished UTF-8 is dropped", "\xe2\x94", {}, {}},
};

// These rows run with no replies owed, so even a unit that starts with ESC waits the short time,
// not KEY_REPLY_WAIT_MS.
class TimeoutKeys : public ::testing::TestWithParam<timeout_case> {};

// Before KEY_ESC_TIMEOUT_MS nothing changes; at it the pending unit is
// decided, and the next key is read afresh.
TEST_P(TimeoutKeys, DecidedOnlyAtTheTimeout)
{
    const timeout_case& c = GetParam();
    key_decoder d;
    init_key_decoder(&d);
    EXPECT_EQ(decode_in_chunks(&d, c.bytes, 0), c.first);
    EXPECT_TRUE(key_decoder_pending(&d));
    // One millisecond short of the limit must give no codes and keep the unit, which pins the
    // boundary as "at least", not "more than".
    EXPECT_EQ(expire(&d, KEY_ESC_TIMEOUT_MS - 1), codes{});
    EXPECT_TRUE(key_decoder_pending(&d));
    // The time counts from the last byte, not from the previous call, so this stands for 50 ms of
    // silence in all, not 49 + 50.
    EXPECT_EQ(expire(&d, KEY_ESC_TIMEOUT_MS), c.at_timeout);
    EXPECT_FALSE(key_decoder_pending(&d));
    // A leftover ESC would show here: the x would come out as Alt+x, 0 and 0x2D, instead of
    // itself.
    EXPECT_EQ(decode_in_chunks(&d, "x", 0), codes{'x'});
}

// The same naming as row_name, for the other parameter type. The index again keeps names apart
// once their punctuation is gone.
std::string timeout_row_name(const ::testing::TestParamInfo<timeout_case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; p++)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Rows, TimeoutKeys, ::testing::ValuesIn(TIMEOUT_CASES), timeout_row_name);

// A sequence whose bytes arrive in separate reads, with a pause shorter than
// the timeout between them, is still one key.
TEST(KeyDecoder, SplitReadsWithinTheTimeout)
{
    key_decoder d;
    init_key_decoder(&d);
    EXPECT_EQ(decode_in_chunks(&d, ESC, 0), codes{});
    EXPECT_EQ(expire(&d, 30), codes{});
    EXPECT_EQ(decode_in_chunks(&d, "[", 0), codes{});
    // The two pauses add up to 60 ms, more than the timeout, yet the key survives because each new
    // byte starts the wait again.
    EXPECT_EQ(expire(&d, 30), codes{});
    EXPECT_EQ(decode_in_chunks(&d, "A", 0), (codes{0, 0x48}));

    // A split UTF-8 character is held in the same way: C3 alone gives nothing, and A9 completes
    // the e acute, code page 437 code 0x82.
    EXPECT_EQ(decode_in_chunks(&d, "\xc3", 0), codes{});
    EXPECT_TRUE(key_decoder_pending(&d));
    EXPECT_EQ(decode_in_chunks(&d, "\xa9", 0), codes{0x82});
}

// While cursor position reports are owed, every CSI row;col R is one of them,
// so that a report at row 1 is not read as a modified F3; the report's row
// and column are kept.  Once none is owed, CSI 1;m R is F3 again.
TEST(KeyDecoder, PositionReports)
{
    key_decoder d;
    init_key_decoder(&d);
    EXPECT_EQ(d.report_row, 0);
    // Row 24 cannot be the 1 that leads a modified key, so this is a report even though none is
    // owed. The count must stay at 0: if it wrapped to 255, the CSI 1;5R below would be taken for
    // a report too.
    EXPECT_EQ(decode_in_chunks(&d, CSI "24;80R", 0), codes{});
    EXPECT_EQ(d.report_row, 24);
    EXPECT_EQ(d.report_column, 80);

    // With nothing owed, 5 is a modifier, 1 + Ctrl 4, and the final R is F3, which makes Ctrl+F3.
    // The same bytes below become row 1, column 5 once a report is owed.
    EXPECT_EQ(decode_in_chunks(&d, CSI "1;5R", 0), (codes{0, 0x60}));
    d.reports_owed = 1;
    EXPECT_EQ(decode_in_chunks(&d,
                               CSI "1;5R"
                                   "q",
                               0),
              codes{'q'});
    EXPECT_EQ(d.report_row, 1);
    EXPECT_EQ(d.report_column, 5);
    EXPECT_EQ(d.reports_owed, 0);
    EXPECT_EQ(decode_in_chunks(&d, CSI "1;5R", 0), (codes{0, 0x60}));
}

// Replies to the queries made at start that come after the wait for them,
// among typed keys: each is dropped, every key kept, whichever way the bytes
// are split.  The device attributes, asked last, settle every report owed.
TEST(KeyDecoder, LateRepliesAreNeverKeys)
{
    // Replies that share bytes with keys. The control strings hold letters and digits that would
    // come out as typed text if the decoder did not swallow them up to ST.
    const std::string KITTY_OK = APC "Gi=31;OK" ST;
    const std::string CELL_SIZE = CSI "6;20;10t";
    // The final S is also that of F4, as in CSI "1;3S" for Alt+F4. The ? after the bracket marks
    // this one as a reply.
    const std::string SIXEL_LIMIT = CSI "?2;0;1000;1000S";
    // The final c alone, CSI "c", is rxvt's Shift+Right, so here too the ? tells reply from key.
    // This reply also sets reports_owed to 0, however many are still missing.
    const std::string DA1 = CSI "?62;4;22c";
    const std::string COLORS = DCS "1$r0;38:2::1:2:3m" ST; // DECRQSS of the SGR, xterm's
    const std::string COLORS_256 = DCS "1$r0;38;5;16m" ST; // mlterm's
    const std::string NO_COLORS = DCS "0$r" ST;            // VTE's: an invalid request
    const std::string VERSION = DCS ">|XTerm(379)" ST;     // XTVERSION
    const std::string TEXT_AREA = CSI "4;525;720t";
    struct {
        const char* name;
        int owed; // reports owed before the bytes
        std::string bytes;
        codes expected;
        // The count left in the decoder. With 2 owed, the first CSI 1;5R leaves 1 and CSI 1;36R
        // leaves 0. A device attributes reply goes straight from 2 to 0, so a CSI 1;5R after it is
        // Ctrl+F3 again.
        int owed_after;
    } const rows[] = {
        {"the report that reads as Ctrl+F3",
         1,
         "a" CSI "1;5R"
         "b",
         {'a', 'b'},
         0},
        {"two reports owed, both at row 1",
         2,
         CSI "1;5R" CSI "1;36R"
             "y",
         {'y'},
         0},
        {"one owed, a second CSI 1;5R is the key", 1, CSI "1;5R" CSI "1;5R", {0, 0x60}, 0},
        {"every reply of the start, late",
         2,
         "a" CSI "1;5R" + KITTY_OK + COLORS + VERSION + CSI "1;36R" + CELL_SIZE + TEXT_AREA + SIXEL_LIMIT + DA1 + "b",
         {'a', 'b'},
         0},
        {"colour and version replies between keys",
         0,
         "x" + COLORS_256 + "y" + NO_COLORS + "z" + VERSION + TEXT_AREA + "w",
         {'x', 'y', 'z', 'w'},
         0},
        {"the device attributes settle the reports that never came", 2, CELL_SIZE + DA1 + CSI "1;5R", {0, 0x60}, 0},
        {"a sixel limit that reports a failure",
         0,
         CSI "?2;3;0S"
             "x",
         {'x'},
         0},
        {"an arrow key between replies", 1, KITTY_OK + CSI "A" CSI "1;2R", {0, 0x48}, 0},
        {"reports not at row 1 are never keys, owed or not",
         0,
         CSI "2;5R" CSI "40;1R"
             "z",
         {'z'},
         0},
        {"a report owed stays owed through keys", 1, "k" CSI "1;5A", {'k', 0, 0x8D}, 1},
    };
    for (const auto& r : rows) {
        // Chunks of 3 cut CSI "1;5R" into ESC [ 1 and ;5R, so the decision between report and key
        // is made in a later call than the one that began the sequence.
        for (size_t chunk : {size_t(0), size_t(1), size_t(3)}) {
            // The rows share one test, so the trace is what names the failing row and chunk size.
            SCOPED_TRACE(std::string(r.name) + ", chunks of " + std::to_string(chunk));
            key_decoder d;
            init_key_decoder(&d);
            // Set after the initialisation, which would clear it. Only the count is set: with
            // replies_owed true, every CSI row;col R would be a report and the rows that expect
            // Ctrl+F3 would fail.
            d.reports_owed = static_cast<uint8_t>(r.owed);
            EXPECT_EQ(decode_in_chunks(&d, r.bytes, chunk), r.expected);
            EXPECT_EQ(d.reports_owed, r.owed_after);
            EXPECT_FALSE(key_decoder_pending(&d));
        }
    }
}

// Replies owed since the queries at start, coming late over a slow link in
// pieces that are far apart: an ESC waits up to KEY_REPLY_WAIT_MS for the
// rest of its sequence, the replies are dropped and the keys kept.  The
// device attributes reply, or that long a silence, ends the owing; then a
// lone Esc is 27 after the short wait again.
TEST(KeyDecoder, RepliesOwedWaitForTheirPieces)
{
    const std::string DA1 = CSI "?62;4;22c";
    // bytes, then gap_ms with no byte (an expiry), one after another.
    struct piece {
        std::string bytes;
        // The silence after the bytes, handed to the decoder as it stands. A piece with empty
        // bytes lengthens the silence before it instead of adding to it: ESC with 999, then ""
        // with 1000, means 1000 ms since the ESC.
        int gap_ms;
    };
    struct {
        const char* name;
        bool owed; // replies owed before the pieces
        std::vector<piece> pieces;
        codes expected;
        // A cursor report does not clear the flag. Only the device attributes reply or the long
        // silence does, so rows that stop before either still expect true.
        bool owed_after;
    } const rows[] = {
        {"a report one byte per 200 ms, then the device attributes",
         true,
         {{ESC, 200}, {"[", 200}, {"3", 200}, {";", 200}, {"5", 200}, {"R", 200}, {ESC "[?6", 200}, {"2c", 0}},
         {},
         false},
        {"a report split after its ESC by 100 ms", true, {{ESC, 100}, {"[3;5R", 0}}, {}, true},
        {"a key after a reply in pieces", true, {{ESC "[3", 300}, {";5R", 0}, {"2", 0}}, {'2'}, true},
        {"a control string split in its middle", true, {{APC "Gi=31;", 300}, {"OK" ST "k", 0}}, {'k'}, true},
        {"Ctrl+F3's sequence is a report while replies are owed", true, {{CSI "1;5R", 0}}, {}, true},
        {"an Esc while owed waits the long wait, then is 27",
         true,
         {{ESC, KEY_REPLY_WAIT_MS - 1}, {"", KEY_REPLY_WAIT_MS}},
         {27},
         false},
        {"a silence ends the owing, and an Esc is 27 at once",
         true,
         {{"", KEY_REPLY_WAIT_MS}, {ESC, KEY_ESC_TIMEOUT_MS}},
         {27},
         false},
        {"the device attributes end the owing", true, {{DA1, 0}, {ESC, KEY_ESC_TIMEOUT_MS}}, {27}, false},
        {"an Esc with nothing owed",
         false,
         {{ESC, KEY_ESC_TIMEOUT_MS}, {"[3;5R", 0}},
         {27, '[', '3', ';', '5', 'R'},
         false},
        {"a UTF-8 character cut short waits the short wait only",
         true,
         {{"\xc3", KEY_ESC_TIMEOUT_MS}, {"e", 0}},
         {'e'},
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        key_decoder d;
        init_key_decoder(&d);
        // reports_owed stays 0 here, so it is this flag alone that turns CSI 1;5R into a report.
        d.replies_owed = r.owed;
        codes got;
        for (const piece& p : r.pieces) {
            codes keys = decode_in_chunks(&d, p.bytes, 0);
            got.insert(got.end(), keys.begin(), keys.end());
            // A gap of 0 means that the next piece follows at once, so no expiry is run.
            if (p.gap_ms > 0) {
                codes late = expire(&d, p.gap_ms);
                // Codes from bytes and from expiries go into one list, so their order is checked
                // too. With nothing owed, the expiry gives 27 first and the late "[3;5R" then
                // comes out as five plain characters.
                got.insert(got.end(), late.begin(), late.end());
            }
        }
        EXPECT_EQ(got, r.expected);
        EXPECT_EQ(d.replies_owed, r.owed_after);
    }
}

// How long the reader waits after the last bytes before the decoder has
// something to decide.
TEST(KeyDecoder, WaitBeforeAnExpiry)
{
    struct {
        const char* name;
        bool owed;
        std::string pending;
        // The nearer of two deadlines. While replies are owed, a cut UTF-8 character still expires
        // after 50 ms, since it does not start with ESC; the owing itself lasts until 1000 ms.
        int wait_ms;
    } const rows[] = {
        {"nothing pending, nothing owed", false, "", -1},
        {"an ESC, nothing owed", false, ESC, KEY_ESC_TIMEOUT_MS},
        {"nothing pending, replies owed", true, "", KEY_REPLY_WAIT_MS},
        {"part of a CSI, replies owed", true, CSI "12", KEY_REPLY_WAIT_MS},
        {"part of a UTF-8 character, replies owed", true, "\xe2\x94", KEY_ESC_TIMEOUT_MS},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        key_decoder d;
        init_key_decoder(&d);
        d.replies_owed = r.owed;
        // The codes are ignored because none of these strings completes a key; the call only puts
        // the decoder in the wanted state.
        decode_in_chunks(&d, r.pending, 0);
        EXPECT_EQ(key_decoder_wait_ms(&d), r.wait_ms);
    }
}

// Check one call's output: got codes within limit, nothing written past them
// (out is filled with GUARD), each code 0..255, and every 0 followed in the
// same output by its nonzero scan code.
const int16_t GUARD = -7;

// A failed ASSERT returns from the function it stands in, so this one must return void, and a
// failure ends this check but not the calling test.
void check_output(const std::vector<int16_t>& out, size_t got, size_t limit)
{
    // Checked first because the loops below index out up to got, and the buffer is only a little
    // longer than limit.
    ASSERT_LE(got, limit);
    for (size_t i = got; i < out.size(); i++)
        ASSERT_EQ(out[i], GUARD) << "written past the codes returned";
    for (size_t i = 0; i < got; i++) {
        ASSERT_GE(out[i], 0);
        ASSERT_LE(out[i], 255);
        // For 0, 0x48, 'c' the 0 at index 0 makes the loop look at index 1 and step over it, so
        // 'c' is read next as a key of its own. The bound is tested before the scan code is read.
        if (out[i] == 0) {
            ASSERT_LT(i + 1, got) << "scan code split from its 0";
            ASSERT_NE(out[++i], 0);
        }
    }
}

// Any bytes, in any chunks, with expiries between them: the output stays
// within 2 * count + 4 codes (4 for an expiry) and the pending bytes within
// bounds.
TEST(KeyDecoder, ArbitraryBytesStayWithinBounds)
{
    // ESC, [, O and ; appear more than once so that they are drawn more often and real sequences
    // form. The rest are finals, digits, control bytes and pieces of UTF-8 characters, whole and
    // broken.
    const std::string alphabet = ESC ESC ESC "[[OOP]\\\x07;;0123459~$^@ARZaMjy\r\x03\x7f\xc3\xa9\xe2\x80\x9f\xff";
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    // One decoder serves all rounds. What one round leaves pending meets the bytes of the next,
    // which lets sequences and control strings grow far beyond a single chunk.
    key_decoder d;
    init_key_decoder(&d);
    for (int round = 0; round < 20000; round++) {
        // 1 to 12 bytes; the upper limit must match the size of the array below.
        size_t n = 1 + random() % 12;
        uint8_t bytes[12];
        for (size_t i = 0; i < n; i++)
            bytes[i] = random() % 4 == 0 ? static_cast<uint8_t>(random())
                                         : static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        // Eight elements more than the decoder may use, filled with GUARD: for 12 bytes the limit
        // is 28 codes and the buffer 36. A write just past the limit is then seen instead of
        // damaging memory.
        std::vector<int16_t> out(2 * n + 4 + 8, GUARD);
        size_t got = decode_keys(&d, bytes, n, out.data());
        check_output(out, got, 2 * n + 4);
        // The limit is KEY_SEQUENCE_MAX, 32, and not the 64 bytes that pending could hold.
        ASSERT_LE(d.count, KEY_SEQUENCE_MAX);
        if (round % 7 == 0) {
            std::vector<int16_t> late(4 + 8, GUARD);
            // 49, 50 or 51 ms, so that expiries fall on both sides of the timeout and some units
            // stay pending.
            int elapsed = KEY_ESC_TIMEOUT_MS + static_cast<int>(random() % 3) - 1;
            // late goes in by reference, so the check sees what the expiry wrote, in whichever
            // order the arguments are evaluated.
            check_output(late, expire_key_decoder(&d, elapsed, late.data()), 4);
        }
    }
}

} // namespace
