// The source form of scripts: build (source to bytes) and dump (bytes to a
// source that builds back to them), both reading their input as it comes and
// writing as they go, so that memory stays the same whatever the size.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "cp437/cp437.h"
#include "script/script.h"

// What a script's bytes mean, and so what build refuses to write and how
// dump reads, is the table and the reading rules of script/script_format.h.

namespace {

// Characters of the source (the script's bytes of the same values are
// SCRIPT_CR, SCRIPT_LF and SCRIPT_TAB).
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;
constexpr int TAB = 0x09;
constexpr size_t CHUNK = 1 << 16; // bytes read or written at a time
constexpr size_t WORD_KEPT = 64;  // characters of a word kept: no command word or operand is longer
constexpr size_t WORDS_KEPT = 5;  // words of a command kept: no command takes more than three operands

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
struct named_key {
    const char* name; // lower case
    int code;         // 0..255
    bool extended;    // pressed as 0, then code
};
const named_key KEY_NAMES[] = {
    {"f1", 0x3B, true},    {"f2", 0x3C, true},         {"f3", 0x3D, true},     {"f4", 0x3E, true},
    {"f5", 0x3F, true},    {"f6", 0x40, true},         {"f7", 0x41, true},     {"f8", 0x42, true},
    {"f9", 0x43, true},    {"f10", 0x44, true},        {"f11", 0x85, true},    {"f12", 0x86, true},
    {"home", 0x47, true},  {"up", 0x48, true},         {"pgup", 0x49, true},   {"left", 0x4B, true},
    {"right", 0x4D, true}, {"end", 0x4F, true},        {"down", 0x50, true},   {"pgdn", 0x51, true},
    {"ins", 0x52, true},   {"del", 0x53, true},        {"enter", 0x0D, false}, {"esc", 0x1B, false},
    {"tab", 0x09, false},  {"backspace", 0x08, false}, {"space", 0x20, false},
};

// The names dump writes for keys that are not a visible character.
struct written_key {
    int code;
    const char* name;
};
const written_key KEY_WRITTEN[] = {{0x08, "Backspace"}, {0x09, "Tab"}, {0x0D, "Enter"}, {0x1B, "Esc"}, {0x20, "Space"}};

// The commands, by their names as a source writes them.
enum command_name {
    COMMAND_FG,
    COMMAND_BG,
    COMMAND_AT,
    COMMAND_CLEAR,
    COMMAND_PAUSE,
    COMMAND_MORE,
    COMMAND_LABEL,
    COMMAND_GOTO,
    COMMAND_MENU,
    COMMAND_KEY_EXIT,
    COMMAND_EXIT,
    COMMAND_BYTE,
    COMMAND_UNKNOWN,
};
struct command_entry {
    const char* name;
    size_t length;
};
const command_entry COMMAND_NAMES[COMMAND_UNKNOWN] = {
    {"fg", 2},
    {"bg", 2},
    {"at", 2},
    {"clear", 5},
    {"pause", 5},
    {"more", 4},
    {"label", 5},
    {"goto", 4},
    {"menu", 4},
    {"key-exit", 8},
    {"exit", 4},
    {"byte", 4},
};

// The command of that name, or COMMAND_UNKNOWN.
command_name find_command(const std::string& name)
{
    for (int c = 0; c < COMMAND_UNKNOWN; ++c)
        if (name.size() == COMMAND_NAMES[c].length && std::memcmp(name.data(), COMMAND_NAMES[c].name, name.size()) == 0)
            return static_cast<command_name>(c);
    return COMMAND_UNKNOWN;
}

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

// Append the UTF-8 form of a code point 0..0x10FFFF.
void append_utf8(std::string* out, uint32_t u)
{
    if (u < 0x80) {
        out->push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (u >> 6)));
        out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (u >> 12)));
        out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (u >> 18)));
        out->push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// The length of the valid UTF-8 character at text[0..size), 1..4, with its
// code point; 0 when the bytes there are not one (damage, an overlong form,
// a surrogate) or are cut off by size.
size_t decode_utf8(const unsigned char* text, size_t size, uint32_t* code)
{
    unsigned char c = text[0];
    size_t length;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if (c >= 0xC2 && c < 0xE0) {
        *code = c & 0x1F;
        length = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
        *code = c & 0x0F;
        length = 3;
    } else if (c >= 0xF0 && c < 0xF5) {
        *code = c & 0x07;
        length = 4;
    } else {
        return 0;
    }
    if (length > size)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((text[k] & 0xC0) != 0x80)
            return 0;
        *code = (*code << 6) | (text[k] & 0x3F);
    }
    if ((length == 3 && *code < 0x800) || (length == 4 && (*code < 0x10000 || *code > 0x10FFFF)) ||
        (*code >= 0xD800 && *code <= 0xDFFF))
        return 0;
    return length;
}

// A text byte whose glyph the player cannot show: TAB shows eight spaces, LF
// and CR move the text position, 0x1A ends the script.
const char* describe_unshowable(int b)
{
    switch (b) {
    case SCRIPT_TAB:
        return "is the byte 0x09 (TAB), which shows as eight spaces";
    case SCRIPT_LF:
        return "is the byte 0x0A (LF), which the player takes as a line end";
    case SCRIPT_CR:
        return "is the byte 0x0D (CR), which returns to column 1 (and with a line end after it reads as one line end)";
    case SCRIPT_END_BYTE:
        return "is the byte 0x1A, which ends the script where it is read";
    default:
        return nullptr;
    }
}

// A value 0..255 as 0xHH.
std::string write_hex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// A place as LINE:COLUMN.
std::string write_place(source_place place)
{
    return std::to_string(place.line) + ":" + std::to_string(place.column);
}

// ---- keys -------------------------------------------------------------------------

// A key as a source writes it: one character (its code page 437 code), a key
// name, or a 0x number.  Returns 0..255, or -1 with *why.  *extended tells
// that a name was of an extended key (pressed as 0, then its code).
int read_key(const std::string& text, size_t characters, uint32_t first, bool* extended, std::string* why)
{
    *extended = false;
    std::string quoted = "'" + make_printable(text) + "'";
    if (characters == 1) {
        int code = find_cp437_byte(first);
        if (code < 0 || first < 0x20 || first == 0x7F) {
            *why = "the key " + quoted + " has no code page 437 code; write it as a 0x number";
            return -1;
        }
        return code;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        int value = parse_byte_value(text);
        if (value < 0)
            *why = "the key " + quoted + " is not a number 0x00 to 0xFF";
        return value;
    }
    std::string folded = fold_name(text);
    for (const named_key& k : KEY_NAMES) {
        if (folded == k.name) {
            *extended = k.extended;
            return k.code;
        }
    }
    *why = quoted + " is not a key: write one character (1, a, é), a key name (F1, Enter, Up...) or a 0x number (0x3B)";
    return -1;
}

// ---- reading the source ---------------------------------------------------------

struct source_char {
    uint32_t code; // code point; LF for a line end (LF or CR LF)
    source_place place;
};

// The source's characters with their places, decoded from UTF-8 as the
// bytes come; CR LF becomes one LF.  Damaged UTF-8 and a lone CR are errors.
struct source_reader {
    input_source* in;
    message_list* errors;
    char buffer[CHUNK];
    size_t length = 0;   // bytes in buffer, 0..CHUNK
    size_t position = 0; // next byte, 0..length
    bool in_ended = false;
    bool started = false; // the byte order mark was looked for
    source_place place = {1, 1};
    source_char ahead[2]; // characters decoded, not yet taken
    int ahead_count = 0;  // 0..2
};

// Keep at least five bytes ahead in the buffer (a character and a LF after
// it) unless the input has ended.
void fill_reader(source_reader* r)
{
    if (r->length - r->position >= 5 || r->in_ended)
        return;
    std::memmove(r->buffer, r->buffer + r->position, r->length - r->position);
    r->length -= r->position;
    r->position = 0;
    while (r->length < 5 && !r->in_ended) {
        size_t n = read_source(r->in, r->buffer + r->length, CHUNK - r->length);
        if (n == 0)
            r->in_ended = true;
        r->length += n;
    }
}

// Decode the next character into *c; false at the end of the source.
bool decode_next(source_reader* r, source_char* c)
{
    for (;;) {
        fill_reader(r);
        if (!r->started) {
            r->started = true;
            // A byte order mark that an editor put first is not text.
            if (r->length >= 3 && std::memcmp(r->buffer, "\xEF\xBB\xBF", 3) == 0)
                r->position = 3;
            continue;
        }
        if (r->position >= r->length)
            return false;
        const unsigned char* at = reinterpret_cast<const unsigned char*>(r->buffer + r->position);
        size_t left = r->length - r->position;
        uint32_t code = 0;
        size_t length = decode_utf8(at, left, &code);
        if (length == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "the byte 0x%02X is not UTF-8; save the source as UTF-8", at[0]);
            add_message(r->errors, {r->place, 0, text});
            ++r->position;
            ++r->place.column;
            continue;
        }
        if (code == CR) {
            if (left > 1 && at[1] == '\n') {
                *c = {LF, r->place};
                r->position += 2;
                ++r->place.line;
                r->place.column = 1;
                return true;
            }
            add_message(
                r->errors,
                {r->place, 0, "a CR that is not part of a line end (CR LF); write {byte 0x0D} for the CR byte"});
            ++r->position;
            ++r->place.column;
            continue;
        }
        *c = {code, r->place};
        r->position += length;
        if (code == LF) {
            ++r->place.line;
            r->place.column = 1;
        } else {
            ++r->place.column;
        }
        return true;
    }
}

// The character k (0 or 1) ahead, or nullptr past the end.  Valid until the
// next take_char.
const source_char* peek_char(source_reader* r, int k)
{
    while (r->ahead_count <= k) {
        if (!decode_next(r, &r->ahead[r->ahead_count]))
            return nullptr;
        ++r->ahead_count;
    }
    return &r->ahead[k];
}

// Step over the character ahead.
void take_char(source_reader* r)
{
    if (r->ahead_count == 0 && !decode_next(r, &r->ahead[0]))
        return;
    if (r->ahead_count == 2)
        r->ahead[0] = r->ahead[1];
    r->ahead_count = r->ahead_count == 0 ? 0 : r->ahead_count - 1;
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
    source_reader* reader;
    output_file* out; // nullptr: the bytes are not kept
    std::string gathered;
    std::string* error; // of reading or writing
    bool io_failed = false;
    build_places* places;
    size_t next_wanted = 0; // places->wanted[next_wanted] is the next offset whose place is wanted
    uint64_t offset = 0;    // bytes built so far
    int last_value = -1;    // the byte built before, 0..255, or -1 for none
    byte_kind last_kind = KIND_TEXT;
    source_place last_place = {1, 1};
    message_list* errors;
    size_t errors_before = 0;       // errors in the list before this build
    std::vector<struct word> words; // the words of the command being read, kept from one to the next
};

// Report an error at a place; the build then fails.
void fail(builder* b, source_place place, const std::string& text)
{
    add_message(b->errors, {place, 0, text});
}

// Write out what was built, unless an error means nothing is written.
void flush_built(builder* b)
{
    if (b->out != nullptr && !b->io_failed && b->errors->count == b->errors_before && !b->gathered.empty() &&
        write_output(b->out, b->gathered.data(), b->gathered.size(), b->error) != AUTHORING_OK)
        b->io_failed = true;
    b->gathered.clear();
}

// Append one built byte, 0..255, with its kind and place, after the checks
// with the byte before it.
void emit(builder* b, int value, byte_kind kind, source_place place)
{
    if (is_line_end_pair(b->last_value, value) && (b->last_kind == KIND_OPERAND || kind == KIND_OPERAND)) {
        fail(b,
             b->last_place,
             "the operand 13 (CR) and the byte 10 (LF) after it read as one line end, so this would not play "
             "as written; put something between them (a colour 12 or a row or column 13 before a line end)");
    }
    // The clear's operand is the byte after it, played next: one that is
    // its escape makes the pair a character.
    if (b->last_value == SC_CLEAR && b->last_kind == KIND_COMMAND && is_script_escape(SC_CLEAR, value)) {
        fail(b,
             b->last_place,
             "{clear} right before another {clear} or a ∙ reads as one ∙ character, and the screen is not cleared");
    }
    build_places* p = b->places;
    if (p != nullptr) {
        if (p->keep_every)
            p->every.push_back(place);
        while (b->next_wanted < p->wanted.size() && p->wanted[b->next_wanted] <= b->offset)
            p->found[b->next_wanted++] = place;
    }
    b->last_value = value;
    b->last_kind = kind;
    b->last_place = place;
    ++b->offset;
    b->gathered.push_back(static_cast<char>(value));
    if (b->gathered.size() >= CHUNK)
        flush_built(b);
}

// True for the source bytes that build themselves as text with no rule of
// their own, as they stand: printable ASCII but '{', TAB and LF.
bool is_plain_source_byte(char c)
{
    return (c >= 0x20 && c < 0x7F && c != '{') || c == '\n' || c == '\t';
}

// Build the run of count plain source bytes that stands next in the reader's
// buffer, as build_text_char would one by one.  None of them meets a rule
// across neighbours but the first (a LF after an operand CR), which goes the
// common way.
void build_plain_run(builder* b, source_reader* r, size_t count)
{
    const char* bytes = r->buffer + r->position;
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 || b->places != nullptr) {
            emit(b, static_cast<unsigned char>(bytes[i]), KIND_TEXT, r->place);
        } else {
            // The rest in bulk, but for where a flush falls.
            size_t n = std::min(count - i, CHUNK - b->gathered.size());
            b->gathered.append(bytes + i, n);
            b->offset += n;
            b->last_value = static_cast<unsigned char>(bytes[i + n - 1]);
            b->last_kind = KIND_TEXT;
            for (size_t k = i; k < i + n; ++k) {
                b->last_place = r->place;
                if (bytes[k] == '\n') {
                    ++r->place.line;
                    r->place.column = 1;
                } else {
                    ++r->place.column;
                }
            }
            if (b->gathered.size() >= CHUNK)
                flush_built(b);
            i += n - 1;
            continue;
        }
        if (bytes[i] == '\n') {
            ++r->place.line;
            r->place.column = 1;
        } else {
            ++r->place.column;
        }
    }
    r->position += count;
}

// A word of a command, with its place; a long one kept in part.
struct word {
    std::string text;      // UTF-8, at most WORD_KEPT characters
    uint32_t first = 0;    // the first character
    size_t characters = 0; // all of them, kept or not
    source_place place;
};

// True for the characters that start a number.
bool is_digit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// True when the word was too long to be kept whole: it is no name, number
// or key.
bool is_cut(const word& w)
{
    return w.characters > WORD_KEPT;
}

// The word as a message shows it: quoted, escaped, cut at WORD_SHOWN
// characters.
std::string quote(const word& w)
{
    std::string shown;
    size_t characters = 0;
    for (size_t i = 0; i < w.text.size() && characters < WORD_SHOWN; ++characters) {
        uint32_t code;
        size_t length =
            decode_utf8(reinterpret_cast<const unsigned char*>(w.text.data() + i), w.text.size() - i, &code);
        length = length == 0 ? 1 : length;
        shown.append(w.text, i, length);
        i += length;
    }
    if (w.characters > characters)
        shown += "... (" + std::to_string(w.characters) + " characters)";
    return "'" + make_printable(shown) + "'";
}

// A byte value 0..255, decimal or 0x.  Returns -1 and reports when it is none.
int parse_value(builder* b, const word& w, const char* what)
{
    int value = is_cut(w) ? -1 : parse_byte_value(w.text);
    if (value < 0)
        fail(b, w.place, std::string(what) + " " + quote(w) + " is not a number 0 to 255 (or 0x00 to 0xFF)");
    return value;
}

// A key: one character (its code page 437 code), a key name, or a 0x number.
// Returns -1 and reports when it is none.
int parse_key(builder* b, const word& w)
{
    bool extended = false;
    std::string why;
    int code = is_cut(w) ? -1 : read_key(w.text, w.characters, w.first, &extended, &why);
    if (code < 0)
        fail(b, w.place, is_cut(w) ? quote(w) + " is not a key" : why);
    return code;
}

// The text colour of the words after fg: [blink] NAME or NUMBER.  Returns
// 0..30, or -1 after reporting.
int parse_text_color(builder* b, const std::vector<word>& words)
{
    size_t i = 1;
    bool blink = false;
    if (words.size() > 1 && !is_digit(words[1].first) && fold_name(words[1].text) == "blink") {
        blink = true;
        ++i;
    }
    if (words.size() != i + 1) {
        fail(b, words[0].place, "fg takes a colour: {fg yellow}, {fg blink 14}, {fg 3}");
        return -1;
    }
    const word& w = words[i];
    int color = -1;
    if (!is_digit(w.first)) {
        std::string folded = is_cut(w) ? "" : fold_name(w.text);
        for (const named_value& c : COLOR_NAMES)
            if (folded == c.name)
                color = c.value;
    }
    if (color < 0) {
        color = is_cut(w) ? -1 : parse_byte_value(w.text);
        if (color < 0 || color > 31 || (blink && color > 15)) {
            fail(b,
                 w.place,
                 quote(w) + " is not a text colour: a name (yellow, light-red...) or 0 to 15 (16 to 30 blink)");
            return -1;
        }
    }
    color = blink ? color + 16 : color;
    if (is_script_escape(SC_TEXT_COLOR, color + 1)) {
        fail(b,
             words[0].place,
             "blinking white (text colour 31) cannot be set: its operand would be 32 (0x20), which the player "
             "writes as a space character instead");
        return -1;
    }
    return color;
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
    std::string folded = is_cut(w) || is_digit(w.first) ? "" : fold_name(w.text);
    for (const named_value& c : COLOR_NAMES)
        if (!folded.empty() && folded == c.name && c.value < 8)
            return c.value;
    int color = is_cut(w) ? -1 : parse_byte_value(w.text);
    if (color < 0 || color > 7) {
        fail(b, w.place, quote(w) + " is not a background colour: black to light-grey, or 0 to 7");
        return -1;
    }
    return color;
}

// Refuse an operand 0x1A, which ends the script when the player reads it.
bool refuse_ctrl_z(builder* b, const word& w, int value, const char* what)
{
    if (value != SCRIPT_END_BYTE)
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
    if (!is_script_escape(command, value))
        return false;
    char glyph[4] = {};
    encode_cp437_utf8(static_cast<uint8_t>(command), glyph);
    std::string hex = write_hex(command);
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

// Build one command from its words (a command with more than WORDS_KEPT - 1
// operands has WORDS_KEPT words, too many for any).
void build_command(builder* b, const std::vector<word>& words)
{
    command_name name = find_command(words[0].text);
    source_place at = words[0].place;
    if (name == COMMAND_FG) {
        int color = parse_text_color(b, words);
        if (color < 0)
            return;
        if (color + 1 == SCRIPT_END_BYTE) {
            fail(b,
                 at,
                 "text colour 25 (blinking light blue) cannot be written: its operand is the byte 26 (0x1A), "
                 "which ends the script");
            return;
        }
        emit(b, SC_TEXT_COLOR, KIND_COMMAND, at);
        emit(b, color + 1, KIND_OPERAND, at);
    } else if (name == COMMAND_BG) {
        int color = parse_back_color(b, words);
        if (color < 0)
            return;
        emit(b, SC_BACK_COLOR, KIND_COMMAND, at);
        emit(b, color + 1, KIND_OPERAND, at);
    } else if (name == COMMAND_AT) {
        if (!expect_words(b, words, 2, 2, "{at ROW COLUMN}"))
            return;
        int row = parse_value(b, words[1], "the row");
        int column = parse_value(b, words[2], "the column");
        if (row < 0 || column < 0)
            return;
        if (is_script_escape(SC_LOCATE, row)) {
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
    } else if (name == COMMAND_CLEAR) {
        if (expect_words(b, words, 0, 0, "{clear}"))
            emit(b, SC_CLEAR, KIND_COMMAND, at);
    } else if (name == COMMAND_PAUSE || name == COMMAND_MORE) {
        bool more = name == COMMAND_MORE;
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
    } else if (name == COMMAND_LABEL) {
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
    } else if (name == COMMAND_GOTO) {
        if (!expect_words(b, words, 1, 1, "{goto KEY}"))
            return;
        int key = parse_key(b, words[1]);
        if (key < 0 || refuse_ctrl_z(b, words[1], key, "label"))
            return;
        if (refuse_escape(b, words[1], key, SC_GOTO, "a goto's label"))
            return;
        emit(b, SC_GOTO, KIND_COMMAND, at);
        emit(b, key, KIND_OPERAND, at);
    } else if (name == COMMAND_MENU) {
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
    } else if (name == COMMAND_KEY_EXIT) {
        if (!expect_words(b, words, 0, 1, "{key-exit} or {key-exit BYTE}"))
            return;
        int x = words.size() == 2 ? parse_value(b, words[1], "the byte after key-exit") : 0;
        if (x < 0 || (words.size() == 2 && refuse_ctrl_z(b, words[1], x, "the byte after key-exit")))
            return;
        if (words.size() == 2 && refuse_escape(b, words[1], x, SC_KEY_EXIT, "the byte after key-exit"))
            return;
        emit(b, SC_KEY_EXIT, KIND_COMMAND, at);
        emit(b, x, KIND_OPERAND, at);
    } else if (name == COMMAND_EXIT) {
        if (!expect_words(b, words, 1, 1, "{exit CODE}"))
            return;
        int n = parse_value(b, words[1], "the exit code");
        if (n < 0 || refuse_ctrl_z(b, words[1], n, "exit code"))
            return;
        if (refuse_escape(b, words[1], n, SC_EXIT, "an exit code"))
            return;
        emit(b, SC_EXIT, KIND_COMMAND, at);
        emit(b, n, KIND_OPERAND, at);
    } else {
        fail(b,
             at,
             "unknown command " + quote(words[0]) +
                 " (the commands: fg bg at clear pause more label goto menu key-exit exit byte; {{ for a {)");
    }
}

// True for the blanks between words: space and TAB.
bool is_blank(uint32_t c)
{
    return c == ' ' || c == TAB;
}

// True for the characters that end a word.
bool ends_word(uint32_t c)
{
    return is_blank(c) || c == ';' || c == LF || c == '}';
}

// Read the word that starts at the character ahead.
word read_word(source_reader* r)
{
    word w;
    w.place = peek_char(r, 0)->place;
    w.first = peek_char(r, 0)->code;
    while (const source_char* c = peek_char(r, 0)) {
        if (ends_word(c->code))
            break;
        if (w.characters < WORD_KEPT + 1)
            append_utf8(&w.text, c->code);
        ++w.characters;
        take_char(r);
    }
    return w;
}

// Parse the group that starts after the '{' at open: commands separated by
// ';' or line ends, up to '}', which is taken.  {byte} values are built as
// they come, so that a group of any length takes no memory.  A word that
// starts with '{' shows that this group was never closed: the group ends
// before it, and the '{' is read again as text.
void build_group(builder* b, source_place open)
{
    source_reader* r = b->reader;
    std::vector<word>& words = b->words;
    words.clear();
    bool is_byte = false;   // words[0] is "byte": its values are built as they come
    size_t byte_values = 0; // values of a {byte} command built
    // The command in words, once its end is met.
    auto finish_command = [&] {
        if (is_byte) {
            if (byte_values == 0)
                fail(b, words[0].place, "usage: {byte VALUE...}");
        } else if (!words.empty()) {
            build_command(b, words);
        }
        words.clear();
        is_byte = false;
        byte_values = 0;
    };
    for (;;) {
        const source_char* c = peek_char(r, 0);
        if (c == nullptr) {
            finish_command();
            fail(b, open, "'{' not closed: the source ends before its '}'");
            return;
        }
        uint32_t code = c->code;
        if (is_blank(code)) {
            take_char(r);
            continue;
        }
        if (code == ';' || code == LF || code == '}') {
            finish_command();
            take_char(r);
            if (code == '}')
                return;
            continue;
        }
        if (code == '#') {
            // A comment runs to the end of its line or to the '}'.
            while ((c = peek_char(r, 0)) != nullptr && c->code != LF && c->code != '}')
                take_char(r);
            continue;
        }
        if (code == '{') {
            const source_char* next = peek_char(r, 1);
            if (next != nullptr && !ends_word(next->code)) {
                source_place again = peek_char(r, 0)->place;
                finish_command();
                fail(b, open, "'{' not closed: the '{' at " + write_place(again) + " comes before its '}'");
                return;
            }
        }
        word w = read_word(r);
        if (is_byte) {
            int value = parse_value(b, w, "the byte");
            if (value >= 0)
                emit(b, value, KIND_RAW, w.place);
            ++byte_values;
        } else if (words.size() < WORDS_KEPT) {
            is_byte = words.empty() && find_command(w.text) == COMMAND_BYTE;
            words.push_back(std::move(w));
        }
    }
}

// One text character.
void build_text_char(builder* b, const source_char& c)
{
    if (c.code == LF || c.code == TAB) {
        emit(b, static_cast<int>(c.code), KIND_TEXT, c.place);
        return;
    }
    // Most characters are plain ASCII text, which has no rule of its own.
    if (c.code >= 0x20 && c.code < 0x7F) {
        emit(b, static_cast<int>(c.code), KIND_TEXT, c.place);
        return;
    }
    int byte = c.code < 0x20 || c.code == 0x7F ? -2 : find_cp437_byte(c.code);
    if (byte < 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c.code));
        std::string shown;
        append_utf8(&shown, c.code);
        if (byte == -2)
            fail(b,
                 c.place,
                 std::string("the control character ") + hex +
                     " is not text: write its glyph (such as ← for ESC) or {byte 0x..}");
        else
            fail(b,
                 c.place,
                 std::string("the character ") + hex + " '" + make_printable(shown) + "' has no code page 437 code");
        return;
    }
    if (const char* why = describe_unshowable(byte)) {
        std::string shown;
        append_utf8(&shown, c.code);
        fail(b, c.place, "the character " + shown + " " + why + "; it cannot be shown as a glyph");
        return;
    }
    // A command byte's glyph is written as its escape: the byte twice, which
    // every command reads as that one character.
    emit(b, byte, KIND_TEXT, c.place);
    if (is_script_command(byte))
        emit(b, byte, KIND_TEXT, c.place);
}

} // namespace

void add_message(message_list* list, const authoring_message& message)
{
    ++list->count;
    // Messages come nearly in order; each goes after those at its place or
    // before it, and the last is dropped past the limit.
    auto later = [](const authoring_message& x, const authoring_message& y) {
        if (x.place.line != y.place.line)
            return x.place.line < y.place.line;
        if (x.place.column != y.place.column)
            return x.place.column < y.place.column;
        return x.offset < y.offset;
    };
    if (list->shown.size() >= MESSAGE_LIMIT && !later(message, list->shown.back()))
        return;
    auto at = std::upper_bound(list->shown.begin(), list->shown.end(), message, later);
    list->shown.insert(at, message);
    if (list->shown.size() > MESSAGE_LIMIT)
        list->shown.pop_back();
}

std::string make_printable(const std::string& text)
{
    std::string out;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint32_t code;
        size_t length = decode_utf8(bytes + i, text.size() - i, &code);
        bool printable = length > 0 && code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0);
        if (printable) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i]);
        out += escape;
        ++i;
        // A C1 control is two bytes of UTF-8: both are shown.
        if (length == 2) {
            std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i]);
            out += escape;
            ++i;
        }
    }
    return out;
}

int parse_byte_value(const std::string& text)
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

bool looks_like_source(const std::string& head)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(head.data());
    bool command = false;
    for (size_t i = 0; i < head.size();) {
        uint32_t code;
        size_t length = decode_utf8(bytes + i, head.size() - i, &code);
        if (length == 0)
            return head.size() - i < 4 && bytes[i] >= 0xC2 && command; // a character cut by the head's end
        if (code == '{' && !command) {
            size_t end = i + 1;
            while (end < head.size() && ((head[end] >= 'a' && head[end] <= 'z') || head[end] == '-'))
                ++end;
            std::string name = head.substr(i + 1, end - i - 1);
            char after = end < head.size() ? head[end] : '}';
            bool ends = after == ' ' || after == '\t' || after == '}' || after == ';' || after == '\n' || after == '\r';
            command = command || (ends && find_command(name) != COMMAND_UNKNOWN);
            command = command || (end < head.size() && name.empty() && head[end] == '#');
        }
        i += length;
    }
    return command;
}

int build_script(input_source* source, output_file* out, build_places* places, message_list* errors, std::string* error)
{
    source_reader reader;
    reader.in = source;
    reader.errors = errors;
    builder b;
    b.reader = &reader;
    b.out = out;
    b.error = error;
    b.places = places;
    b.errors = errors;
    b.errors_before = errors->count;
    if (places != nullptr) {
        places->every.clear();
        places->found.assign(places->wanted.size(), {1, 1});
    }
    for (;;) {
        // Plain text, the bulk of most sources, is taken as it stands.
        if (reader.ahead_count == 0 && reader.started) {
            fill_reader(&reader);
            size_t n = 0, left = reader.length - reader.position;
            while (n < left && is_plain_source_byte(reader.buffer[reader.position + n]))
                ++n;
            if (n > 0) {
                build_plain_run(&b, &reader, n);
                continue;
            }
        }
        const source_char* c = peek_char(&reader, 0);
        if (c == nullptr)
            break;
        source_char here = *c;
        if (here.code == '{') {
            const source_char* next = peek_char(&reader, 1);
            if (next != nullptr && next->code == '{') {
                emit(&b, '{', KIND_TEXT, here.place);
                take_char(&reader);
                take_char(&reader);
                continue;
            }
            take_char(&reader);
            build_group(&b, here.place);
            continue;
        }
        build_text_char(&b, here);
        take_char(&reader);
    }
    flush_built(&b);
    if (places != nullptr) {
        // A byte past the last gets the last one's place.
        for (size_t k = b.next_wanted; k < places->found.size(); ++k)
            places->found[k] = b.last_place;
    }
    if (source->error != 0) {
        *error = std::string("cannot read the source: ") + std::strerror(source->error);
        return AUTHORING_IO_ERROR;
    }
    if (b.io_failed)
        return AUTHORING_IO_ERROR;
    return errors->count > b.errors_before ? AUTHORING_FAILED : AUTHORING_OK;
}

int build_source(const std::string& source, std::string* bytes, std::vector<source_place>* places, message_list* errors)
{
    input_source in;
    in.text = &source;
    std::string built, error;
    output_file out;
    open_memory_output(&built, &out);
    build_places kept;
    kept.keep_every = places != nullptr;
    int status = build_script(&in, &out, places != nullptr ? &kept : nullptr, errors, &error);
    bytes->clear();
    if (places != nullptr)
        places->clear();
    if (status != AUTHORING_OK)
        return status;
    *bytes = built;
    if (places != nullptr)
        places->swap(kept.every);
    return AUTHORING_OK;
}

// ---- dump -------------------------------------------------------------------------

namespace {

constexpr int END_OF_FILE = -1; // what the reading gives past the last byte
constexpr int END_CTRL_Z = -2;  // what it gives from the first 0x1A on
constexpr size_t LOOKAHEAD = 8; // bytes a command and its operands take at most (each operand CR LF)

// The file read as it comes, with a few bytes ahead of the one at hand.
struct dumper {
    input_source* in;
    char window[CHUNK];
    size_t length = 0;   // bytes in window
    size_t position = 0; // the byte at hand
    bool in_ended = false;
    output_file* out;
    std::string* error;
    char gathered[CHUNK + 256]; // source not yet written: flushed at CHUNK
    size_t gathered_length = 0;
    bool failed = false;
    uint64_t raw_count = 0; // values in the {byte} group being written; 0 none
};

// Keep LOOKAHEAD bytes ahead of the one at hand, unless the file ends first.
void fill_window(dumper* d)
{
    if (d->length - d->position >= LOOKAHEAD || d->in_ended)
        return;
    std::memmove(d->window, d->window + d->position, d->length - d->position);
    d->length -= d->position;
    d->position = 0;
    while (d->length < LOOKAHEAD && !d->in_ended) {
        size_t n = read_source(d->in, d->window + d->length, CHUNK - d->length);
        if (n == 0)
            d->in_ended = true;
        d->length += n;
    }
}

// True for the script bytes that dump writes as their glyph with no rule of
// their own: plain script bytes but a line end and '{'.
bool is_plain_dump_byte(unsigned char c)
{
    return PLAIN_SCRIPT_BYTES.has[c] && c != SCRIPT_LF && c != '{';
}

// The byte k ahead of the one at hand as the player reads: 0..255, or
// END_OF_FILE or END_CTRL_Z where the script has ended before it.
int byte_ahead(dumper* d, size_t k)
{
    fill_window(d);
    for (size_t j = 0; j <= k; ++j) {
        if (d->position + j >= d->length)
            return END_OF_FILE;
        if (static_cast<unsigned char>(d->window[d->position + j]) == SCRIPT_END_BYTE)
            return END_CTRL_Z;
    }
    return static_cast<unsigned char>(d->window[d->position + k]);
}

// Step over count bytes, their values already read.
void step_over(dumper* d, size_t count)
{
    d->position += count;
}

// Write out what was gathered.
void flush_source(dumper* d)
{
    if (!d->failed && d->gathered_length > 0 &&
        write_output(d->out, d->gathered, d->gathered_length, d->error) != AUTHORING_OK)
        d->failed = true;
    d->gathered_length = 0;
}

void put(dumper* d, const char* text, size_t length)
{
    while (length > 0) {
        size_t n = std::min(length, sizeof d->gathered - d->gathered_length);
        std::memcpy(d->gathered + d->gathered_length, text, n);
        d->gathered_length += n;
        text += n;
        length -= n;
        if (d->gathered_length >= CHUNK)
            flush_source(d);
    }
}

void put(dumper* d, const std::string& text)
{
    put(d, text.data(), text.size());
}

// End the {byte} group being written.
void flush_raw(dumper* d)
{
    if (d->raw_count == 0)
        return;
    put(d, "}", 1);
    d->raw_count = 0;
}

// Add a value 0..255 to the {byte} group being written.
void add_raw(dumper* d, int value)
{
    // Sixteen values to a line keeps a long run readable: a line end inside
    // the braces builds nothing.
    if (d->raw_count == 0)
        put(d, "{byte", 5);
    else if (d->raw_count % 16 == 0)
        put(d, "\nbyte", 5);
    char text[8];
    std::snprintf(text, sizeof text, " 0x%02X", value);
    put(d, text, 5);
    ++d->raw_count;
}

// Write source text, after any {byte} group being written.
void add_source(dumper* d, const std::string& text)
{
    flush_raw(d);
    put(d, text);
}

// One operand k bytes ahead as the player reads it: a byte, LF for CR LF
// (two bytes), or END_OF_FILE / END_CTRL_Z.  *length gets the bytes it takes.
int read_operand(dumper* d, size_t k, size_t* length)
{
    int b = byte_ahead(d, k);
    if (b < 0) {
        *length = 0;
        return b;
    }
    if (is_line_end_pair(b, byte_ahead(d, k + 1))) {
        *length = 2;
        return SCRIPT_LF;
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
    return write_hex(code);
}

// What write_command found besides the form.
struct command_form {
    std::string text;           // the readable form; empty when only {byte} writes the bytes as they stand
    size_t length = 0;          // the bytes it takes
    bool cut = false;           // the end of the file came where an operand was due
    const char* note = nullptr; // a comment to write after it
};

// The readable form of the command at hand with its operands.
command_form write_command(dumper* d)
{
    command_form f;
    int command = byte_ahead(d, 0);
    size_t n1 = 0, n2 = 0;
    int a = read_operand(d, 1, &n1);
    int second = reads_second_operand(command, a) ? read_operand(d, 1 + n1, &n2) : END_OF_FILE;
    // The 0x1A and the end of the file are one end to the player.
    const script_step s = decode_script_step(command, std::max(a, SCRIPT_EOF), std::max(second, SCRIPT_EOF));
    f.length = 1 + n1;
    if (s.kind == STEP_COMMAND && s.operands_read == 0) {
        // The byte after the clear is played next: it is not the clear's.
        f.length = 1;
        f.text = "{clear}";
        return f;
    }
    // A command cut off by the end, or an operand made of CR LF (two bytes
    // that no readable form writes), is written as it stands.
    if (a < 0 || n1 != 1) {
        f.cut = a == END_OF_FILE;
        return f;
    }
    if (s.kind == STEP_CHARACTER) {
        // The escape of the command byte as a character, which its glyph
        // builds; a colour's character above its range as it stands.
        if (s.value == command)
            append_utf8(&f.text, CP437_GLYPHS[command]);
        else if (command == SC_TEXT_COLOR && s.value == ' ')
            f.note = "{# 0xFE 0x20 shows a space, in the colours as they are: blinking white cannot be set}";
        return f;
    }
    if (s.operands_read == 2) {
        f.length += n2;
        f.cut = second == END_OF_FILE;
        if (second < 0 || n2 != 1)
            return f;
    }
    switch (command) {
    case SC_EXIT:
        f.text = "{exit " + std::to_string(a) + "}";
        break;
    case SC_LABEL:
        f.text = "{label " + write_key(a) + (second == 0 ? "" : " " + write_hex(second)) + "}";
        break;
    case SC_MENU:
        f.text = "{menu " + write_key(a) + " " + write_key(second) + "}";
        break;
    case SC_GOTO:
        f.text = "{goto " + write_key(a) + "}";
        break;
    case SC_LOCATE:
        f.text = "{at " + std::to_string(a) + " " + std::to_string(second) + "}";
        break;
    case SC_KEY_EXIT:
        f.text = a == 0 ? "{key-exit}" : "{key-exit " + write_hex(a) + "}";
        break;
    case SC_PAUSE:
        f.text = a == 'a' ? "{more}" : a == 0 ? "{pause}" : "{pause " + write_hex(a) + "}";
        break;
    case SC_BACK_COLOR:
        if (a >= 1) // up to 8, the top of its range
            f.text = std::string("{bg ") + COLOR_WRITTEN[a - 1] + "}";
        break; // 0: as it stands
    case SC_TEXT_COLOR:
    default:
        if (a >= 1 && a <= 16)
            f.text = std::string("{fg ") + COLOR_WRITTEN[a - 1] + "}";
        else if (a >= 17) // up to 31, the top of its range
            f.text = std::string("{fg blink ") + COLOR_WRITTEN[a - 17] + "}";
        break; // 0: as it stands
    }
    return f;
}

// The text byte at hand: its character, a line end, or a raw value.
// Returns the bytes it takes.
size_t dump_text(dumper* d, int b)
{
    if (is_line_end_pair(b, byte_ahead(d, 1))) {
        // A DOS line end: the CR as it stands, then the line end.
        add_raw(d, SCRIPT_CR);
        add_source(d, "\n");
        return 2;
    }
    if (b == SCRIPT_LF) {
        add_source(d, "\n");
        return 1;
    }
    if (b == '{') {
        add_source(d, "{{");
        return 1;
    }
    // NUL, TAB, CR and the no-break space 0xFF are not seen, or not seen as
    // themselves, in an editor: written as values.
    if (b == SCRIPT_NUL || b == SCRIPT_TAB || b == SCRIPT_CR || b == 0xFF) {
        add_raw(d, b);
        return 1;
    }
    flush_raw(d);
    put(d, CP437_UTF8.bytes[b], CP437_UTF8.length[b]);
    return 1;
}

} // namespace

int dump_script_file(input_source* source, output_file* out, std::string* error)
{
    std::unique_ptr<dumper> kept(new dumper()); // its window is large: kept out of the stack
    dumper& d = *kept;
    d.in = source;
    d.out = out;
    d.error = error;
    for (;;) {
        // Plain text, the bulk of most scripts: each byte its glyph.
        fill_window(&d);
        if (d.raw_count == 0) {
            size_t stop = d.in_ended ? d.length : d.length - LOOKAHEAD;
            while (d.position < stop && d.gathered_length < CHUNK) {
                unsigned char c = static_cast<unsigned char>(d.window[d.position]);
                if (!is_plain_dump_byte(c))
                    break;
                std::memcpy(d.gathered + d.gathered_length, CP437_UTF8.bytes[c], 4);
                d.gathered_length += CP437_UTF8.length[c];
                ++d.position;
            }
            if (d.gathered_length >= CHUNK)
                flush_source(&d);
        }
        int b = byte_ahead(&d, 0);
        if (b == END_OF_FILE)
            break;
        if (b == END_CTRL_Z) {
            add_source(&d, "{# 0x1A ends the script: the player reads nothing from here on}");
            for (;;) {
                fill_window(&d);
                if (d.position >= d.length)
                    break;
                add_raw(&d, static_cast<unsigned char>(d.window[d.position]));
                step_over(&d, 1);
            }
            break;
        }
        if (!is_script_command(b)) {
            step_over(&d, dump_text(&d, b));
            continue;
        }
        command_form f = write_command(&d);
        if (f.text.empty()) {
            for (size_t k = 0; k < f.length; ++k)
                add_raw(&d, byte_ahead(&d, k));
            if (f.cut)
                add_source(&d, "{# cut off by the end of the file}");
            if (f.note != nullptr)
                add_source(&d, f.note);
        } else {
            add_source(&d, f.text);
        }
        step_over(&d, f.length);
    }
    flush_raw(&d);
    flush_source(&d);
    if (source->error != 0) {
        *error = std::string("cannot read the script: ") + std::strerror(source->error);
        return AUTHORING_IO_ERROR;
    }
    return d.failed ? AUTHORING_IO_ERROR : AUTHORING_OK;
}

std::string dump_script(const std::string& bytes)
{
    input_source in;
    in.text = &bytes;
    std::string source, error;
    output_file out;
    open_memory_output(&source, &out);
    dump_script_file(&in, &out, &error);
    return source;
}

// ---- keys for render ---------------------------------------------------------------

int parse_key_text(const std::string& text, bool line_ends_are_keys, std::string* keys, std::string* error)
{
    input_source in;
    in.text = &text;
    message_list errors;
    source_reader reader;
    reader.in = &in;
    reader.errors = &errors;
    std::vector<source_char> chars;
    source_char c;
    while (decode_next(&reader, &c))
        chars.push_back(c);
    if (!errors.shown.empty()) {
        *error = "the keys: " + errors.shown[0].text;
        return AUTHORING_FAILED;
    }
    keys->clear();
    for (size_t i = 0; i < chars.size(); ++i) {
        uint32_t code = chars[i].code;
        if (code == LF && !line_ends_are_keys)
            continue;
        if (code == '{' && i + 1 < chars.size() && chars[i + 1].code == '{') {
            keys->push_back('{');
            ++i;
            continue;
        }
        if (code == '{') {
            std::string inside;
            size_t k = i + 1, characters = 0;
            while (k < chars.size() && chars[k].code != '}') {
                append_utf8(&inside, chars[k++].code);
                ++characters;
            }
            if (k == chars.size()) {
                *error =
                    "the keys: the '{' at column " + std::to_string(chars[i].place.column) + " is not closed by a '}'";
                return AUTHORING_FAILED;
            }
            bool extended = false;
            std::string why;
            int key = characters == 0 ? -1 : read_key(inside, characters, chars[i + 1].code, &extended, &why);
            if (key < 0) {
                *error = "the keys: " + (characters == 0 ? std::string("{} names no key") : why);
                return AUTHORING_FAILED;
            }
            if (extended)
                keys->push_back('\0');
            keys->push_back(static_cast<char>(key));
            i = k;
            continue;
        }
        int key = code < 0x80 ? static_cast<int>(code) : find_cp437_byte(code);
        if (key < 0) {
            std::string shown;
            append_utf8(&shown, code);
            *error = "the keys: the character '" + make_printable(shown) + "' has no code page 437 code";
            return AUTHORING_FAILED;
        }
        keys->push_back(static_cast<char>(key));
    }
    return AUTHORING_OK;
}
