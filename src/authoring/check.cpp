// The checks of a script: what its author cannot see in it.
//
// The script is read as the player reads it, by the reading rules and the
// table of commands of script/script_format.h (CR LF as LF, the first 0x1A as
// the end), and every path the player can take is followed from the start,
// with the text position, through jumps and every key of every menu: a jump
// lands where the player's own label search lands.
//
// The file is read, not held: one pass finds where each label's jump lands,
// the paths are then followed from the start and from those landings (a
// path goes on from its entry to an exit, a jump or a menu, whatever the
// text position, so what is played is a few ranges of the file), and a last
// pass in file order looks at the labels and at what no path plays.  Memory
// holds the labels, the text positions met at each landing and the ranges
// played: it does not grow with the script's size.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "cp437/cp437.h"
#include "script/script.h"

namespace {

constexpr size_t CHUNK = 1 << 16; // bytes read at a time
constexpr uint64_t NO_LANDING = UINT64_MAX;
constexpr uint64_t STEP_BASE = 20000000;         // steps (a token on one text position) followed at most, and
constexpr uint64_t STEP_PER_BYTE = 4;            // this many more per byte of the script: time stays linear
constexpr size_t SEEN_LIMIT = size_t{1} << 20;   // (landing, text position) pairs kept at most
constexpr size_t WARNED_LIMIT = size_t{1} << 16; // warnings told apart at most (more are not counted): a table in cache

// A set of 64-bit keys in one table of open addressing, grown up to a limit.
struct key_set {
    std::vector<uint64_t> slots; // key + 1, or 0 for an empty slot
    size_t count = 0;            // keys held, 0..limit
    size_t limit;                // keys held at most
};

enum insert_result { KEY_NEW, KEY_THERE, KEY_SET_FULL };

// The slot of a key in a table of a power-of-two size.
size_t find_slot(const std::vector<uint64_t>& slots, uint64_t stored)
{
    size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>((stored * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots[i] != 0 && slots[i] != stored)
        i = (i + 1) & mask;
    return i;
}

insert_result insert_key(key_set* set, uint64_t key)
{
    uint64_t stored = key + 1;
    if (set->slots.empty())
        set->slots.assign(1024, 0);
    size_t i = find_slot(set->slots, stored);
    if (set->slots[i] == stored)
        return KEY_THERE;
    if (set->count >= set->limit)
        return KEY_SET_FULL;
    if ((set->count + 1) * 2 > set->slots.size()) {
        std::vector<uint64_t> larger(set->slots.size() * 2, 0);
        for (uint64_t s : set->slots)
            if (s != 0)
                larger[find_slot(larger, s)] = s;
        set->slots.swap(larger);
        i = find_slot(set->slots, stored);
    }
    set->slots[i] = stored;
    ++set->count;
    return KEY_NEW;
}

// ---- reading as the player reads ----------------------------------------------------

// One byte as the player reads it, with where it stands in the file.
struct read_value {
    int value;       // 0..255, or -1 past the end
    uint64_t offset; // of its first byte
    int bytes;       // 1, or 2 for a CR LF read as LF
};

// The script read as the player reads it, from any offset: CR LF as LF, the
// end at end (the first 0x1A, or the file's size).
struct value_reader {
    input_source* in;
    uint64_t end;
    char buffer[CHUNK];
    uint64_t base = 0;   // the file offset of buffer[0]
    size_t length = 0;   // bytes in buffer
    size_t position = 0; // the next byte not yet read into ahead
    read_value ahead[3]; // read, not yet taken
    int ahead_count = 0; // 0..3
};

// Read on from offset.
void seek_values(value_reader* r, uint64_t offset)
{
    r->base = offset;
    r->length = 0;
    r->position = 0;
    r->ahead_count = 0;
}

// The byte k after the next one in the file, or -1 at the end.
int raw_byte(value_reader* r, size_t k)
{
    if (r->base + r->position + k >= r->end)
        return -1;
    if (r->position + k >= r->length) {
        std::memmove(r->buffer, r->buffer + r->position, r->length - r->position);
        r->base += r->position;
        r->length -= r->position;
        r->position = 0;
        r->length += read_source_at(r->in, r->base + r->length, r->buffer + r->length, CHUNK - r->length);
        if (k >= r->length)
            return -1; // cut short: a read error reads as the end
    }
    return static_cast<unsigned char>(r->buffer[r->position + k]);
}

// The value k (0..2) ahead.
const read_value& peek_value(value_reader* r, int k)
{
    while (r->ahead_count <= k) {
        read_value& v = r->ahead[r->ahead_count++];
        if (r->position + 2 <= r->length && r->base + r->position + 2 <= r->end) {
            // Two bytes in the buffer, both before the end: the common case.
            v.offset = r->base + r->position;
            v.value = static_cast<unsigned char>(r->buffer[r->position]);
            v.bytes = is_line_end_pair(v.value, static_cast<unsigned char>(r->buffer[r->position + 1])) ? 2 : 1;
            if (v.bytes == 2)
                v.value = SCRIPT_LF;
            r->position += static_cast<size_t>(v.bytes);
            continue;
        }
        v.offset = r->base + r->position;
        v.value = raw_byte(r, 0);
        v.bytes = v.value < 0 ? 0 : 1;
        if (is_line_end_pair(v.value, raw_byte(r, 1))) {
            v.value = SCRIPT_LF;
            v.bytes = 2;
        }
        r->position += static_cast<size_t>(v.bytes);
    }
    return r->ahead[k];
}

// Step over count values (1..3) read ahead.
void take_values(value_reader* r, int count)
{
    peek_value(r, count - 1);
    for (int k = count; k < r->ahead_count; ++k)
        r->ahead[k - count] = r->ahead[k];
    r->ahead_count -= count;
}

// The file offset of the next value.
uint64_t next_offset(const value_reader* r)
{
    return r->ahead_count > 0 ? r->ahead[0].offset : r->base + r->position;
}

// A key for messages: '1' for a visible character, else 0xHH.
std::string describe_key(int code)
{
    char text[32];
    if (code > 0x20 && code < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", code);
    else
        std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

enum warning_kind {
    WARN_COLUMNS,
    WARN_ROWS,
    WARN_BLANK_ROW,
    WARN_CUT,
    WARN_NO_LABEL,
    WARN_MENU_KEYS,
    WARN_MENU_EMPTY,
    WARN_TWICE,
    WARN_HIDDEN,
    WARN_UNREACHED,
    WARN_LIMIT,
    WARN_AFTER_END,
};

// A text position on one path.
struct position {
    int row;      // 1..rows
    int column;   // 1..columns
    bool wrapped; // the last character filled its row's last column
};

// A text position in one number, 0..2^17.
uint32_t pack_position(const position& p)
{
    return (static_cast<uint32_t>(p.row) << 9) | (static_cast<uint32_t>(p.column) << 1) | (p.wrapped ? 1u : 0u);
}

position unpack_position(uint32_t packed)
{
    return {static_cast<int>(packed >> 9), static_cast<int>((packed >> 1) & 0xFF), (packed & 1) != 0};
}

// Where paths start: the script's first byte and each distinct landing.
struct entry {
    uint64_t offset;
    std::vector<uint32_t> pending; // text positions that reach it by a jump, still to be followed
};

struct checker {
    input_source* in;
    uint64_t size;                                     // bytes in the file
    uint64_t end;                                      // offset of the first 0x1A, or size
    int columns;                                       // 1..255
    int rows;                                          // 1..255
    uint64_t landing[256];                             // per label: the offset a jump lands on, or NO_LANDING
    uint64_t marker[256];                              // per label: the offset of the 0xF6 the search takes
    std::vector<entry> entries;                        // by offset, the first at 0
    int entry_of[256];                                 // per label with a landing: its entry
    std::set<size_t> waiting;                          // entries with pending positions
    key_set seen;                                      // (entry, text position) pairs met
    std::vector<std::pair<uint64_t, uint64_t>> played; // file ranges some path plays
    uint64_t steps = 0;
    uint64_t step_limit;
    bool partial = false; // the paths were followed only in part
    key_set warned;       // (offset, kind) of each warning
    message_list* found;
    std::unique_ptr<value_reader> reader;
};

// Count a warning of a kind at a file offset, once per kind and place.
// Returns whether its text is wanted: whether it would be among those shown.
bool count_warning(checker* c, int kind, uint64_t offset)
{
    insert_result r = insert_key(&c->warned, (offset << 4) | static_cast<uint64_t>(kind));
    if (r == KEY_THERE)
        return false;
    if (r == KEY_SET_FULL)
        c->found->count_is_least = true; // not told apart from those before: not counted
    else
        ++c->found->count;
    const std::vector<authoring_message>& shown = c->found->shown;
    return shown.size() < MESSAGE_LIMIT || offset < shown.back().offset;
}

// Show a warning that count_warning counted.
void show_warning(checker* c, uint64_t offset, const std::string& text)
{
    authoring_message m = {{0, 0}, static_cast<size_t>(offset), text};
    for (const authoring_message& shown : c->found->shown)
        if (shown.offset == m.offset && shown.text == m.text)
            return; // past the set's limit a warning may come again
    size_t count = c->found->count;
    add_message(c->found, m);
    c->found->count = count;
}

// Report a warning at a file offset, once per kind and place.
void warn(checker* c, int kind, uint64_t offset, const std::string& text)
{
    if (count_warning(c, kind, offset))
        show_warning(c, offset, text);
}

// Where every label's jump lands: the player's search takes every 0xF6 with
// the byte after it as a marker, and the first match wins.  Also finds the
// first 0x1A, where the script ends.
void find_landings(checker* c)
{
    std::fill(c->landing, c->landing + 256, NO_LANDING);
    std::fill(c->marker, c->marker + 256, NO_LANDING);
    c->end = c->size;
    static char chunk[CHUNK + 2];
    uint64_t at = 0;
    bool after_marker = false; // the byte at `at` is a marker's label byte
    uint64_t marker_at = 0;
    while (at < c->end) {
        size_t n = read_source_at(c->in, at, chunk, CHUNK + 2);
        if (n == 0) {
            c->end = at; // a read error reads as the end
            break;
        }
        size_t limit = std::min<size_t>(n, CHUNK);
        size_t i = 0;
        for (; i < limit; ++i) {
            unsigned char b = static_cast<unsigned char>(chunk[i]);
            if (b == SCRIPT_END_BYTE) {
                c->end = at + i;
                break;
            }
            if (after_marker) {
                after_marker = false;
                int m = b;
                size_t used = 1;
                // The label byte is read as the player reads it: CR LF is LF.
                if (i + 1 < n && is_line_end_pair(b, static_cast<unsigned char>(chunk[i + 1]))) {
                    m = SCRIPT_LF;
                    used = 2;
                }
                if (c->landing[m] == NO_LANDING) {
                    c->landing[m] = at + i + used;
                    c->marker[m] = marker_at;
                }
                i += used - 1;
                continue;
            }
            if (b == SC_LABEL) {
                after_marker = true;
                marker_at = at + i;
            }
        }
        if (c->end < c->size && c->end <= at + i)
            break;
        at += i;
    }
}

// The entries: the start and each distinct landing, by offset.
void make_entries(checker* c)
{
    std::vector<uint64_t> offsets = {0};
    for (uint64_t l : c->landing)
        if (l != NO_LANDING)
            offsets.push_back(l);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    for (uint64_t o : offsets)
        c->entries.push_back({o, {}});
    for (int label = 0; label < 256; ++label) {
        c->entry_of[label] = -1;
        if (c->landing[label] != NO_LANDING)
            c->entry_of[label] =
                static_cast<int>(std::lower_bound(offsets.begin(), offsets.end(), c->landing[label]) - offsets.begin());
    }
}

// Whether the pair (entry, position) is new; it is then kept.  The pairs
// past SEEN_LIMIT are not followed.
bool see(checker* c, size_t e, const position& p)
{
    insert_result r = insert_key(&c->seen, (static_cast<uint64_t>(e) << 20) | pack_position(p));
    if (r == KEY_SET_FULL)
        c->partial = true;
    return r == KEY_NEW;
}

// A jump to label's landing with the text positions ps.
void jump(checker* c, int label, const std::vector<position>& ps)
{
    size_t e = static_cast<size_t>(c->entry_of[label]);
    for (const position& p : ps) {
        if (see(c, e, p)) {
            c->entries[e].pending.push_back(pack_position(p));
            c->waiting.insert(e);
        }
    }
}

// Report the command at offset as cut off by the end or by a 0x1A.
void warn_cut(checker* c, uint64_t at)
{
    if (c->end < c->size) {
        char text[128];
        std::snprintf(text,
                      sizeof text,
                      "this command is cut off by the 0x1A at byte %llu, which ends the script",
                      static_cast<unsigned long long>(c->end));
        warn(c, WARN_CUT, at, text);
    } else {
        warn(c, WARN_CUT, at, "this command is cut off by the end of the file");
    }
}

// One character written as out_text writes it: LF and CR move the text
// position, everything else is a glyph.
void write_char(checker* c, position* p, int value, uint64_t at)
{
    if (value == SCRIPT_LF) {
        if (p->wrapped && count_warning(c, WARN_BLANK_ROW, at)) {
            char text[160];
            std::snprintf(text,
                          sizeof text,
                          "the line before this line end fills all %d columns, so the text is already on the next "
                          "row: the line end leaves that row blank",
                          c->columns);
            show_warning(c, at, text);
        }
        if (p->row == c->rows) {
            if (count_warning(c, WARN_ROWS, at)) {
                char text[96];
                std::snprintf(text,
                              sizeof text,
                              "a line end on row %d scrolls the screen: the text runs past %d rows",
                              c->rows,
                              c->rows);
                show_warning(c, at, text);
            }
        } else {
            ++p->row;
        }
        p->column = 1;
        p->wrapped = false;
        return;
    }
    if (value == SCRIPT_CR) {
        p->column = 1;
        p->wrapped = false;
        return;
    }
    if (p->wrapped && count_warning(c, WARN_COLUMNS, at)) {
        char text[96];
        std::snprintf(text, sizeof text, "the text runs past %d columns into the next row", c->columns);
        show_warning(c, at, text);
    }
    p->wrapped = false;
    if (p->row == c->rows && p->column == c->columns) {
        if (count_warning(c, WARN_ROWS, at)) {
            char text[128];
            std::snprintf(text,
                          sizeof text,
                          "text in the last cell (row %d, column %d) scrolls the screen: the text runs past %d rows",
                          c->rows,
                          c->columns,
                          c->rows);
            show_warning(c, at, text);
        }
        p->column = 1;
    } else if (p->column == c->columns) {
        ++p->row;
        p->column = 1;
        p->wrapped = true;
    } else {
        ++p->column;
    }
}

// One character written on every path.
void write_on_all(checker* c, std::vector<position>* ps, int value, uint64_t at)
{
    for (position& p : *ps)
        write_char(c, &p, value, at);
}

// Positions that have become the same are followed once.
void merge_positions(std::vector<position>* ps)
{
    if (ps->size() < 2)
        return;
    std::vector<uint32_t> packed;
    for (const position& p : *ps)
        packed.push_back(pack_position(p));
    std::sort(packed.begin(), packed.end());
    packed.erase(std::unique(packed.begin(), packed.end()), packed.end());
    ps->clear();
    for (uint32_t q : packed)
        ps->push_back(unpack_position(q));
}

// A token's first three values as the player reads them, and where they
// stand.
struct token {
    int b, a, a2;                    // 0..255, or -1 past the end
    uint64_t at;                     // offset of b
    uint64_t after0, after1, after2; // offsets after b, a and a2 (after a missing value: where it would be)
};

// The token ahead: straight from the buffer where three bytes before the end
// hold no CR (the common case), else through the reader's rules.
token read_token(value_reader* r)
{
    token t;
    if (r->ahead_count == 0 && r->position + 3 <= r->length && r->base + r->position + 3 <= r->end) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(r->buffer + r->position);
        if (bytes[0] != SCRIPT_CR && bytes[1] != SCRIPT_CR && bytes[2] != SCRIPT_CR) {
            t.at = r->base + r->position;
            t.b = bytes[0];
            t.a = bytes[1];
            t.a2 = bytes[2];
            t.after0 = t.at + 1;
            t.after1 = t.at + 2;
            t.after2 = t.at + 3;
            return t;
        }
    }
    const read_value v0 = peek_value(r, 0);
    t.at = v0.offset;
    t.b = v0.value;
    t.after0 = v0.offset + static_cast<uint64_t>(v0.bytes);
    t.a = t.a2 = -1;
    t.after1 = t.after2 = t.after0;
    if (!is_script_command(t.b))
        return t;
    const read_value v1 = peek_value(r, 1);
    t.a = v1.value;
    t.after1 = t.after2 = v1.offset + static_cast<uint64_t>(v1.bytes);
    const read_value v2 = peek_value(r, 2);
    t.a2 = v2.value;
    t.after2 = v2.offset + static_cast<uint64_t>(v2.bytes);
    return t;
}

// Step over count values (0..3) of the token read by read_token.
void take_token(value_reader* r, const token& t, int count)
{
    if (count == 0)
        return;
    uint64_t after = count == 1 ? t.after0 : count == 2 ? t.after1 : t.after2;
    if (r->ahead_count == 0 && t.at == r->base + r->position && after - t.at == static_cast<uint64_t>(count)) {
        r->position += static_cast<size_t>(count); // read straight from the buffer
        return;
    }
    take_values(r, count);
}

// The values a token takes, 1..3: its byte and the operands its step reads
// (those past the end take no bytes).  A clear's operand is the next token.
int count_token_values(const script_step& s)
{
    return s.kind == STEP_TEXT ? 1 : 1 + s.operands_read;
}

// The offset after the values a token takes.
uint64_t token_end(const token& t, const script_step& s)
{
    int count = count_token_values(s);
    return count == 1 ? t.after0 : count == 2 ? t.after1 : t.after2;
}

// Play the token ahead on every path in ps (they all take the same way: the
// way does not depend on the text position).  Returns false when the paths
// end there; *end gets the offset after what the token plays.
bool step(checker* c, std::vector<position>* ps, uint64_t* end)
{
    value_reader* r = c->reader.get();
    const token t = read_token(r);
    uint64_t at = t.at;
    if (t.b < 0) {
        *end = at;
        return false;
    }
    const script_step s = decode_script_step(t.b, t.a, t.a2);
    int count = count_token_values(s);
    *end = token_end(t, s);
    if (s.kind == STEP_TEXT) {
        if (s.value == SCRIPT_TAB) {
            for (int k = 0; k < SCRIPT_TAB_SPACES; ++k)
                write_on_all(c, ps, ' ', at);
        } else if (s.value != SCRIPT_NUL) {
            write_on_all(c, ps, s.value, at);
        }
        take_token(r, t, count);
        if (s.value == SCRIPT_LF || s.value == SCRIPT_CR)
            merge_positions(ps);
        return true;
    }
    if (s.kind == STEP_CHARACTER) {
        // An escape: one character, drawn as one glyph.
        write_on_all(c, ps, s.value, at);
        take_token(r, t, count);
        return true;
    }
    if (s.missing) {
        warn_cut(c, at);
        return false;
    }
    int a = s.operand[0], a2 = s.operand[1];
    switch (s.command) {
    case SC_EXIT:
    case SC_KEY_EXIT:
        return false;
    case SC_GOTO:
        if (c->landing[a] == NO_LANDING) {
            warn(c,
                 WARN_NO_LABEL,
                 at,
                 "a jump to label " + describe_key(a) + ", which is not in the file: the script would end with 0");
            return false;
        }
        jump(c, a, *ps);
        return false;
    case SC_MENU: {
        if (a > a2) {
            warn(c,
                 WARN_MENU_EMPTY,
                 at,
                 "the menu's range " + describe_key(a) + " to " + describe_key(a2) +
                     " admits no key: it waits for none and playing goes on");
            take_token(r, t, count);
            return true;
        }
        std::string missing;
        int missing_count = 0;
        for (int key = a; key <= a2; ++key) {
            if (c->landing[key] == NO_LANDING) {
                if (missing_count < 8)
                    missing += (missing.empty() ? "" : ", ") + describe_key(key);
                ++missing_count;
            } else {
                jump(c, key, *ps);
            }
        }
        if (missing_count > 0) {
            if (missing_count > 8)
                missing += " and " + std::to_string(missing_count - 8) + " more";
            std::string what =
                missing_count == a2 - a + 1 ? "none of the menu's keys has a label" : "menu keys without a label";
            warn(c, WARN_MENU_KEYS, at, what + " (" + missing + "): such a key ends the script with 0");
        }
        return false;
    }
    case SC_CLEAR:
        for (position& p : *ps)
            p = {1, 1, false};
        merge_positions(ps);
        break; // the byte after it is played next
    case SC_LOCATE:
        for (position& p : *ps)
            p = {std::min(std::max(a, 1), c->rows), std::min(std::max(a2, 1), c->columns), false};
        merge_positions(ps);
        break;
    default:
        break; // a label met in sequence, a pause, a colour: nothing on the screen
    }
    take_token(r, t, count);
    return true;
}

// Follow the paths from entry e with its pending positions, and with those
// of the entries they pass, to where they end.
void follow_entry(checker* c, size_t e)
{
    std::vector<position> ps;
    for (uint32_t q : c->entries[e].pending)
        ps.push_back(unpack_position(q));
    c->entries[e].pending.clear();
    if (ps.empty())
        return;
    value_reader* r = c->reader.get();
    uint64_t start = c->entries[e].offset, end = start;
    seek_values(r, start);
    size_t next = e + 1; // the next entry this path may pass
    for (;;) {
        uint64_t at = next_offset(r);
        while (next < c->entries.size() && c->entries[next].offset < at)
            ++next;
        if (next < c->entries.size() && c->entries[next].offset == at) {
            // The paths join those that enter here: each position is
            // followed once from here on.
            std::vector<position> joined;
            for (const position& p : ps)
                if (see(c, next, p))
                    joined.push_back(p);
            for (uint32_t q : c->entries[next].pending)
                joined.push_back(unpack_position(q));
            c->entries[next].pending.clear();
            ps.swap(joined);
            ++next;
            if (ps.empty())
                break;
        }
        c->steps += ps.size();
        if (c->steps > c->step_limit) {
            c->partial = true;
            break;
        }
        if (ps.size() == 1 && r->ahead_count == 0) {
            // Plain text on one path, the bulk of most scripts, straight
            // from the buffer up to the next entry.
            uint64_t stop = next < c->entries.size() ? std::min(c->entries[next].offset, c->end) : c->end;
            if (raw_byte(r, 0) >= 0) {
                size_t n = 0;
                size_t left = static_cast<size_t>(std::min<uint64_t>(r->length - r->position, stop - at));
                const unsigned char* bytes = reinterpret_cast<const unsigned char*>(r->buffer + r->position);
                while (n < left && PLAIN_SCRIPT_BYTES.has[bytes[n]]) {
                    write_char(c, &ps[0], bytes[n], at + n);
                    ++n;
                }
                if (n > 0) {
                    r->position += n;
                    c->steps += n - 1;
                    end = at + n;
                    continue;
                }
            }
        }
        if (!step(c, &ps, &end))
            break;
    }
    c->played.push_back({start, end});
}

// Follow every path from the start, the entries in offset order, so that a
// path picks up those waiting at the entries it passes.
void follow_paths(checker* c)
{
    std::vector<position> first = {{1, 1, false}};
    see(c, 0, first[0]);
    c->entries[0].pending.push_back(pack_position(first[0]));
    c->waiting.insert(0);
    while (!c->waiting.empty() && !c->partial) {
        size_t e = *c->waiting.begin();
        c->waiting.erase(c->waiting.begin());
        follow_entry(c, e);
    }
    // The ranges played, in order and joined.
    std::sort(c->played.begin(), c->played.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto& range : c->played) {
        if (!joined.empty() && range.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, range.second);
        else
            joined.push_back(range);
    }
    c->played.swap(joined);
}

// True for the bytes that show nothing of their own between a script's parts.
bool is_blank_byte(int b)
{
    return b == SCRIPT_LF || b == ' ' || b == SCRIPT_NUL || b == SCRIPT_TAB || b == SCRIPT_CR;
}

// The last pass, in file order as the player meets the bytes in sequence:
// labels defined twice, labels that the search does not find where they
// stand, and what no path plays (when every path was followed).
void check_in_order(checker* c)
{
    value_reader* r = c->reader.get();
    seek_values(r, 0);
    uint64_t first[256]; // per label: the offset of its first marker met in sequence
    std::fill(first, first + 256, NO_LANDING);
    size_t range = 0;    // the first played range that does not end before the token
    bool in_gap = false; // the token before was not played
    for (;;) {
        if (r->ahead_count == 0 && raw_byte(r, 0) >= 0) {
            // Plain text, one token a byte, straight from the buffer: what
            // a played range holds at once, the rest byte by byte.
            uint64_t at = r->base + r->position;
            size_t left = static_cast<size_t>(std::min<uint64_t>(r->length - r->position, c->end - at));
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(r->buffer + r->position);
            size_t n = 0;
            while (n < left && bytes[n] < SC_EXIT && bytes[n] != SCRIPT_CR) {
                uint64_t o = at + n;
                if (c->partial) {
                    ++n;
                    continue;
                }
                while (range < c->played.size() && c->played[range].second <= o)
                    ++range;
                if (range < c->played.size() && c->played[range].first <= o) {
                    // Played up to the range's end.
                    size_t through = static_cast<size_t>(std::min<uint64_t>(c->played[range].second - at, left));
                    while (n < through && bytes[n] < SC_EXIT && bytes[n] != SCRIPT_CR)
                        ++n;
                    in_gap = false;
                    continue;
                }
                if (!in_gap && !is_blank_byte(bytes[n])) {
                    in_gap = true;
                    warn(c,
                         WARN_UNREACHED,
                         o,
                         "this is never played: it follows an exit, a jump or a menu, and nothing jumps here");
                }
                ++n;
            }
            if (n > 0) {
                r->position += n;
                continue;
            }
        }
        const token t = read_token(r);
        if (t.b < 0)
            break;
        int b = t.b;
        const script_step s = decode_script_step(b, t.a, t.a2);
        int count = count_token_values(s);
        if (s.kind == STEP_COMMAND && s.command == SC_LABEL && s.operand[0] != SCRIPT_EOF) {
            int a = s.operand[0];
            char text[256];
            if (first[a] != NO_LANDING) {
                std::snprintf(text,
                              sizeof text,
                              "label %s is defined twice (first at byte %llu): only the first is found",
                              describe_key(a).c_str(),
                              static_cast<unsigned long long>(first[a]));
                warn(c, WARN_TWICE, t.at, text);
            } else {
                first[a] = t.at;
                if (c->marker[a] != t.at) {
                    if (c->marker[a] == NO_LANDING || c->marker[a] > t.at) {
                        std::snprintf(text,
                                      sizeof text,
                                      "label %s cannot be found by a jump: the search takes the 0xF6 byte just "
                                      "before it (an operand or a ÷) as a marker, and this label's 0xF6 as "
                                      "that marker's label",
                                      describe_key(a).c_str());
                    } else {
                        std::snprintf(text,
                                      sizeof text,
                                      "a jump to label %s lands at byte %llu, not here: the search takes the "
                                      "0xF6 byte there (an operand or a ÷) for this label's marker",
                                      describe_key(a).c_str(),
                                      static_cast<unsigned long long>(c->landing[a]));
                    }
                    warn(c, WARN_HIDDEN, t.at, text);
                }
            }
        }
        uint64_t after = token_end(t, s);
        take_token(r, t, count);
        if (c->partial)
            continue;
        while (range < c->played.size() && c->played[range].second <= t.at)
            ++range;
        bool played = range < c->played.size() && c->played[range].first < after;
        if (played) {
            in_gap = false;
            continue;
        }
        if (in_gap || (s.kind == STEP_TEXT && is_blank_byte(b)))
            continue;
        in_gap = true;
        warn(c,
             WARN_UNREACHED,
             t.at,
             "this is never played: it follows an exit, a jump or a menu, and nothing jumps here");
    }
}

} // namespace

int check_script_file(input_source* script, int columns, int rows, message_list* warnings, std::string* error)
{
    checker c;
    c.in = script;
    c.columns = columns;
    c.rows = rows;
    c.found = warnings;
    c.seen.limit = SEEN_LIMIT;
    c.warned.limit = WARNED_LIMIT;
    c.reader.reset(new value_reader());
    c.reader->in = script;
    if (script->text != nullptr) {
        c.size = script->text->size();
    } else {
        struct stat info;
        if (fstat(script->fd, &info) != 0) {
            *error = std::string("cannot read the script: ") + std::strerror(errno);
            return AUTHORING_IO_ERROR;
        }
        c.size = static_cast<uint64_t>(info.st_size);
    }
    c.step_limit = STEP_BASE + STEP_PER_BYTE * c.size;
    find_landings(&c);
    c.reader->end = c.end;
    make_entries(&c);
    follow_paths(&c);
    if (c.partial) {
        warn(&c,
             WARN_LIMIT,
             0,
             "the paths of this script were followed only in part (too many ways through it): what no path plays "
             "is not looked for");
    }
    check_in_order(&c);
    if (c.end + 1 < c.size) {
        char text[128];
        std::snprintf(text,
                      sizeof text,
                      "0x1A ends the script here: the %llu bytes after it are never read",
                      static_cast<unsigned long long>(c.size - c.end - 1));
        warn(&c, WARN_AFTER_END, c.end, text);
    }
    if (script->error != 0) {
        *error = std::string("cannot read the script: ") + std::strerror(script->error);
        return AUTHORING_IO_ERROR;
    }
    return AUTHORING_OK;
}

size_t check_script(const std::string& bytes, int columns, int rows, message_list* warnings)
{
    input_source in;
    in.text = &bytes;
    std::string error;
    size_t before = warnings->count;
    check_script_file(&in, columns, rows, warnings, &error);
    return warnings->count - before;
}
