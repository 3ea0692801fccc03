// The checks of a script: what its author cannot see in it.
//
// The script is read as the player reads it (CR LF as LF, the first 0x1A as
// the end), and every path the player can take is followed from the start,
// with the text position, through jumps and every key of every menu: a jump
// lands where the player's own label search lands.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "authoring/authoring.h"
#include "cp437/cp437.h"
#include "script/script.h"

namespace {

constexpr int CTRL_Z = 0x1A;
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;
constexpr int TAB = 0x09;
constexpr size_t NO_LANDING = SIZE_MAX;
constexpr size_t STEP_LIMIT = 20000000; // states followed at most: loops that move the text position end sooner

// The script as the player reads it.
struct read_stream {
    std::vector<uint8_t> values; // the bytes after the reading rules
    std::vector<size_t> merged;  // read indices of the LFs that were CR LF, ascending
    size_t file_size;            // bytes in the file
    size_t end_offset;           // offset of the first 0x1A, or file_size
};

// The bytes after the reading rules, up to the first 0x1A.
read_stream read_as_player(const std::string& bytes)
{
    read_stream s;
    s.file_size = bytes.size();
    s.end_offset = bytes.find(static_cast<char>(CTRL_Z));
    if (s.end_offset == std::string::npos)
        s.end_offset = bytes.size();
    s.values.reserve(s.end_offset);
    for (size_t i = 0; i < s.end_offset; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (b == CR && i + 1 < s.end_offset && bytes[i + 1] == '\n') {
            s.merged.push_back(s.values.size());
            s.values.push_back(LF);
            ++i;
            continue;
        }
        s.values.push_back(b);
    }
    return s;
}

// The file offset of read index i.
size_t file_offset(const read_stream& s, size_t i)
{
    size_t before = static_cast<size_t>(std::lower_bound(s.merged.begin(), s.merged.end(), i) - s.merged.begin());
    return i + before;
}

// The byte at read index i, 0..255, or -1 past the end.
int value_at(const read_stream& s, size_t i)
{
    return i < s.values.size() ? s.values[i] : -1;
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

struct checker {
    const read_stream* s;
    int columns;
    int rows;
    std::vector<size_t> landing; // per label 0..255: read index a jump lands on, or NO_LANDING
    std::vector<size_t> marker;  // per label: read index of the 0xF6 the search takes
    std::vector<bool> covered;   // per read index: played on some path
    std::vector<authoring_message> found;
    std::unordered_set<uint64_t> reported; // (kind, offset) already reported
};

// Report a warning at a read index, once per kind and place.
void warn(checker* c, int kind, size_t read_index, const std::string& text)
{
    size_t offset = read_index < c->s->values.size() ? file_offset(*c->s, read_index) : c->s->end_offset;
    uint64_t key = (static_cast<uint64_t>(offset) << 4) | static_cast<uint64_t>(kind);
    if (!c->reported.insert(key).second)
        return;
    c->found.push_back({{0, 0}, offset, text});
}

enum warning_kind {
    WARN_COLUMNS,
    WARN_ROWS,
    WARN_CUT,
    WARN_NO_LABEL,
    WARN_MENU_KEYS,
    WARN_MENU_EMPTY,
    WARN_TWICE,
    WARN_HIDDEN,
    WARN_UNREACHED,
    WARN_LIMIT,
};

// Where every label's jump lands: the player's search takes every 0xF6 with
// the byte after it as a marker, and the first match wins.
void find_landings(checker* c)
{
    c->landing.assign(256, NO_LANDING);
    c->marker.assign(256, NO_LANDING);
    const std::vector<uint8_t>& v = c->s->values;
    for (size_t q = 0; q + 1 < v.size(); ++q) {
        if (v[q] != SC_LABEL)
            continue;
        int m = v[q + 1];
        if (c->landing[m] == NO_LANDING) {
            c->landing[m] = q + 2;
            c->marker[m] = q;
        }
        ++q; // the label byte is used up
    }
}

// Report the command at read index at as cut off by the end or by a 0x1A.
void warn_cut(checker* c, size_t at)
{
    if (c->s->end_offset < c->s->file_size) {
        char text[128];
        std::snprintf(text,
                      sizeof text,
                      "this command is cut off by the 0x1A at byte %zu, which ends the script",
                      c->s->end_offset);
        warn(c, WARN_CUT, at, text);
    } else {
        warn(c, WARN_CUT, at, "this command is cut off by the end of the file");
    }
}

struct position {
    size_t at;    // read index of the next byte
    int row;      // 1..rows
    int column;   // 1..columns
    bool wrapped; // the last character filled its row's last column
};

// One character written as out_text writes it: LF and CR move the text
// position, everything else is a glyph.
void write_char(checker* c, position* p, int value, size_t at)
{
    if (value == LF) {
        if (p->row == c->rows) {
            char text[96];
            std::snprintf(text,
                          sizeof text,
                          "a line end on row %d scrolls the screen: the text runs past %d rows",
                          c->rows,
                          c->rows);
            warn(c, WARN_ROWS, at, text);
        } else {
            ++p->row;
        }
        p->column = 1;
        p->wrapped = false;
        return;
    }
    if (value == CR) {
        p->column = 1;
        p->wrapped = false;
        return;
    }
    if (p->wrapped) {
        char text[96];
        std::snprintf(text, sizeof text, "the text runs past %d columns into the next row", c->columns);
        warn(c, WARN_COLUMNS, at, text);
    }
    p->wrapped = false;
    if (p->row == c->rows && p->column == c->columns) {
        char text[128];
        std::snprintf(text,
                      sizeof text,
                      "text in the last cell (row %d, column %d) scrolls the screen: the text runs past %d rows",
                      c->rows,
                      c->columns,
                      c->rows);
        warn(c, WARN_ROWS, at, text);
        p->column = 1;
    } else if (p->column == c->columns) {
        ++p->row;
        p->column = 1;
        p->wrapped = true;
    } else {
        ++p->column;
    }
}

// Mark count read bytes from from as played.
void mark(checker* c, size_t from, size_t count)
{
    for (size_t i = from; i < from + count && i < c->covered.size(); ++i)
        c->covered[i] = true;
}

// Play one token at p->at on one path.  Returns false when the path ends;
// jumps push their landings on next.
bool step(checker* c, position* p, std::vector<position>* next)
{
    const read_stream& s = *c->s;
    size_t at = p->at;
    int b = value_at(s, at);
    if (b < 0)
        return false;
    if (b < SC_EXIT || b > SC_TEXT_COLOR) {
        mark(c, at, 1);
        if (b == TAB) {
            for (int k = 0; k < 8; ++k)
                write_char(c, p, ' ', at);
        } else if (b != 0) {
            write_char(c, p, b, at);
        }
        p->at = at + 1;
        return true;
    }
    int a = value_at(s, at + 1);
    int a2 = value_at(s, at + 2);
    // The escape: the command byte written as one character.
    if (a == b && b != SC_BACK_COLOR && b != SC_TEXT_COLOR) {
        mark(c, at, 2);
        write_char(c, p, b, at);
        p->at = at + 2;
        return true;
    }
    if (b == SC_CLEAR) {
        mark(c, at, 1);
        p->row = 1;
        p->column = 1;
        p->wrapped = false;
        p->at = at + 1; // the byte after it is played next
        return true;
    }
    if (a < 0) {
        mark(c, at, 1);
        warn_cut(c, at);
        return false;
    }
    switch (b) {
    case SC_EXIT:
        mark(c, at, 2);
        return false;
    case SC_KEY_EXIT:
        mark(c, at, 2);
        return false;
    case SC_LABEL:
        mark(c, at, 3);
        if (a2 < 0) {
            warn_cut(c, at);
            return false;
        }
        p->at = at + 3;
        return true;
    case SC_GOTO:
        mark(c, at, 2);
        if (c->landing[a] == NO_LANDING) {
            warn(c,
                 WARN_NO_LABEL,
                 at,
                 "a jump to label " + describe_key(a) + ", which is not in the file: the script would end with 0");
            return false;
        }
        next->push_back({c->landing[a], p->row, p->column, p->wrapped});
        return false;
    case SC_MENU: {
        mark(c, at, 3);
        if (a2 < 0) {
            warn_cut(c, at);
            return false;
        }
        if (a > a2) {
            warn(c,
                 WARN_MENU_EMPTY,
                 at,
                 "the menu's range " + describe_key(a) + " to " + describe_key(a2) +
                     " admits no key: it waits for none and playing goes on");
            p->at = at + 3;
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
                next->push_back({c->landing[key], p->row, p->column, p->wrapped});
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
    case SC_LOCATE:
        mark(c, at, 3);
        if (a2 < 0) {
            warn_cut(c, at);
            return false;
        }
        p->row = std::min(std::max(a, 1), c->rows);
        p->column = std::min(std::max(a2, 1), c->columns);
        p->wrapped = false;
        p->at = at + 3;
        return true;
    case SC_PAUSE:
        mark(c, at, 2);
        p->at = at + 2;
        return true;
    case SC_BACK_COLOR:
    case SC_TEXT_COLOR:
    default:
        mark(c, at, 2);
        if (a > (b == SC_BACK_COLOR ? 8 : 31))
            write_char(c, p, a, at); // a character, drawn as one glyph
        p->at = at + 2;
        return true;
    }
}

// A text position in one nonzero number, for the sets of positions seen.
uint32_t pack_position(const position& p)
{
    return (static_cast<uint32_t>(p.row) << 9) | (static_cast<uint32_t>(p.column) << 1) | (p.wrapped ? 1u : 0u);
}

// Follow every path from the start.  A path that comes again to a byte with
// the same text position has nothing new to show.
void follow_paths(checker* c)
{
    size_t size = c->s->values.size();
    c->covered.assign(size, false);
    std::vector<uint32_t> first_seen(size + 1, 0); // the first position seen at each byte; 0 none
    std::unordered_set<uint64_t> also_seen;        // (byte, position) pairs after the first
    std::vector<position> pending = {{0, 1, 1, false}};
    size_t steps = 0;
    while (!pending.empty()) {
        position p = pending.back();
        pending.pop_back();
        for (;;) {
            if (p.at > size)
                break;
            uint32_t packed = pack_position(p);
            if (first_seen[p.at] == 0) {
                first_seen[p.at] = packed;
            } else if (first_seen[p.at] == packed ||
                       !also_seen.insert((static_cast<uint64_t>(p.at) << 20) | packed).second) {
                break;
            }
            if (++steps > STEP_LIMIT) {
                warn(c, WARN_LIMIT, 0, "the paths of this script were followed only in part (too many)");
                return;
            }
            if (!step(c, &p, &pending))
                break;
        }
    }
}

// The label markers met in file order, as the player meets them in sequence.
struct label_marker {
    size_t at; // read index of its 0xF6
    int label; // 0..255
};

std::vector<label_marker> list_label_markers(const read_stream& s, std::vector<std::pair<size_t, size_t>>* tokens)
{
    std::vector<label_marker> markers;
    size_t i = 0, size = s.values.size();
    while (i < size) {
        int b = s.values[i];
        size_t length = 1;
        if (b >= SC_EXIT && b <= SC_TEXT_COLOR) {
            int a = value_at(s, i + 1);
            if (a < 0)
                length = 1;
            else if (a == b && b != SC_BACK_COLOR && b != SC_TEXT_COLOR)
                length = 2;
            else if (b == SC_CLEAR)
                length = 1; // the byte after it is played as the next token
            else if (b == SC_LABEL || b == SC_MENU || b == SC_LOCATE)
                length = std::min<size_t>(3, size - i);
            else
                length = 2;
            if (b == SC_LABEL && a >= 0 && a != SC_LABEL)
                markers.push_back({i, a});
        }
        tokens->push_back({i, length});
        i += length;
    }
    return markers;
}

// Labels defined twice, and labels that the search does not find where they
// stand.
void check_labels(checker* c, const std::vector<label_marker>& markers)
{
    std::vector<size_t> first(256, NO_LANDING);
    for (const label_marker& m : markers) {
        char text[256];
        if (first[m.label] != NO_LANDING) {
            std::snprintf(text,
                          sizeof text,
                          "label %s is defined twice (first at byte %zu): only the first is found",
                          describe_key(m.label).c_str(),
                          file_offset(*c->s, first[m.label]));
            warn(c, WARN_TWICE, m.at, text);
            continue;
        }
        first[m.label] = m.at;
        if (c->marker[m.label] == m.at)
            continue;
        if (c->marker[m.label] == NO_LANDING || c->marker[m.label] > m.at) {
            std::snprintf(text,
                          sizeof text,
                          "label %s cannot be found by a jump: the search takes the 0xF6 byte just before it "
                          "(an operand or a ÷) as a marker, and this label's 0xF6 as that marker's label",
                          describe_key(m.label).c_str());
        } else {
            std::snprintf(text,
                          sizeof text,
                          "a jump to label %s lands at byte %zu, not here: the search takes the 0xF6 byte there "
                          "(an operand or a ÷) for this label's marker",
                          describe_key(m.label).c_str(),
                          file_offset(*c->s, c->landing[m.label]));
        }
        warn(c, WARN_HIDDEN, m.at, text);
    }
}

// True for the bytes that show nothing of their own between a script's parts.
bool is_blank_byte(int b)
{
    return b == LF || b == ' ' || b == 0 || b == TAB || b == CR;
}

// Bytes that no path plays, other than blanks between the parts of a script.
void check_unreached(checker* c, const std::vector<std::pair<size_t, size_t>>& tokens)
{
    bool in_gap = false;
    for (const auto& t : tokens) {
        bool played = false;
        for (size_t k = t.first; k < t.first + t.second && k < c->covered.size(); ++k)
            played = played || c->covered[k];
        if (played) {
            in_gap = false;
            continue;
        }
        if (in_gap || (t.second == 1 && is_blank_byte(c->s->values[t.first])))
            continue;
        in_gap = true;
        warn(c,
             WARN_UNREACHED,
             t.first,
             "this is never played: it follows an exit, a jump or a menu, and nothing jumps here");
    }
}

} // namespace

size_t check_script(const std::string& bytes, int columns, int rows, std::vector<authoring_message>* warnings)
{
    read_stream s = read_as_player(bytes);
    checker c;
    c.s = &s;
    c.columns = columns;
    c.rows = rows;
    find_landings(&c);
    follow_paths(&c);
    std::vector<std::pair<size_t, size_t>> tokens;
    std::vector<label_marker> markers = list_label_markers(s, &tokens);
    check_labels(&c, markers);
    check_unreached(&c, tokens);
    if (s.end_offset + 1 < s.file_size) {
        char text[128];
        std::snprintf(text,
                      sizeof text,
                      "0x1A ends the script here: the %zu bytes after it are never read",
                      s.file_size - s.end_offset - 1);
        c.found.push_back({{0, 0}, s.end_offset, text});
    }
    std::stable_sort(c.found.begin(), c.found.end(), [](const authoring_message& x, const authoring_message& y) {
        return x.offset < y.offset;
    });
    size_t count = c.found.size();
    warnings->insert(warnings->end(), c.found.begin(), c.found.end());
    return count;
}
