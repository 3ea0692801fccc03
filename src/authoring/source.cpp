// The source form of scripts: build (source to bytes) and dump (bytes to a
// source that builds back to them).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "cp437/cp437.h"
#include "script/script.h"

namespace {

constexpr int CTRL_Z = 0x1A; // ends the script where it is read
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;
constexpr int TAB = 0x09;

// ---- names ------------------------------------------------------------------------

struct named_value {
    const char* name; // lower case, no '-'
    int value;        // 0..255
};

// The 16 PC text colours.
const named_value COLOR_NAMES[] = {
    {"black", 0},
    {"blue", 1},
    {"green", 2},
    {"cyan", 3},
    {"red", 4},
    {"magenta", 5},
    {"brown", 6},
    {"lightgrey", 7},
    {"darkgrey", 8},
    {"lightblue", 9},
    {"lightgreen", 10},
    {"lightcyan", 11},
    {"lightred", 12},
    {"lightmagenta", 13},
    {"yellow", 14},
    {"white", 15},
};

// The names dump writes for the colours, by index.
const char* const COLOR_WRITTEN[16] = {
    "black",
    "blue",
    "green",
    "cyan",
    "red",
    "magenta",
    "brown",
    "light-grey",
    "dark-grey",
    "light-blue",
    "light-green",
    "light-cyan",
    "light-red",
    "light-magenta",
    "yellow",
    "white",
};

// Keys by name: the code a menu or a key exit sees (an extended key's second
// code, its scan code, for the function and cursor keys).
const named_value KEY_NAMES[] = {
    {"f1", 0x3B},   {"f2", 0x3C},        {"f3", 0x3D},    {"f4", 0x3E},   {"f5", 0x3F},    {"f6", 0x40},
    {"f7", 0x41},   {"f8", 0x42},        {"f9", 0x43},    {"f10", 0x44},  {"f11", 0x85},   {"f12", 0x86},
    {"home", 0x47}, {"up", 0x48},        {"pgup", 0x49},  {"left", 0x4B}, {"right", 0x4D}, {"end", 0x4F},
    {"down", 0x50}, {"pgdn", 0x51},      {"ins", 0x52},   {"del", 0x53},  {"enter", 0x0D}, {"esc", 0x1B},
    {"tab", 0x09},  {"backspace", 0x08}, {"space", 0x20},
};

// The names dump writes for keys that are not a visible character.
struct written_key {
    int code;
    const char* name;
};
const written_key KEY_WRITTEN[] = {{0x08, "Backspace"}, {0x09, "Tab"}, {0x0D, "Enter"}, {0x1B, "Esc"}, {0x20, "Space"}};

// Lower case, without '-' and '_', "gray" read as "grey": the form names are
// compared in.
std::string fold_name(const std::string& word)
{
    std::string folded;
    for (char c : word) {
        if (c == '-' || c == '_')
            continue;
        folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    size_t gray = folded.find("gray");
    if (gray != std::string::npos)
        folded.replace(gray, 4, "grey");
    return folded;
}

// ---- code page 437 --------------------------------------------------------------

// The byte of a code point, -1 when code page 437 has none.  The space is
// 0x20, not the NUL that also draws blank.
int find_cp437_byte(uint32_t code_point)
{
    // The table inverted once: the byte of each code point 0..0xFFFF, -1 none.
    static const std::vector<int16_t> BYTES = [] {
        std::vector<int16_t> table(0x10000, -1);
        for (int b = 255; b >= 0; --b)
            table[CP437_GLYPHS[b]] = static_cast<int16_t>(b);
        table[0x20] = 0x20;
        return table;
    }();
    return code_point <= 0xFFFF ? BYTES[code_point] : -1;
}

// Append the UTF-8 form of a code point 0..0xFFFF.
void append_utf8(std::string* out, uint32_t u)
{
    if (u < 0x80) {
        out->push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (u >> 6)));
        out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (u >> 12)));
        out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// True for the ten command bytes 0xF5..0xFE.
bool is_command_byte(int b)
{
    return b >= SC_EXIT && b <= SC_TEXT_COLOR;
}

// A text byte whose glyph the player cannot show: TAB shows eight spaces, LF
// and CR move the text position, 0x1A ends the script.
const char* describe_unshowable(int b)
{
    switch (b) {
    case TAB:
        return "is the byte 0x09 (TAB), which shows as eight spaces";
    case LF:
        return "is the byte 0x0A (LF), which the player takes as a line end";
    case CR:
        return "is the byte 0x0D (CR), which returns to column 1 (and with a line end after it reads as one line end)";
    case CTRL_Z:
        return "is the byte 0x1A, which ends the script where it is read";
    default:
        return nullptr;
    }
}

// ---- reading the source ---------------------------------------------------------

struct source_char {
    uint32_t code; // code point; LF for a line end (LF or CR LF)
    source_place place;
};

// Decode UTF-8 into characters with their places; CR LF becomes one LF.
// Damaged UTF-8 and a lone CR are errors.
std::vector<source_char> decode_source(const std::string& s, std::vector<authoring_message>* errors)
{
    std::vector<source_char> chars;
    source_place place = {1, 1};
    size_t i = 0;
    // A byte order mark that an editor put first is not text.
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t code;
        size_t length;
        if (c < 0x80) {
            code = c;
            length = 1;
        } else if (c >= 0xC2 && c < 0xE0) {
            code = c & 0x1F;
            length = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            code = c & 0x0F;
            length = 3;
        } else if (c >= 0xF0 && c < 0xF5) {
            code = c & 0x07;
            length = 4;
        } else {
            length = 0;
            code = 0;
        }
        bool good = length > 0 && i + length <= s.size();
        for (size_t k = 1; good && k < length; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                good = false;
            code = (code << 6) | (d & 0x3F);
        }
        // Overlong forms and surrogates are damage too.
        if (good && ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
                     (code >= 0xD800 && code <= 0xDFFF)))
            good = false;
        if (!good) {
            char text[96];
            std::snprintf(text, sizeof text, "the byte 0x%02X is not UTF-8; save the source as UTF-8", c);
            errors->push_back({place, 0, text});
            ++i;
            ++place.column;
            continue;
        }
        if (code == CR) {
            if (i + 1 < s.size() && s[i + 1] == '\n') {
                chars.push_back({LF, place});
                i += 2;
                ++place.line;
                place.column = 1;
                continue;
            }
            errors->push_back(
                {place, 0, "a CR that is not part of a line end (CR LF); write {byte 0x0D} for the CR byte"});
            ++i;
            ++place.column;
            continue;
        }
        chars.push_back({code, place});
        i += length;
        if (code == LF) {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
    }
    return chars;
}

// ---- building ---------------------------------------------------------------------

// What a built byte is, for the checks across neighbouring bytes.
enum byte_kind : uint8_t {
    KIND_TEXT,    // a character or line end of the text
    KIND_COMMAND, // a command byte written by a command
    KIND_OPERAND, // an operand written by a command
    KIND_RAW,     // written by {byte}: as it stands, unchecked
};

struct builder {
    std::string out;
    std::vector<byte_kind> kinds;
    std::vector<source_place> places;
    std::vector<authoring_message>* errors;
};

// Append one built byte, 0..255, with its kind and place.
void emit(builder* b, int value, byte_kind kind, source_place place)
{
    b->out.push_back(static_cast<char>(value));
    b->kinds.push_back(kind);
    b->places.push_back(place);
}

// Report an error at a place; the build then fails.
void fail(builder* b, source_place place, const std::string& text)
{
    b->errors->push_back({place, 0, text});
}

struct word {
    std::string text; // UTF-8
    std::vector<uint32_t> codes;
    source_place place;
};

// A number: decimal digits, or 0x and hex digits.  Returns -1 when the word is
// not one or is above 255.
int parse_number(const std::string& text)
{
    if (text.empty() || text.size() > 8)
        return -1;
    int value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (size_t i = 2; i < text.size(); ++i) {
            char c = text[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
    } else {
        for (char c : text) {
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
    }
    return value <= 255 ? value : -1;
}

// True when the word is written 0x..., right or not.
bool is_hex_number(const std::string& text)
{
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// A key: one character (its code page 437 code), a key name, or a 0x number.
// Returns -1 and reports when it is none.
int parse_key(builder* b, const word& w)
{
    if (w.codes.size() == 1) {
        int code = find_cp437_byte(w.codes[0]);
        if (code < 0 || w.codes[0] < 0x20 || w.codes[0] == 0x7F) {
            fail(b, w.place, "the key '" + w.text + "' has no code page 437 code; write it as a 0x number");
            return -1;
        }
        return code;
    }
    if (is_hex_number(w.text)) {
        int value = parse_number(w.text);
        if (value < 0)
            fail(b, w.place, "the key " + w.text + " is not a number 0x00 to 0xFF");
        return value;
    }
    std::string folded = fold_name(w.text);
    for (const named_value& k : KEY_NAMES)
        if (folded == k.name)
            return k.value;
    fail(b,
         w.place,
         "'" + w.text +
             "' is not a key: write one character (1, a, é), a key name (F1, Enter, Up...) or a 0x number (0x3B)");
    return -1;
}

// A byte value 0..255, decimal or 0x.  Returns -1 and reports when it is none.
int parse_value(builder* b, const word& w, const char* what)
{
    int value = parse_number(w.text);
    if (value < 0)
        fail(b, w.place, std::string(what) + " '" + w.text + "' is not a number 0 to 255 (or 0x00 to 0xFF)");
    return value;
}

// The text colour of the words after fg: [blink] NAME or NUMBER.  Returns
// 0..31, or -1 after reporting.
int parse_text_color(builder* b, const std::vector<word>& words)
{
    size_t i = 1;
    bool blink = false;
    if (words.size() > 1 && fold_name(words[1].text) == "blink") {
        blink = true;
        ++i;
    }
    if (words.size() != i + 1) {
        fail(b, words[0].place, "fg takes a colour: {fg yellow}, {fg blink 14}, {fg 3}");
        return -1;
    }
    const word& w = words[i];
    int color = -1;
    std::string folded = fold_name(w.text);
    for (const named_value& c : COLOR_NAMES)
        if (folded == c.name)
            color = c.value;
    if (color < 0) {
        color = parse_number(w.text);
        if (color < 0 || color > 31 || (blink && color > 15)) {
            fail(b,
                 w.place,
                 "'" + w.text + "' is not a text colour: a name (yellow, light-red...) or 0 to 15 (16 to 31 blink)");
            return -1;
        }
    }
    return blink ? color + 16 : color;
}

// The background of the words after bg: NAME or 0..7.  Returns 0..7, or -1
// after reporting.
int parse_back_color(builder* b, const std::vector<word>& words)
{
    if (words.size() != 2) {
        fail(b, words[0].place, "bg takes a colour: {bg blue}, {bg 1}");
        return -1;
    }
    const word& w = words[1];
    std::string folded = fold_name(w.text);
    for (const named_value& c : COLOR_NAMES)
        if (folded == c.name && c.value < 8)
            return c.value;
    int color = parse_number(w.text);
    if (color < 0 || color > 7) {
        fail(b, w.place, "'" + w.text + "' is not a background colour: black to light-grey, or 0 to 7");
        return -1;
    }
    return color;
}

// Refuse an operand 0x1A, which ends the script when the player reads it.
bool refuse_ctrl_z(builder* b, const word& w, int value, const char* what)
{
    if (value != CTRL_Z)
        return false;
    fail(b,
         w.place,
         std::string(what) + " 26 cannot be written: the byte 26 (0x1A) ends the script where the player reads it");
    return true;
}

// Refuses an operand equal to its command byte: the player reads that pair
// as the command's escape, one character.  what names the operand.
bool refuse_escape(builder* b, const word& w, int value, int command, const char* what)
{
    if (value != command)
        return false;
    char glyph[4] = {};
    encode_cp437_utf8(static_cast<uint8_t>(command), glyph);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", command);
    fail(b,
         w.place,
         std::string(what) + " cannot be " + hex + ": the pair " + hex + " " + hex + " is the character " + glyph);
    return true;
}

// True when the command has low..high operands; else reports its usage.
bool expect_words(builder* b, const std::vector<word>& words, size_t low, size_t high, const char* usage)
{
    if (words.size() - 1 >= low && words.size() - 1 <= high)
        return true;
    fail(b, words[0].place, std::string("usage: ") + usage);
    return false;
}

// Build one command from its words.
void build_command(builder* b, const std::vector<word>& words)
{
    const std::string& name = words[0].text;
    source_place at = words[0].place;
    if (name == "fg") {
        int color = parse_text_color(b, words);
        if (color < 0)
            return;
        if (color + 1 == CTRL_Z) {
            fail(b,
                 at,
                 "text colour 25 (blinking light blue) cannot be written: its operand is the byte 26 (0x1A), "
                 "which ends the script");
            return;
        }
        emit(b, SC_TEXT_COLOR, KIND_COMMAND, at);
        emit(b, color + 1, KIND_OPERAND, at);
    } else if (name == "bg") {
        int color = parse_back_color(b, words);
        if (color < 0)
            return;
        emit(b, SC_BACK_COLOR, KIND_COMMAND, at);
        emit(b, color + 1, KIND_OPERAND, at);
    } else if (name == "at") {
        if (!expect_words(b, words, 2, 2, "{at ROW COLUMN}"))
            return;
        int row = parse_value(b, words[1], "the row");
        int column = parse_value(b, words[2], "the column");
        if (row < 0 || column < 0)
            return;
        if (row == SC_LOCATE) {
            fail(b,
                 words[1].place,
                 "row 250 cannot be written: {at} with the row 250 is the escape that writes the "
                 "character ·; a row past the screen is taken as the last, so write a smaller one");
            return;
        }
        if (refuse_ctrl_z(b, words[1], row, "row") || refuse_ctrl_z(b, words[2], column, "column"))
            return;
        emit(b, SC_LOCATE, KIND_COMMAND, at);
        emit(b, row, KIND_OPERAND, at);
        emit(b, column, KIND_OPERAND, at);
    } else if (name == "clear") {
        if (expect_words(b, words, 0, 0, "{clear}"))
            emit(b, SC_CLEAR, KIND_COMMAND, at);
    } else if (name == "pause" || name == "more") {
        bool more = name == "more";
        if (!expect_words(b, words, 0, more ? 0 : 1, more ? "{more}" : "{pause} or {pause BYTE}"))
            return;
        int m = more ? 'a' : 0;
        if (words.size() == 2) {
            m = parse_value(b, words[1], "the pause's byte");
            if (m < 0 || refuse_ctrl_z(b, words[1], m, "the pause's byte"))
                return;
            if (refuse_escape(b, words[1], m, SC_PAUSE, "the pause's byte"))
                return;
        }
        emit(b, SC_PAUSE, KIND_COMMAND, at);
        emit(b, m, KIND_OPERAND, at);
    } else if (name == "label") {
        if (!expect_words(b, words, 1, 2, "{label KEY} or {label KEY BYTE}"))
            return;
        int key = parse_key(b, words[1]);
        int x = words.size() == 3 ? parse_value(b, words[2], "the byte after the label") : 0;
        if (key < 0 || x < 0 || refuse_ctrl_z(b, words[1], key, "label"))
            return;
        if (words.size() == 3 && refuse_ctrl_z(b, words[2], x, "the byte after the label"))
            return;
        if (refuse_escape(b, words[1], key, SC_LABEL, "a label"))
            return;
        emit(b, SC_LABEL, KIND_COMMAND, at);
        emit(b, key, KIND_OPERAND, at);
        emit(b, x, KIND_OPERAND, at);
    } else if (name == "goto") {
        if (!expect_words(b, words, 1, 1, "{goto KEY}"))
            return;
        int key = parse_key(b, words[1]);
        if (key < 0 || refuse_ctrl_z(b, words[1], key, "label"))
            return;
        if (refuse_escape(b, words[1], key, SC_GOTO, "a goto's label"))
            return;
        emit(b, SC_GOTO, KIND_COMMAND, at);
        emit(b, key, KIND_OPERAND, at);
    } else if (name == "menu") {
        if (!expect_words(b, words, 2, 2, "{menu FIRST-KEY LAST-KEY}"))
            return;
        int lo = parse_key(b, words[1]);
        int hi = parse_key(b, words[2]);
        if (lo < 0 || hi < 0 || refuse_ctrl_z(b, words[1], lo, "key") || refuse_ctrl_z(b, words[2], hi, "key"))
            return;
        if (refuse_escape(b, words[1], lo, SC_MENU, "a menu's first key"))
            return;
        emit(b, SC_MENU, KIND_COMMAND, at);
        emit(b, lo, KIND_OPERAND, at);
        emit(b, hi, KIND_OPERAND, at);
    } else if (name == "key-exit") {
        if (!expect_words(b, words, 0, 1, "{key-exit} or {key-exit BYTE}"))
            return;
        int x = words.size() == 2 ? parse_value(b, words[1], "the byte after key-exit") : 0;
        if (x < 0 || (words.size() == 2 && refuse_ctrl_z(b, words[1], x, "the byte after key-exit")))
            return;
        if (refuse_escape(b, words[1], x, SC_KEY_EXIT, "the byte after key-exit"))
            return;
        emit(b, SC_KEY_EXIT, KIND_COMMAND, at);
        emit(b, x, KIND_OPERAND, at);
    } else if (name == "exit") {
        if (!expect_words(b, words, 1, 1, "{exit CODE}"))
            return;
        int n = parse_value(b, words[1], "the exit code");
        if (n < 0 || refuse_ctrl_z(b, words[1], n, "exit code"))
            return;
        if (refuse_escape(b, words[1], n, SC_EXIT, "an exit code"))
            return;
        emit(b, SC_EXIT, KIND_COMMAND, at);
        emit(b, n, KIND_OPERAND, at);
    } else if (name == "byte") {
        if (words.size() < 2) {
            fail(b, at, "usage: {byte VALUE...}");
            return;
        }
        for (size_t i = 1; i < words.size(); ++i) {
            int value = parse_value(b, words[i], "the byte");
            if (value >= 0)
                emit(b, value, KIND_RAW, words[i].place);
        }
    } else {
        fail(b,
             at,
             "unknown command '" + name +
                 "' (the commands: fg bg at clear pause more label goto menu key-exit exit byte; {{ for a {)");
    }
}

// True for the blanks between words: space and TAB.
bool is_blank(uint32_t c)
{
    return c == ' ' || c == TAB;
}

// Parse the group that starts after the '{' at chars[*i - 1]: commands
// separated by ';' or line ends, up to '}'.  Leaves *i after the '}'.
void build_group(builder* b, const std::vector<source_char>& chars, size_t* i, source_place open)
{
    std::vector<word> words;
    for (;;) {
        if (*i >= chars.size()) {
            fail(b, open, "this { is never closed by a }");
            return;
        }
        uint32_t c = chars[*i].code;
        if (is_blank(c)) {
            ++*i;
            continue;
        }
        if (c == ';' || c == LF || c == '}') {
            if (!words.empty())
                build_command(b, words);
            words.clear();
            ++*i;
            if (c == '}')
                return;
            continue;
        }
        if (c == '#') {
            // A comment runs to the end of its line or to the '}'.
            while (*i < chars.size() && chars[*i].code != LF && chars[*i].code != '}')
                ++*i;
            continue;
        }
        word w;
        w.place = chars[*i].place;
        while (*i < chars.size()) {
            uint32_t d = chars[*i].code;
            if (is_blank(d) || d == ';' || d == LF || d == '}')
                break;
            w.codes.push_back(d);
            append_utf8(&w.text, d);
            ++*i;
        }
        words.push_back(w);
    }
}

// One text character.
void build_text_char(builder* b, const source_char& c)
{
    if (c.code == LF || c.code == TAB) {
        emit(b, static_cast<int>(c.code), KIND_TEXT, c.place);
        return;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c.code));
    if (c.code < 0x20 || c.code == 0x7F) {
        fail(b,
             c.place,
             std::string("the control character ") + hex +
                 " is not text: write its glyph (such as ← for ESC) or {byte 0x..}");
        return;
    }
    int byte = c.code <= 0xFFFF ? find_cp437_byte(c.code) : -1;
    if (byte < 0) {
        std::string shown;
        append_utf8(&shown, c.code <= 0xFFFF ? c.code : '?');
        fail(b, c.place, std::string("the character ") + hex + " '" + shown + "' has no code page 437 code");
        return;
    }
    if (const char* why = describe_unshowable(byte)) {
        std::string shown;
        append_utf8(&shown, c.code);
        fail(b, c.place, "the character " + shown + " " + why + "; it cannot be shown as a glyph");
        return;
    }
    // A command byte's glyph is written as its escape, the byte twice.
    emit(b, byte, KIND_TEXT, c.place);
    if (is_command_byte(byte))
        emit(b, byte, KIND_TEXT, c.place);
}

// The checks across neighbouring bytes, once everything is built.
void check_neighbours(builder* b)
{
    const std::string& out = b->out;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        int here = static_cast<unsigned char>(out[i]);
        int next = static_cast<unsigned char>(out[i + 1]);
        if (here == CR && next == LF && (b->kinds[i] == KIND_OPERAND || b->kinds[i + 1] == KIND_OPERAND)) {
            fail(b,
                 b->places[i],
                 "the operand 13 (CR) and the byte 10 (LF) after it read as one line end, so this would not play "
                 "as written; put something between them (a colour 12 or a row or column 13 before a line end)");
        }
        if (here == SC_CLEAR && b->kinds[i] == KIND_COMMAND && next == SC_CLEAR) {
            fail(b,
                 b->places[i],
                 "{clear} right before another {clear} or a ∙ reads as one ∙ character, and the screen is not cleared");
        }
    }
}

} // namespace

int build_source(const std::string& source, std::string* bytes, std::vector<source_place>* places,
                 std::vector<authoring_message>* errors)
{
    size_t errors_before = errors->size();
    builder b;
    b.errors = errors;
    std::vector<source_char> chars = decode_source(source, errors);
    size_t i = 0;
    while (i < chars.size()) {
        const source_char& c = chars[i];
        if (c.code == '{') {
            if (i + 1 < chars.size() && chars[i + 1].code == '{') {
                emit(&b, '{', KIND_TEXT, c.place);
                i += 2;
                continue;
            }
            ++i;
            build_group(&b, chars, &i, c.place);
            continue;
        }
        build_text_char(&b, c);
        ++i;
    }
    check_neighbours(&b);
    bytes->clear();
    if (places != nullptr)
        places->clear();
    if (errors->size() > errors_before)
        return AUTHORING_FAILED;
    *bytes = b.out;
    if (places != nullptr)
        *places = b.places;
    return AUTHORING_OK;
}

// ---- dump -------------------------------------------------------------------------

namespace {

struct dumper {
    const std::string* bytes;
    size_t end;        // the first 0x1A, or the size: where reading ends
    std::string out;   // the source
    std::string raw;   // {byte} values not yet written
    int raw_count = 0; // values in raw
};

// The file byte at i, 0..255.
int byte_at(const dumper* d, size_t i)
{
    return static_cast<unsigned char>((*d->bytes)[i]);
}

// Write the pending {byte} values as one group.
void flush_raw(dumper* d)
{
    if (d->raw_count == 0)
        return;
    d->out += "{byte" + d->raw + "}";
    d->raw.clear();
    d->raw_count = 0;
}

// Add a value 0..255 to the pending {byte} group.
void add_raw(dumper* d, int value)
{
    char text[8];
    std::snprintf(text, sizeof text, " 0x%02X", value);
    // Sixteen values to a line keeps a long run readable: a line end inside
    // the braces builds nothing.
    if (d->raw_count > 0 && d->raw_count % 16 == 0)
        d->raw += "\nbyte";
    d->raw += text;
    ++d->raw_count;
}

// Write source text, after any pending {byte} group.
void add_source(dumper* d, const std::string& text)
{
    flush_raw(d);
    d->out += text;
}

// One operand as the player reads it: a byte, LF for CR LF (two bytes), or
// -1 at the end.  *length gets the bytes it takes.
int read_operand(const dumper* d, size_t i, size_t* length)
{
    if (i >= d->end) {
        *length = 0;
        return -1;
    }
    int b = byte_at(d, i);
    if (b == CR && i + 1 < d->end && byte_at(d, i + 1) == LF) {
        *length = 2;
        return LF;
    }
    *length = 1;
    return b;
}

// A key as a source writes it: a visible character, a key name, or 0x..
std::string write_key(int code)
{
    for (const written_key& k : KEY_WRITTEN)
        if (k.code == code)
            return k.name;
    bool visible = (code > 0x20 && code < 0x7F) || (code >= 0x80 && code < 0xFF);
    if (visible && code != '{' && code != '}' && code != ';' && code != '#') {
        std::string s;
        append_utf8(&s, CP437_GLYPHS[code]);
        return s;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// A value 0..255 as 0xHH.
std::string write_hex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The readable form of the command at i with its operands, whose bytes it
// takes into *length; empty when only {byte} writes them as they stand.
// *cut tells that the end of the file came where an operand was due.
std::string write_command(const dumper* d, size_t i, size_t* length, bool* cut)
{
    int command = byte_at(d, i);
    size_t n1 = 0, n2 = 0, n3 = 0;
    int a = read_operand(d, i + 1, &n1);
    *length = 1 + n1;
    *cut = false;
    if (command == SC_CLEAR && a != SC_CLEAR) {
        // The byte after the clear is played next: it is not the clear's.
        *length = 1;
        return "{clear}";
    }
    // A command cut off by the end, or an operand made of CR LF (two bytes
    // that no readable form writes), is written as it stands.
    if (a < 0 || n1 != 1) {
        *cut = a < 0;
        return "";
    }
    if (a == command) {
        std::string glyph; // the escape: the command byte as a character
        append_utf8(&glyph, CP437_GLYPHS[command]);
        return glyph;
    }
    switch (command) {
    case SC_EXIT:
        return "{exit " + std::to_string(a) + "}";
    case SC_LABEL: {
        int x = read_operand(d, i + 2, &n2);
        *length += n2;
        *cut = x < 0;
        if (x < 0 || n2 != 1)
            return "";
        return "{label " + write_key(a) + (x == 0 ? "" : " " + write_hex(x)) + "}";
    }
    case SC_MENU: {
        int hi = read_operand(d, i + 2, &n2);
        *length += n2;
        *cut = hi < 0;
        if (hi < 0 || n2 != 1)
            return "";
        return "{menu " + write_key(a) + " " + write_key(hi) + "}";
    }
    case SC_GOTO:
        return "{goto " + write_key(a) + "}";
    case SC_LOCATE: {
        int column = read_operand(d, i + 2, &n3);
        *length += n3;
        *cut = column < 0;
        if (column < 0 || n3 != 1)
            return "";
        return "{at " + std::to_string(a) + " " + std::to_string(column) + "}";
    }
    case SC_KEY_EXIT:
        return a == 0 ? "{key-exit}" : "{key-exit " + write_hex(a) + "}";
    case SC_PAUSE:
        return a == 'a' ? "{more}" : a == 0 ? "{pause}" : "{pause " + write_hex(a) + "}";
    case SC_BACK_COLOR:
        if (a >= 1 && a <= 8)
            return std::string("{bg ") + COLOR_WRITTEN[a - 1] + "}";
        return ""; // -1 or a character: as it stands
    case SC_TEXT_COLOR:
    default:
        if (a >= 1 && a <= 16)
            return std::string("{fg ") + COLOR_WRITTEN[a - 1] + "}";
        if (a >= 17 && a <= 32)
            return std::string("{fg blink ") + COLOR_WRITTEN[a - 17] + "}";
        return "";
    }
}

// One text byte at i: its character, a line end, or a raw value.  Returns the
// bytes it takes.
size_t dump_text(dumper* d, size_t i)
{
    int b = byte_at(d, i);
    if (b == CR && i + 1 < d->end && byte_at(d, i + 1) == LF) {
        // A DOS line end: the CR as it stands, then the line end.
        add_raw(d, CR);
        add_source(d, "\n");
        return 2;
    }
    if (b == LF) {
        add_source(d, "\n");
        return 1;
    }
    if (b == '{') {
        add_source(d, "{{");
        return 1;
    }
    // NUL, TAB, CR and the no-break space 0xFF are not seen, or not seen as
    // themselves, in an editor: written as values.
    if (b == 0 || b == TAB || b == CR || b == 0xFF) {
        add_raw(d, b);
        return 1;
    }
    std::string glyph;
    append_utf8(&glyph, CP437_GLYPHS[b]);
    add_source(d, glyph);
    return 1;
}

} // namespace

std::string dump_script(const std::string& bytes)
{
    dumper d;
    d.bytes = &bytes;
    d.end = bytes.find(static_cast<char>(CTRL_Z));
    if (d.end == std::string::npos)
        d.end = bytes.size();
    size_t i = 0;
    while (i < d.end) {
        int b = byte_at(&d, i);
        if (!is_command_byte(b)) {
            i += dump_text(&d, i);
            continue;
        }
        size_t length = 0;
        bool cut = false;
        std::string form = write_command(&d, i, &length, &cut);
        if (form.empty()) {
            for (size_t k = 0; k < length; ++k)
                add_raw(&d, byte_at(&d, i + k));
            if (cut && d.end == bytes.size())
                add_source(&d, "{# cut off by the end of the file}");
        } else {
            add_source(&d, form);
        }
        i += length;
    }
    if (d.end < bytes.size()) {
        add_source(&d, "{# 0x1A ends the script: the player reads nothing from here on}");
        for (size_t k = d.end; k < bytes.size(); ++k)
            add_raw(&d, byte_at(&d, k));
    }
    flush_raw(&d);
    return d.out;
}

// ---- keys for render ---------------------------------------------------------------

int parse_key_text(const std::string& text, std::string* keys, std::string* error)
{
    std::vector<authoring_message> errors;
    std::vector<source_char> chars = decode_source(text, &errors);
    if (!errors.empty()) {
        *error = "the keys: " + errors[0].text;
        return AUTHORING_FAILED;
    }
    keys->clear();
    for (size_t i = 0; i < chars.size(); ++i) {
        uint32_t c = chars[i].code;
        if (c == '{' && i + 1 < chars.size() && chars[i + 1].code == '{') {
            keys->push_back('{');
            ++i;
            continue;
        }
        if (c == '{') {
            std::string name;
            size_t k = i + 1;
            while (k < chars.size() && chars[k].code != '}')
                append_utf8(&name, chars[k++].code);
            if (k == chars.size()) {
                *error = "the keys: a { that is never closed by a }";
                return AUTHORING_FAILED;
            }
            std::string folded = fold_name(name);
            int code = -1;
            for (const named_value& key : KEY_NAMES)
                if (folded == key.name)
                    code = key.value;
            if (code < 0) {
                *error = "the keys: '" + name + "' is not a key name (F1, Up, Enter, Esc...)";
                return AUTHORING_FAILED;
            }
            // Enter, Esc, Tab, Backspace and Space are one code; the function
            // and cursor keys are extended: 0, then the scan code.
            bool extended =
                folded != "enter" && folded != "esc" && folded != "tab" && folded != "backspace" && folded != "space";
            if (extended)
                keys->push_back('\0');
            keys->push_back(static_cast<char>(code));
            i = k;
            continue;
        }
        int code = c < 0x80 ? static_cast<int>(c) : c <= 0xFFFF ? find_cp437_byte(c) : -1;
        if (code < 0) {
            *error = "the keys: a character with no code page 437 code";
            return AUTHORING_FAILED;
        }
        keys->push_back(static_cast<char>(code));
    }
    return AUTHORING_OK;
}
