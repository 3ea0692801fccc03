// The key decoder: a byte-at-a-time state machine over the bytes a terminal
// sends in raw mode.  The bytes of an unfinished unit (an escape sequence or
// a UTF-8 character) wait in the decoder until their last byte, a byte that
// cannot belong to them, or the Esc timeout decides them.
#include "screen/input/key_decoder.h"

#include "cp437/cp437.h"

namespace {

constexpr uint8_t ESC = 0x1B;

// What the pending bytes are.
enum : uint8_t {
    STATE_GROUND,     // nothing pending
    STATE_ESC,        // ESC: a lone Esc, Alt+key, or a sequence to come
    STATE_ESC_ESC,    // ESC ESC: an Alt-prefixed sequence (rxvt, Linux console), or two Escs
    STATE_CSI,        // ESC [ and parameter or intermediate bytes
    STATE_SS3,        // ESC O and parameter bytes
    STATE_LINUX_F,    // ESC [ [: a Linux console F1..F5, one letter to come
    STATE_STRING,     // ESC P, ESC ], ESC _, ESC ^ or ESC X: a control string until ST or BEL
    STATE_STRING_ESC, // an ESC inside a control string: ST when a backslash follows
    STATE_SKIP,       // a runaway CSI or SS3, swallowed up to its final byte
    STATE_UTF8,       // a UTF-8 lead byte, continuation bytes to come
};

// Modifier bits as xterm numbers them: the parameter m is 1 + bits.
enum : uint8_t {
    MOD_SHIFT = 1,
    MOD_ALT = 2,
    MOD_CTRL = 4,
    MOD_META = 8, // taken as Alt
};

// The extended keys: the keys that give 0 and a BIOS scan code.
// clang-format off
enum : uint8_t {
    EXT_F1, EXT_F2, EXT_F3, EXT_F4, EXT_F5, EXT_F6, EXT_F7, EXT_F8, EXT_F9, EXT_F10,
    EXT_F11, EXT_F12,
    EXT_HOME, EXT_UP, EXT_PGUP, EXT_LEFT, EXT_RIGHT, EXT_END, EXT_DOWN, EXT_PGDN,
    EXT_INS, EXT_DEL,
    EXT_BACKTAB,
    EXT_COUNT,
};
// clang-format on

// BIOS scan codes of each extended key, plain and with Shift, Ctrl and Alt
// (0x0F..0xA5).  Shifted cursor keys give the plain key's code.
struct ext_codes {
    uint8_t plain;
    uint8_t shift;
    uint8_t ctrl;
    uint8_t alt;
};

const ext_codes EXT_CODES[EXT_COUNT] = {
    // plain shift ctrl  alt
    {0x3B, 0x54, 0x5E, 0x68}, // F1
    {0x3C, 0x55, 0x5F, 0x69}, // F2
    {0x3D, 0x56, 0x60, 0x6A}, // F3
    {0x3E, 0x57, 0x61, 0x6B}, // F4
    {0x3F, 0x58, 0x62, 0x6C}, // F5
    {0x40, 0x59, 0x63, 0x6D}, // F6
    {0x41, 0x5A, 0x64, 0x6E}, // F7
    {0x42, 0x5B, 0x65, 0x6F}, // F8
    {0x43, 0x5C, 0x66, 0x70}, // F9
    {0x44, 0x5D, 0x67, 0x71}, // F10
    {0x85, 0x87, 0x89, 0x8B}, // F11
    {0x86, 0x88, 0x8A, 0x8C}, // F12
    {0x47, 0x47, 0x77, 0x97}, // Home
    {0x48, 0x48, 0x8D, 0x98}, // Up
    {0x49, 0x49, 0x84, 0x99}, // PgUp
    {0x4B, 0x4B, 0x73, 0x9B}, // Left
    {0x4D, 0x4D, 0x74, 0x9D}, // Right
    {0x4F, 0x4F, 0x75, 0x9F}, // End
    {0x50, 0x50, 0x91, 0xA0}, // Down
    {0x51, 0x51, 0x76, 0xA1}, // PgDn
    {0x52, 0x52, 0x92, 0xA2}, // Ins
    {0x53, 0x53, 0x93, 0xA3}, // Del
    {0x0F, 0x0F, 0x94, 0xA5}, // Tab with Shift (its sequence always carries the Shift)
};

// Keys named by the number of a CSI n ~ sequence (and rxvt's n $, n ^, n @).
// Numbers not listed are dropped, among them the bracketed paste markers
// 200 and 201 (the pasted bytes between them are keys).
struct number_key {
    uint8_t number; // 1..34
    uint8_t key;    // EXT_*
    uint8_t mods;   // MOD_* the number itself implies
};

// clang-format off
const number_key NUMBER_KEYS[] = {
    {1, EXT_HOME, 0},          // Find: Home on the Linux console and tmux
    {2, EXT_INS, 0},
    {3, EXT_DEL, 0},
    {4, EXT_END, 0},           // Select: End on the Linux console and tmux
    {5, EXT_PGUP, 0},
    {6, EXT_PGDN, 0},
    {7, EXT_HOME, 0},          // rxvt
    {8, EXT_END, 0},           // rxvt
    {11, EXT_F1, 0},           // rxvt
    {12, EXT_F2, 0},           // rxvt
    {13, EXT_F3, 0},           // rxvt
    {14, EXT_F4, 0},           // rxvt
    {15, EXT_F5, 0},
    {17, EXT_F6, 0},
    {18, EXT_F7, 0},
    {19, EXT_F8, 0},
    {20, EXT_F9, 0},
    {21, EXT_F10, 0},
    {23, EXT_F11, 0},          // also rxvt's Shift+F1, which cannot be told apart
    {24, EXT_F12, 0},          // also rxvt's Shift+F2
    {25, EXT_F3, MOD_SHIFT},   // rxvt and the Linux console send Shift+F3..F10 as F13..F20
    {26, EXT_F4, MOD_SHIFT},
    {28, EXT_F5, MOD_SHIFT},
    {29, EXT_F6, MOD_SHIFT},
    {31, EXT_F7, MOD_SHIFT},
    {32, EXT_F8, MOD_SHIFT},
    {33, EXT_F9, MOD_SHIFT},
    {34, EXT_F10, MOD_SHIFT},
};
// clang-format on

// Keys named by the final byte of a CSI or SS3 sequence.
struct final_key {
    uint8_t introducer; // '[' CSI, 'O' SS3, 0 either
    uint8_t final;      // 0x40..0x7E
    uint8_t key;        // EXT_*
    uint8_t mods;       // MOD_* the final byte itself implies
};

const final_key FINAL_KEYS[] = {
    {0, 'A', EXT_UP, 0},
    {0, 'B', EXT_DOWN, 0},
    {0, 'C', EXT_RIGHT, 0},
    {0, 'D', EXT_LEFT, 0},
    {0, 'H', EXT_HOME, 0},
    {0, 'F', EXT_END, 0},
    {0, 'P', EXT_F1, 0},
    {0, 'Q', EXT_F2, 0},
    {0, 'R', EXT_F3, 0}, // CSI R only in the shape CSI 1;m R (else a position report)
    {0, 'S', EXT_F4, 0},
    {'[', 'Z', EXT_BACKTAB, MOD_SHIFT},
    {'[', 'a', EXT_UP, MOD_SHIFT}, // rxvt Shift+arrows
    {'[', 'b', EXT_DOWN, MOD_SHIFT},
    {'[', 'c', EXT_RIGHT, MOD_SHIFT},
    {'[', 'd', EXT_LEFT, MOD_SHIFT},
    {'O', 'a', EXT_UP, MOD_CTRL}, // rxvt Ctrl+arrows
    {'O', 'b', EXT_DOWN, MOD_CTRL},
    {'O', 'c', EXT_RIGHT, MOD_CTRL},
    {'O', 'd', EXT_LEFT, MOD_CTRL},
};

// Keypad keys in application mode (SS3 and one byte), given as the
// characters they stand for.
struct keypad_key {
    uint8_t final; // 0x20..0x7E
    uint8_t code;  // the character, 9..0x3D
};

// clang-format off
const keypad_key KEYPAD_KEYS[] = {
    {' ', ' '}, {'I', 9}, {'M', 13}, {'X', '='},
    {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'},
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};
// clang-format on

// Alt+key scan codes for ESC and a printable byte 0x20..0x7E, 0x10..0x83;
// 0 where Alt gives no extended code.  A shifted symbol has its key's code,
// as the BIOS gives Alt with Shift.
const uint8_t ALT_SCAN_CODES[95] = {
    0x00, // 0x20 space: the BIOS gives Alt+Space as a plain space; dropped
    0x78, // 0x21 ! (shifted 1)
    0x28, // 0x22 " (shifted ')
    0x7A, // 0x23 # (shifted 3)
    0x7B, // 0x24 $ (shifted 4)
    0x7C, // 0x25 % (shifted 5)
    0x7E, // 0x26 & (shifted 7)
    0x28, // 0x27 '
    0x80, // 0x28 ( (shifted 9)
    0x81, // 0x29 ) (shifted 0)
    0x7F, // 0x2A * (shifted 8)
    0x83, // 0x2B + (shifted =)
    0x33, // 0x2C ,
    0x82, // 0x2D -
    0x34, // 0x2E .
    0x35, // 0x2F /
    0x81, // 0x30 0
    0x78, // 0x31 1
    0x79, // 0x32 2
    0x7A, // 0x33 3
    0x7B, // 0x34 4
    0x7C, // 0x35 5
    0x7D, // 0x36 6
    0x7E, // 0x37 7
    0x7F, // 0x38 8
    0x80, // 0x39 9
    0x27, // 0x3A : (shifted ;)
    0x27, // 0x3B ;
    0x33, // 0x3C < (shifted ,)
    0x83, // 0x3D =
    0x34, // 0x3E > (shifted .)
    0x35, // 0x3F ? (shifted /)
    0x79, // 0x40 @ (shifted 2)
    0x1E, // 0x41 A
    0x30, // 0x42 B
    0x2E, // 0x43 C
    0x20, // 0x44 D
    0x12, // 0x45 E
    0x21, // 0x46 F
    0x22, // 0x47 G
    0x23, // 0x48 H
    0x17, // 0x49 I
    0x24, // 0x4A J
    0x25, // 0x4B K
    0x26, // 0x4C L
    0x32, // 0x4D M
    0x31, // 0x4E N
    0x18, // 0x4F O
    0x19, // 0x50 P
    0x10, // 0x51 Q
    0x13, // 0x52 R
    0x1F, // 0x53 S
    0x14, // 0x54 T
    0x16, // 0x55 U
    0x2F, // 0x56 V
    0x11, // 0x57 W
    0x2D, // 0x58 X
    0x15, // 0x59 Y
    0x2C, // 0x5A Z
    0x1A, // 0x5B [
    0x2B, // 0x5C backslash
    0x1B, // 0x5D ]
    0x7D, // 0x5E ^ (shifted 6)
    0x82, // 0x5F _ (shifted -)
    0x29, // 0x60 `
    0x1E, // 0x61 a
    0x30, // 0x62 b
    0x2E, // 0x63 c
    0x20, // 0x64 d
    0x12, // 0x65 e
    0x21, // 0x66 f
    0x22, // 0x67 g
    0x23, // 0x68 h
    0x17, // 0x69 i
    0x24, // 0x6A j
    0x25, // 0x6B k
    0x26, // 0x6C l
    0x32, // 0x6D m
    0x31, // 0x6E n
    0x18, // 0x6F o
    0x19, // 0x70 p
    0x10, // 0x71 q
    0x13, // 0x72 r
    0x1F, // 0x73 s
    0x14, // 0x74 t
    0x16, // 0x75 u
    0x2F, // 0x76 v
    0x11, // 0x77 w
    0x2D, // 0x78 x
    0x15, // 0x79 y
    0x2C, // 0x7A z
    0x1A, // 0x7B { (shifted [)
    0x2B, // 0x7C | (shifted backslash)
    0x1B, // 0x7D } (shifted ])
    0x29, // 0x7E ~ (shifted `)
};

// The numeric parameters of a sequence.
struct params {
    uint16_t value[2]; // the first two, 0..9999; 0 when absent
    uint8_t count;     // parameters given, 0..255
    bool plain;        // only digits and ';': no private marker, sub-parameter or intermediate
};

// Read the parameter bytes p[0..n).
params parse_params(const uint8_t* p, size_t n)
{
    params r = {{0, 0}, 0, true};
    if (n == 0)
        return r;
    r.count = 1;
    for (size_t i = 0; i < n; i++) {
        if (p[i] >= '0' && p[i] <= '9') {
            size_t at = r.count - 1u;
            if (at < 2) {
                int v = r.value[at] * 10 + (p[i] - '0');
                r.value[at] = static_cast<uint16_t>(v > 9999 ? 9999 : v);
            }
        } else if (p[i] == ';') {
            if (r.count < 255)
                r.count++;
        } else {
            r.plain = false;
        }
    }
    return r;
}

// The MOD_* bits of xterm's modifier parameter m (0 when absent); -1 when m
// is out of range.
int modifier_bits(uint16_t m)
{
    if (m == 0)
        return 0;
    if (m > 16)
        return -1;
    return m - 1;
}

// Write an extended key with modifiers: 0 and the scan code of its variant,
// Alt before Ctrl before Shift as on the PC.  Returns 2.
size_t emit_extended(uint8_t key, int mods, int16_t* out)
{
    const ext_codes& c = EXT_CODES[key];
    uint8_t code = c.plain;
    if (mods & (MOD_ALT | MOD_META))
        code = c.alt;
    else if (mods & MOD_CTRL)
        code = c.ctrl;
    else if (mods & MOD_SHIFT)
        code = c.shift;
    out[0] = 0;
    out[1] = code;
    return 2;
}

// Write Alt with the key of printable byte b (0x20..0x7E), if it has one.
// Returns codes written, 0 or 2.
size_t emit_alt(uint8_t b, int16_t* out)
{
    uint8_t code = ALT_SCAN_CODES[b - 0x20];
    if (code == 0)
        return 0;
    out[0] = 0;
    out[1] = code;
    return 2;
}

// Write the key of a single byte below 0x80 other than ESC.  Returns 1 or 2.
size_t emit_ascii(uint8_t b, int16_t* out)
{
    switch (b) {
    case 0x0A: // LF: some terminals send it for Enter; Ctrl+J is the same byte
    case 0x0D:
        out[0] = 13;
        return 1;
    case 0x08:
    case 0x7F: // terminals differ in which of the two Backspace sends
        out[0] = 8;
        return 1;
    case 0x00: // Ctrl+@ (Ctrl+Space), the PC's Ctrl+2: an extended key
        out[0] = 0;
        out[1] = 3;
        return 2;
    default:
        out[0] = b;
        return 1;
    }
}

// The code page 437 code of Unicode code point cp; -1 when it has none.
int find_cp437_code(uint32_t cp)
{
    for (int i = 0; i < 128; i++)
        if (CP437_GLYPHS[0x80 + i] == cp)
            return 0x80 + i;
    return -1;
}

// Forget the pending unit; the report fields stay.
void reset(key_decoder* d)
{
    d->count = 0;
    d->state = STATE_GROUND;
    d->want = 0;
    d->alt = false;
    d->skipped = 0;
}

// Start a unit with an ESC.
void begin_escape(key_decoder* d)
{
    reset(d);
    d->pending[0] = ESC;
    d->count = 1;
    d->state = STATE_ESC;
}

// Keep byte b of a CSI or SS3 sequence; past KEY_SEQUENCE_MAX the sequence is
// a runaway and the rest of it is swallowed instead.
void keep_sequence_byte(key_decoder* d, uint8_t b)
{
    if (d->count >= KEY_SEQUENCE_MAX) {
        d->state = STATE_SKIP;
        return;
    }
    d->pending[d->count++] = b;
}

// Index of the first parameter byte of the pending CSI or SS3 sequence.
size_t sequence_start(const key_decoder* d)
{
    return d->alt ? 3 : 2;
}

// True when the pending CSI R with parameters p is a cursor position report
// rather than xterm's F3 with modifiers (CSI 1;m R, m 2..16).  A report at
// row 1, column 2..16 cannot be told from the key while none is owed.
bool is_position_report(const key_decoder* d, const params& p)
{
    if (p.count < 2)
        return false;
    return d->reports_owed > 0 || d->replies_owed || p.count > 2 || p.value[0] != 1 || p.value[1] < 2 ||
           p.value[1] > 16;
}

// True when the pending CSI sequence with final byte final is a reply to the
// primary device attributes request (CSI ? ... c).
bool is_device_attributes(const key_decoder* d, uint8_t final)
{
    size_t start = sequence_start(d);
    return final == 'c' && d->count > start && d->pending[start] == '?';
}

// Decide a complete CSI sequence with final byte final.  Returns codes
// written, 0 when it is dropped.
size_t decide_csi(key_decoder* d, uint8_t final, int16_t* out)
{
    size_t start = sequence_start(d);
    params p = parse_params(d->pending + start, d->count - start);
    // The terminal answers in the order it was asked, and the device
    // attributes were asked last: every report asked before has come or
    // never will.
    if (is_device_attributes(d, final)) {
        d->reports_owed = 0;
        d->replies_owed = false;
    }
    // Private markers and sub-parameters mark replies and protocols not asked
    // for (device attributes, mode reports, mouse, kitty keys): dropped.
    if (!p.plain)
        return 0;
    if (final == 'R' && is_position_report(d, p)) {
        if (p.count == 2) {
            d->report_row = p.value[0];
            d->report_column = p.value[1];
        }
        if (d->reports_owed > 0)
            d->reports_owed--;
        return 0;
    }

    int mods = modifier_bits(p.count >= 2 ? p.value[1] : 0);
    if (mods < 0)
        return 0;
    if (d->alt)
        mods |= MOD_ALT;

    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (p.count == 0)
            return 0;
        // rxvt marks Shift, Ctrl and Ctrl+Shift by the final byte.
        if (final == '$')
            mods |= MOD_SHIFT;
        else if (final == '^')
            mods |= MOD_CTRL;
        else if (final == '@')
            mods |= MOD_CTRL | MOD_SHIFT;
        for (const number_key& k : NUMBER_KEYS)
            if (k.number == p.value[0])
                return emit_extended(k.key, mods | k.mods, out);
        return 0;
    }
    for (const final_key& k : FINAL_KEYS)
        if (k.final == final && k.introducer != 'O')
            return emit_extended(k.key, mods | k.mods, out);
    return 0; // focus events (CSI I, CSI O) and every other final
}

// Decide a complete SS3 sequence with final byte final.  Returns codes
// written, 0 when it is dropped.
size_t decide_ss3(key_decoder* d, uint8_t final, int16_t* out)
{
    size_t start = sequence_start(d);
    params p = parse_params(d->pending + start, d->count - start);
    if (!p.plain)
        return 0;
    // Old xterms put the modifier alone after SS3 (ESC O 5 A); newer ones
    // write it second (ESC O 1;5 A).
    int mods = modifier_bits(p.count >= 2 ? p.value[1] : p.value[0]);
    if (mods < 0)
        return 0;
    if (d->alt)
        mods |= MOD_ALT;
    for (const keypad_key& k : KEYPAD_KEYS) {
        if (k.final == final) {
            out[0] = k.code;
            return 1;
        }
    }
    for (const final_key& k : FINAL_KEYS)
        if (k.final == final && k.introducer != '[')
            return emit_extended(k.key, mods | k.mods, out);
    return 0;
}

// Each step_* procedure takes byte b in the decoder's present state, adds the
// codes it completes at out[*n..], and returns true when b is used; false
// when b did not belong to the pending unit, which is then decided, and b
// must be read again from the new state.

// Nothing pending.
bool step_ground(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    if (b == ESC) {
        begin_escape(d);
        return true;
    }
    if (b < 0x80) {
        *n += emit_ascii(b, out + *n);
        return true;
    }
    uint8_t want = 0;
    if (b >= 0xC2 && b <= 0xDF)
        want = 1;
    else if (b >= 0xE0 && b <= 0xEF)
        want = 2;
    else if (b >= 0xF0 && b <= 0xF4)
        want = 3;
    if (want == 0)
        return true; // a continuation byte with no lead, or a byte no UTF-8 character starts with
    d->pending[0] = b;
    d->count = 1;
    d->want = want;
    d->state = STATE_UTF8;
    return true;
}

// A UTF-8 lead byte and perhaps some continuation bytes pending.
bool step_utf8(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    if ((b & 0xC0) != 0x80) {
        reset(d); // a character cut short: dropped
        return false;
    }
    d->pending[d->count++] = b;
    if (--d->want > 0)
        return true;
    const uint8_t* p = d->pending;
    uint32_t cp = 0;
    uint32_t least = 0; // the smallest code point of this length: below it is an overlong form
    if (d->count == 2) {
        cp = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
        least = 0x80;
    } else if (d->count == 3) {
        cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        least = 0x800;
    } else {
        cp = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        least = 0x10000;
    }
    reset(d);
    int code = cp >= least ? find_cp437_code(cp) : -1;
    if (code >= 0)
        out[(*n)++] = static_cast<int16_t>(code);
    return true;
}

// ESC pending.
bool step_escape(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    switch (b) {
    case '[':
        d->pending[d->count++] = b;
        d->state = STATE_CSI;
        return true;
    case 'O':
        d->pending[d->count++] = b;
        d->state = STATE_SS3;
        return true;
    case ESC:
        d->pending[d->count++] = b;
        d->state = STATE_ESC_ESC;
        return true;
    case 'P': // DCS
    case ']': // OSC
    case '_': // APC
    case '^': // PM
    case 'X': // SOS
        d->pending[d->count++] = b;
        d->state = STATE_STRING;
        return true;
    case 0x0D: // Alt+Enter
        reset(d);
        out[(*n)++] = 0;
        out[(*n)++] = 0x1C;
        return true;
    case 0x08:
    case 0x7F: // Alt+Backspace
        reset(d);
        out[(*n)++] = 0;
        out[(*n)++] = 0x0E;
        return true;
    case 0x09: // Alt+Tab
        reset(d);
        out[(*n)++] = 0;
        out[(*n)++] = 0xA5;
        return true;
    default:
        break;
    }
    if (b >= 0x20 && b <= 0x7E) {
        reset(d);
        *n += emit_alt(b, out + *n);
        return true;
    }
    // Esc and then a control key (Ctrl-C above all) or a non-ASCII character:
    // two keys, typed quickly.
    reset(d);
    out[(*n)++] = 27;
    return false;
}

// ESC ESC pending.
bool step_escape_escape(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    if (b == '[' || b == 'O') {
        d->alt = true;
        d->pending[d->count++] = b;
        d->state = b == '[' ? STATE_CSI : STATE_SS3;
        return true;
    }
    // The first Esc is a key of its own; the second may still start something.
    out[(*n)++] = 27;
    begin_escape(d);
    return false;
}

// ESC [ and parameter or intermediate bytes pending.
bool step_csi(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    size_t start = sequence_start(d);
    if (b == '[' && d->count == start) {
        d->pending[d->count++] = b;
        d->state = STATE_LINUX_F;
        return true;
    }
    if (b == '$' && d->count > start) {
        // ECMA-48 makes '$' an intermediate byte, but rxvt ends its Shift
        // keys with it (ESC [ 2 $): a lone number before it is that key.
        bool number = true;
        for (size_t i = start; i < d->count; i++)
            number = number && d->pending[i] >= '0' && d->pending[i] <= '9';
        if (number) {
            *n += decide_csi(d, b, out + *n);
            reset(d);
            return true;
        }
    }
    if (b >= 0x20 && b <= 0x3F) {
        keep_sequence_byte(d, b);
        return true;
    }
    if (b >= 0x40 && b <= 0x7E) {
        *n += decide_csi(d, b, out + *n);
        reset(d);
        return true;
    }
    // A control byte or a non-ASCII byte inside the sequence: it was cut
    // short, and is dropped; b starts afresh (an ESC there is the next sequence).
    reset(d);
    return false;
}

// ESC O and parameter bytes pending.  SS3 takes one character after any
// modifier digits, so every byte 0x20..0x2F and 0x40..0x7E is final.
bool step_ss3(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    if (b >= 0x30 && b <= 0x3F) {
        keep_sequence_byte(d, b);
        return true;
    }
    if (b >= 0x20 && b <= 0x7E) {
        *n += decide_ss3(d, b, out + *n);
        reset(d);
        return true;
    }
    reset(d); // cut short, as in step_csi
    return false;
}

// ESC [ [ pending: the Linux console's F1..F5 end with A..E.
bool step_linux_f(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    int mods = d->alt ? MOD_ALT : 0;
    if (b >= 'A' && b <= 'E') {
        reset(d);
        *n += emit_extended(static_cast<uint8_t>(EXT_F1 + (b - 'A')), mods, out + *n);
        return true;
    }
    if (b >= 0x20 && b <= 0x7E) {
        reset(d); // an unknown sequence of this form: dropped
        return true;
    }
    reset(d);
    return false;
}

// A control string pending: swallowed up to ST (ESC \) or BEL.
bool step_string(key_decoder* d, uint8_t b)
{
    if (b == 0x07) { // xterm ends OSC replies with BEL
        reset(d);
        return true;
    }
    if (b == ESC) {
        d->state = STATE_STRING_ESC;
        return true;
    }
    if (b < 0x20) {
        reset(d); // CAN, SUB or another control cancels the string
        return false;
    }
    if (++d->skipped > KEY_STRING_MAX)
        reset(d); // a runaway string: dropped, and what follows is read as keys
    return true;
}

// An ESC inside a control string pending.
bool step_string_escape(key_decoder* d, uint8_t b)
{
    if (b == '\\') { // ST
        reset(d);
        return true;
    }
    begin_escape(d); // the string was cut short; its ESC starts the next unit
    return false;
}

// A runaway CSI or SS3 sequence pending: swallowed up to its final byte.
bool step_skip(key_decoder* d, uint8_t b)
{
    if (b >= 0x20 && b <= 0x3F)
        return true;
    reset(d);
    return b >= 0x40 && b <= 0x7E;
}

// Decode byte b, adding at most 4 codes at out[*n..].
void decode_byte(key_decoder* d, uint8_t b, int16_t* out, size_t* n)
{
    bool used = false;
    while (!used) {
        switch (d->state) {
        case STATE_ESC:
            used = step_escape(d, b, out, n);
            break;
        case STATE_ESC_ESC:
            used = step_escape_escape(d, b, out, n);
            break;
        case STATE_CSI:
            used = step_csi(d, b, out, n);
            break;
        case STATE_SS3:
            used = step_ss3(d, b, out, n);
            break;
        case STATE_LINUX_F:
            used = step_linux_f(d, b, out, n);
            break;
        case STATE_STRING:
            used = step_string(d, b);
            break;
        case STATE_STRING_ESC:
            used = step_string_escape(d, b);
            break;
        case STATE_SKIP:
            used = step_skip(d, b);
            break;
        case STATE_UTF8:
            used = step_utf8(d, b, out, n);
            break;
        default:
            used = step_ground(d, b, out, n);
            break;
        }
    }
}

} // namespace

void init_key_decoder(key_decoder* d)
{
    *d = key_decoder{};
    reset(d);
}

size_t decode_keys(key_decoder* d, const uint8_t* bytes, size_t count, int16_t* out)
{
    size_t n = 0;
    for (size_t i = 0; i < count; i++)
        decode_byte(d, bytes[i], out, &n);
    return n;
}

namespace {

// How long the pending unit waits for its next byte: a unit an ESC began may
// be a reply that a slow link splits, while replies are owed.
int pending_wait_ms(const key_decoder* d)
{
    if (d->replies_owed && d->state != STATE_UTF8)
        return KEY_REPLY_WAIT_MS;
    return KEY_ESC_TIMEOUT_MS;
}

} // namespace

size_t expire_key_decoder(key_decoder* d, int elapsed_ms, int16_t* out)
{
    if (elapsed_ms >= KEY_REPLY_WAIT_MS)
        d->replies_owed = false; // the terminal has fallen silent: no reply is coming
    if (d->state == STATE_GROUND || elapsed_ms < pending_wait_ms(d))
        return 0;
    size_t n = 0;
    switch (d->state) {
    case STATE_ESC:
        out[n++] = 27;
        break;
    case STATE_ESC_ESC:
        out[n++] = 27;
        out[n++] = 27;
        break;
    case STATE_CSI:
    case STATE_SS3:
        // ESC [ or ESC O and nothing more: Alt+[ or Alt+O, after an Esc
        // when there were two ESCs.
        if (d->count == sequence_start(d)) {
            if (d->alt)
                out[n++] = 27;
            n += emit_alt(d->pending[d->count - 1], out + n);
        }
        break;
    case STATE_STRING:
        // A string introducer and nothing more: Alt+P, Alt+], ...
        if (d->skipped == 0)
            n += emit_alt(d->pending[1], out + n);
        break;
    default:
        break; // any other unfinished unit is dropped whole
    }
    reset(d);
    return n;
}

bool key_decoder_pending(const key_decoder* d)
{
    return d->state != STATE_GROUND;
}

int key_decoder_wait_ms(const key_decoder* d)
{
    if (d->state != STATE_GROUND)
        return pending_wait_ms(d);
    return d->replies_owed ? KEY_REPLY_WAIT_MS : -1;
}
