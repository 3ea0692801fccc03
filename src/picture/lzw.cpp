// The GIF LZW image data: a code reader over the data sub-blocks and the
// string-table decoder that cuts the pixel values into rows.
//
// Codes are variable-length, packed least significant bit first into
// sub-blocks of 1..255 bytes, each led by its byte count.  The decoder is
// table-driven.  Besides the classic prefix and suffix, it keeps for every
// code the string's first eight pixels as one word, its length, and where
// the string stands in the output: a string of up to eight pixels is one
// word store, a longer one a copy from that earlier place, a chunk at a
// time, without walking the chain.  To have the earlier output at hand, the
// rows are decoded into a window that holds everything since the last clear
// code (rows are handed out from there); a table that serves more than the
// window slides it, and a long string that has left it takes the plain walk.
//
// Most codes go through decode_run, a tight loop without calls that handles
// a code whose bits are in the current sub-block.  Everything else (clear
// and end codes, the next sub-block, strings out of the window, damage) is
// one step of the plain algorithm in decode_codes, and complete rows are
// handed out between codes.  The fast form only holds while every entry
// points at an older one; a code beyond the table breaks that, and from
// there to the next clear code every code takes the plain, guarded walk.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picture/gif.h"
#include "picture/lzw.h"
#include "picture/placement.h"
#include "status.h"

// Branch hints for the fast loop: the rare ways out go out of line.
#define LZW_LIKELY(x) __builtin_expect(!!(x), 1)
#define LZW_UNLIKELY(x) __builtin_expect(!!(x), 0)

row_sink g_row_sink = put_row;

constexpr int16_t LZW_MIN_CODE_SIZE_LOW = 2;  // smallest minimum code size accepted
constexpr int16_t LZW_MIN_CODE_SIZE_HIGH = 9; // largest minimum code size accepted
constexpr int16_t LZW_MAX_CODE_SIZE = 12;     // codes never grow beyond 12 bits
constexpr int16_t LZW_TABLE_SIZE = 4096;      // codes 0..4095
constexpr int16_t LZW_STACK_SIZE = 4096;      // longest string the decoder accepts
constexpr int16_t LZW_MAX_SUB_BLOCK = 255;    // data bytes in one sub-block
constexpr int LZW_WORD = 8;                   // bytes of one word load or store; pixels in a head
constexpr int LZW_CHUNK = 16;                 // bytes of one copy step of a long string
constexpr int16_t LZW_END_OF_DATA = -1;       // next_code: no more codes
constexpr int16_t LZW_RUN_NEEDS_BLOCK = -2;   // decode_run: the next code needs the next sub-block
constexpr int16_t LZW_RUN_ROWS_DUE = -3;      // decode_run: a row is complete or the window is full
// The window holds the output since the last clear code, up to this
// limit: a table's strings all lie in it unless one table serves more than
// that much output (a stream that lets a full table run on, or very long
// strings); then it slides.
constexpr int32_t LZW_WINDOW_LIMIT = 512 * 1024;
// Output kept when the window slides: more than any row (32767 pixels) and
// than any string, so the current row and the previous string stay in it.
constexpr int32_t LZW_WINDOW_KEEP = 128 * 1024;
// The window's bytes: a string of up to LZW_STACK_SIZE pixels may start at
// the limit, and a copy writes up to a chunk of scratch beyond a string.
constexpr size_t LZW_WINDOW_SIZE = LZW_WINDOW_LIMIT + LZW_STACK_SIZE + 2 * LZW_CHUNK;

// (1 << n) - 1 for code sizes n = 0..12.
static const uint32_t LZW_CODE_MASKS[LZW_MAX_CODE_SIZE + 1] = {
    0x0000,
    0x0001,
    0x0003,
    0x0007,
    0x000F,
    0x001F,
    0x003F,
    0x007F,
    0x00FF,
    0x01FF,
    0x03FF,
    0x07FF,
    0x0FFF,
};

// A string's place: its length and its window position in one word, so
// that one load and one compare serve the fast loop: a place below
// LZW_SHORT_LIMIT is a string within its head.  The clear and end codes
// have the length LZW_NOT_A_STRING, and they, like a longer string that is
// no longer in the window, have the position LZW_NOWHERE.
constexpr int LZW_PLACE_SHIFT = 20;                                     // length bits start here
constexpr uint32_t LZW_PLACE_POS = (1u << LZW_PLACE_SHIFT) - 1;         // position bits
constexpr uint32_t LZW_NOWHERE = LZW_PLACE_POS;                         // position of a string not at hand
constexpr uint32_t LZW_NOT_A_STRING = 4095;                             // length of the clear and end codes
constexpr uint32_t LZW_SHORT_LIMIT = (LZW_WORD + 1) << LZW_PLACE_SHIFT; // first place of a long string

static_assert(LZW_WINDOW_SIZE < LZW_NOWHERE, "every window position has a place");

// The place of a string of length pixels (1..4091, or LZW_NOT_A_STRING) at
// window position pos (0..LZW_WINDOW_SIZE, or LZW_NOWHERE).
static inline uint32_t make_place(uint32_t pos, uint32_t length)
{
    return length << LZW_PLACE_SHIFT | pos;
}

// One code's string, 16 bytes, so that a code costs one cache line.  The
// fast form is head and place; the classic form, prefix and suffix, serves
// the plain walk.
struct lzw_entry {
    // The first min(length, 8) pixels, the first in the low byte, and above
    // them anything; of a string longer than 8 only the first pixel counts.
    uint64_t head;
    uint32_t place;  // make_place(window position, length)
    uint16_t prefix; // 0..4095: code of the string without its last pixel
    uint8_t suffix;  // the string's last pixel
    uint8_t unused;  // not used: the record's size
};

// The string table, indexed by code.  Codes below the first free code are
// single pixel values; their records are set at the start of each decode.
// The plain walk reads entries at or above the highest slot this decode has
// written as prefix 0 and suffix 0, as if the table had been emptied.
static lzw_entry g_table[LZW_TABLE_SIZE];

// One string's pixels, reversed, while the plain walk follows its chain.
static uint8_t g_stack[LZW_STACK_SIZE];

// The current sub-block's data.
static uint8_t g_sub_block[LZW_MAX_SUB_BLOCK];

// Where the code reader stands.  Bits above bit_count are zero or the next
// bits of the block.
struct code_reader {
    const uint8_t* read_pos;  // next byte of g_sub_block not yet in bits
    const uint8_t* block_end; // end of the current sub-block's data
    uint64_t bits;            // bits taken from the block, next code lowest
    int16_t bit_count;        // 0..63 bits in bits
};

// The code-size state; set at the start and by every clear code.  The next
// free code is below the code limit except when the table is full (4096 at
// 12 bits).
struct code_sizes {
    int16_t min_code_size; // 2..9
    int16_t code_size;     // min_code_size + 1 .. 12 bits per code
    int16_t code_limit;    // 1 << code_size; next_free reaching it widens the codes
    int16_t clear_code;    // 1 << min_code_size: 4..512
    int16_t end_code;      // clear_code + 1
    int16_t first_free;    // clear_code + 2: the first code with a table entry
    int16_t next_free;     // first_free..4096: slot the next new string takes
    int16_t written_top;   // first_free..4096: slots below it may have been written in this decode
};

// Everything one decode carries from code to code.
struct lzw_state {
    code_reader reader;
    code_sizes sizes;
    int16_t old_code;   // 0..4095: code of the previous string
    uint8_t first_char; // first pixel of the previous string, for the damaged walk
    int32_t old_length; // 1..4091: pixels of the previous string, which ends at out
    uint64_t old_head;  // the previous string's head, as in its record
    // Set when a code above the next free code has made old_code point at an
    // entry that is not older than the next one; until the next clear code
    // the fast form may be wrong, and strings take the plain walk.
    bool damaged;
    uint8_t* window;   // LZW_WINDOW_SIZE bytes: the output, the current row at its end
    int32_t out;       // 0..LZW_WINDOW_LIMIT between codes: window position of the next pixel
    int32_t row_start; // window position of the current row; out - row_start < width between codes
    int16_t width;     // 1..32767
};

// Set the code sizes for a minimum code size of m (2..9) and empty the reader.
static void init_code_size(lzw_state* st, int16_t m)
{
    code_sizes* sz = &st->sizes;
    sz->min_code_size = m;
    sz->code_size = static_cast<int16_t>(m + 1);
    sz->code_limit = static_cast<int16_t>(1 << (m + 1));
    sz->clear_code = static_cast<int16_t>(1 << m);
    sz->end_code = static_cast<int16_t>(sz->clear_code + 1);
    sz->first_free = static_cast<int16_t>(sz->clear_code + 2);
    sz->next_free = sz->first_free;
    sz->written_top = sz->first_free;
    st->reader.read_pos = g_sub_block;
    st->reader.block_end = g_sub_block;
    st->reader.bits = 0;
    st->reader.bit_count = 0;
}

// Give the pixel codes and the clear and end codes their records: each pixel
// value is a string of its own.
static void reset_table(int16_t clear_code)
{
    for (int16_t code = 0; code < clear_code; ++code) {
        g_table[code] = lzw_entry{static_cast<uint8_t>(code), make_place(0, 1), 0, 0, 0};
    }
    g_table[clear_code] = lzw_entry{0, make_place(LZW_NOWHERE, LZW_NOT_A_STRING), 0, 0, 0};
    g_table[clear_code + 1] = g_table[clear_code];
}

// Read the next sub-block into g_sub_block.  Returns its count (1..255), or
// LZW_END_OF_DATA at a count of 0, the end of the stream or a read error (a
// block cut short is dropped whole).
static int16_t refill_sub_block(FILE* stream)
{
    int count = read_picture_byte(stream);
    if (count <= 0) {
        return LZW_END_OF_DATA;
    }
    if (read_picture_bytes(g_sub_block, static_cast<size_t>(count), stream) != static_cast<size_t>(count)) {
        return LZW_END_OF_DATA;
    }
    return static_cast<int16_t>(count);
}

// The next code of code_size bits (3..12), or LZW_END_OF_DATA.  A sub-block is
// read only when a bit of it is needed.
static int16_t next_code(code_reader* reader, int16_t code_size, FILE* stream)
{
    while (reader->bit_count < code_size) {
        if (reader->read_pos == reader->block_end) {
            int16_t count = refill_sub_block(stream);
            if (count < 0) {
                return count;
            }
            reader->read_pos = g_sub_block;
            reader->block_end = g_sub_block + count;
        }
        reader->bits |= static_cast<uint64_t>(*reader->read_pos++) << reader->bit_count;
        reader->bit_count = static_cast<int16_t>(reader->bit_count + 8);
    }
    int16_t code = static_cast<int16_t>(reader->bits & LZW_CODE_MASKS[code_size]);
    reader->bits >>= code_size;
    reader->bit_count = static_cast<int16_t>(reader->bit_count - code_size);
    return code;
}

// The head of the string of head (length pixels) followed by pixel.  For a
// string of eight pixels or more the new pixel lands in the top byte, which
// then holds nothing of use: only the first pixel of a head longer than
// eight is ever read.
static inline uint64_t grow_head(uint64_t head, uint32_t length, uint8_t pixel)
{
    uint32_t shift = length < LZW_WORD ? 8 * length : 8 * (LZW_WORD - 1);
    return head | static_cast<uint64_t>(pixel) << shift;
}

// Copy length (9..4091) pixels from src to dst, which lies at least 8 bytes
// after src; up to a chunk of scratch after dst + length is written.  Nearer
// than length, the copy repeats the first dst - src pixels, as the string
// of a code equal to the next free code needs; each step reads only bytes
// that earlier steps have written.
static inline void copy_string(uint8_t* dst, const uint8_t* src, int32_t length)
{
    if (LZW_LIKELY(dst - src >= LZW_CHUNK)) {
        for (int32_t at = 0; at < length; at += LZW_CHUNK) {
            memcpy(dst + at, src + at, LZW_CHUNK);
        }
    } else {
        for (int32_t at = 0; at < length; at += LZW_WORD) {
            memcpy(dst + at, src + at, LZW_WORD);
        }
    }
}

// Decode codes while they are data codes at most the next free code whose
// strings are short or in the window, and their bits are in the current
// sub-block; FULL for a full table (no code adds an entry), else for one
// with room.  Returns the first code read that is not such a code, for
// decode_codes to handle, LZW_RUN_NEEDS_BLOCK when the next code's bits are
// not all in the sub-block (nothing of it taken), or LZW_RUN_ROWS_DUE after
// a string that completed a row, passed the window's limit or filled the
// table.  Not for a damaged table.  Kept out of line, so that the loop has
// the registers to itself.
template <bool FULL>
__attribute__((noinline)) static int16_t decode_run(lzw_state* st)
{
    // Locals, so that the loop runs in registers; 32-bit unsigned values
    // where they fit, which x86-64 widens for nothing.
    const uint8_t* read_pos = st->reader.read_pos;
    const uint8_t* const block_end = st->reader.block_end;
    // A word can be loaded at read_pos while read_pos is at most this.
    const uintptr_t last_word = reinterpret_cast<uintptr_t>(block_end) - LZW_WORD;
    uint64_t bits = st->reader.bits;
    uint32_t bit_count = static_cast<uint32_t>(st->reader.bit_count);
    uint32_t code_size = static_cast<uint32_t>(st->sizes.code_size);
    uint32_t code_mask = LZW_CODE_MASKS[code_size];
    // The next free code and the code limit as table slots.
    lzw_entry* next_slot = g_table + st->sizes.next_free;
    lzw_entry* limit_slot = g_table + st->sizes.code_limit;
    uint32_t old_code = static_cast<uint32_t>(st->old_code);
    uint32_t old_length = static_cast<uint32_t>(st->old_length);
    uint64_t old_head = st->old_head;
    uint32_t out = static_cast<uint32_t>(st->out);
    uint8_t* const window = st->window;
    // The first output position at which a row is complete or the window
    // is full.
    uint32_t row_end = static_cast<uint32_t>(st->row_start + st->width);
    uint32_t due = row_end < LZW_WINDOW_LIMIT + 1 ? row_end : LZW_WINDOW_LIMIT + 1;
    int pending = 0;

    // Take one code whose bits are at hand; false when it is left to
    // decode_codes (pending says why).  Inlined in every build: at -O2 GCC
    // keeps a lambda called four times out of line, which took twice the
    // time on photos.
    auto take_code = [&]() __attribute__((always_inline)) -> bool {
        uint32_t c = static_cast<uint32_t>(bits) & code_mask;
        bits >>= code_size;
        bit_count -= code_size;
        const lzw_entry& source = g_table[c];
        if (!FULL && LZW_UNLIKELY(&source > next_slot)) {
            pending = static_cast<int>(c); // damage
            return false;
        }
        // For c equal to the next free code, the string is the entry about
        // to be added: the previous string and its own first pixel; it
        // stands in the window from the previous string's start.  The
        // record read for it is a stale one, ignored.
        bool repeat = !FULL && &source == next_slot;
        uint64_t source_head = source.head;
        uint32_t source_place = source.place;
        uint8_t first = static_cast<uint8_t>(repeat ? old_head : source_head);
        uint64_t grown = grow_head(old_head, old_length, first);
        uint32_t grown_place = make_place(out - old_length, old_length + 1);
        uint64_t head = repeat ? grown : source_head;
        uint32_t place = repeat ? grown_place : source_place;
        bool in_head = place < LZW_SHORT_LIMIT;
        if (LZW_UNLIKELY(!in_head) && LZW_UNLIKELY((place & LZW_PLACE_POS) == LZW_NOWHERE)) {
            pending = static_cast<int>(c); // a clear or end code, or a string no longer in the window
            return false;
        }
        uint32_t length = place >> LZW_PLACE_SHIFT;
        if (!FULL) {
            next_slot->head = grown;
            next_slot->place = grown_place;
            next_slot->prefix = static_cast<uint16_t>(old_code);
            next_slot->suffix = first;
            ++next_slot;
            old_code = c;
            old_length = length;
            old_head = head;
            if (LZW_UNLIKELY(next_slot == limit_slot)) {
                if (code_size < LZW_MAX_CODE_SIZE) {
                    ++code_size;
                    code_mask = (1u << code_size) - 1;
                    limit_slot = g_table + code_mask + 1;
                } else {
                    // A full table: the codes stay 12 bits and nothing more
                    // is added.  The loop for it takes the next code.
                    due = 0;
                }
            }
        }
        // A full table adds nothing and keeps the old code until a clear code.
        if (LZW_LIKELY(in_head)) {
            memcpy(window + out, &head, LZW_WORD);
        } else {
            copy_string(window + out, window + (place & LZW_PLACE_POS), static_cast<int32_t>(length));
        }
        out += length;
        if (LZW_UNLIKELY(out >= due)) {
            pending = LZW_RUN_ROWS_DUE;
            return false;
        }
        return true;
    };

    for (;;) {
        if (LZW_LIKELY(reinterpret_cast<uintptr_t>(read_pos) <= last_word)) {
            // Top the bits up to 56..63 rather than branch on how many are
            // left, and take four codes of at most 12 bits.  The bits of a
            // partly fitting byte that land above bit_count are its own and
            // are loaded again later.
            uint64_t word;
            memcpy(&word, read_pos, sizeof word);
            bits |= word << bit_count;
            read_pos += (bit_count ^ 63) >> 3; // the whole bytes that fitted: (63 - bit_count) / 8
            bit_count |= 56;
            if (!take_code() || !take_code() || !take_code() || !take_code()) {
                break;
            }
        } else {
            while (bit_count < code_size && read_pos < block_end) {
                bits |= static_cast<uint64_t>(*read_pos++) << bit_count;
                bit_count += 8;
            }
            if (bit_count < code_size) {
                pending = LZW_RUN_NEEDS_BLOCK;
                break;
            }
            if (!take_code()) {
                break;
            }
        }
    }

    st->reader.read_pos = read_pos;
    st->reader.bits = bits;
    st->reader.bit_count = static_cast<int16_t>(bit_count);
    st->sizes.code_size = static_cast<int16_t>(code_size);
    st->sizes.code_limit = static_cast<int16_t>(limit_slot - g_table);
    st->sizes.next_free = static_cast<int16_t>(next_slot - g_table);
    st->old_code = static_cast<int16_t>(old_code);
    st->old_length = static_cast<int32_t>(old_length);
    st->old_head = old_head;
    st->out = static_cast<int32_t>(out);
    return static_cast<int16_t>(pending);
}

// Move the last LZW_WINDOW_KEEP bytes of output to the window's start and
// every string's place with them.  A string within its head needs no place;
// a longer one that falls off has none.
static void slide_window(lzw_state* st)
{
    int32_t shift = st->out - LZW_WINDOW_KEEP;
    memmove(st->window, st->window + shift, LZW_WINDOW_KEEP);
    st->out -= shift;
    st->row_start -= shift;
    for (lzw_entry& entry : g_table) {
        uint32_t length = entry.place >> LZW_PLACE_SHIFT;
        uint32_t pos = entry.place & LZW_PLACE_POS;
        if (length <= LZW_WORD) {
            entry.place = make_place(0, length);
        } else if (pos != LZW_NOWHERE) {
            entry.place = make_place(pos >= static_cast<uint32_t>(shift) ? pos - shift : LZW_NOWHERE, length);
        }
    }
}

// Hand every complete row to the sink, then slide the window if the output
// has passed its limit.  Returns STATUS_OK, or the sink's negative status.
static int16_t hand_out_rows(lzw_state* st)
{
    while (st->out - st->row_start >= st->width) {
        int16_t status = g_row_sink(st->window + st->row_start, st->width);
        if (status < 0) {
            return status;
        }
        st->row_start += st->width;
    }
    if (st->out > LZW_WINDOW_LIMIT) {
        slide_window(st);
    }
    return STATUS_OK;
}

// start_table: a first string stored, decoding goes on.
constexpr int16_t LZW_TABLE_STARTED = 1;
// start_table: the end code came before any string.
constexpr int16_t LZW_END_CODE_MET = 2;

// Start an empty string table, at a clear code and at the very start of the
// data (a stream that does not begin with a clear code is read as if one came
// first, as its encoder meant): codes at the first width, further clear
// codes read as one, and the first other code a string of its own that adds
// no entry.  Returns LZW_TABLE_STARTED, LZW_END_CODE_MET, STATUS_OK when the
// data ends first, or the sink's negative status.
static int16_t start_table(lzw_state* st, FILE* stream)
{
    code_sizes* sz = &st->sizes;
    if (sz->next_free > sz->written_top) {
        sz->written_top = sz->next_free;
    }
    sz->code_size = static_cast<int16_t>(sz->min_code_size + 1);
    sz->next_free = sz->first_free;
    sz->code_limit = static_cast<int16_t>(1 << sz->code_size);
    st->damaged = false;
    // No string of the new table lies before the current row.
    memmove(st->window, st->window + st->row_start, static_cast<size_t>(st->out - st->row_start));
    st->out -= st->row_start;
    st->row_start = 0;
    int16_t c;
    do {
        c = next_code(&st->reader, sz->code_size, stream);
    } while (c == sz->clear_code);
    if (c == sz->end_code) {
        return LZW_END_CODE_MET;
    }
    if (c < 0) {
        return STATUS_OK; // the data ended: the unfinished row is dropped
    }
    // No string to extend yet: an entry code here is damage, read as pixel 0.
    if (c >= sz->next_free) {
        c = 0;
    }
    st->old_code = c;
    st->first_char = static_cast<uint8_t>(c);
    st->old_length = 1;
    st->old_head = static_cast<uint8_t>(c);
    st->window[st->out++] = static_cast<uint8_t>(c);
    int16_t status = hand_out_rows(st);
    return status < 0 ? status : LZW_TABLE_STARTED;
}

// Write the string of code by the plain walk: its pixels pushed from the
// last through the prefix chain, then written out in order.  repeat_pixel is
// pushed first when it is 0..255 (the string of a code at or above the next
// free code: the old string and that pixel).  Returns the string's length,
// or STATUS_BAD_DATA for a chain longer than the stack (a damaged stream's
// loop); its pixels then are not written.
static int16_t walk_string(lzw_state* st, int16_t code, int repeat_pixel)
{
    const code_sizes* sz = &st->sizes;
    int16_t top = sz->next_free > sz->written_top ? sz->next_free : sz->written_top;
    int16_t depth = 0;
    if (repeat_pixel >= 0) {
        g_stack[depth++] = static_cast<uint8_t>(repeat_pixel);
    }
    while (code >= sz->first_free) {
        if (depth == LZW_STACK_SIZE) {
            return STATUS_BAD_DATA; // runaway string: the chain loops
        }
        if (code >= top) {
            g_stack[depth++] = 0; // never written: pixel 0 after pixel 0
            code = 0;
            break;
        }
        g_stack[depth++] = g_table[code].suffix;
        code = static_cast<int16_t>(g_table[code].prefix);
    }
    if (depth == LZW_STACK_SIZE) {
        return STATUS_BAD_DATA;
    }
    g_stack[depth++] = static_cast<uint8_t>(code);
    uint8_t* out = st->window + st->out;
    for (int16_t at = depth; at > 0;) {
        *out++ = g_stack[--at];
    }
    st->out += depth;
    return depth;
}

// Decode one code of a damaged table, c not the clear or end code, by the
// plain algorithm.  Returns STATUS_OK, or STATUS_BAD_DATA for a runaway string.
static int16_t decode_damaged(lzw_state* st, int16_t c)
{
    code_sizes* sz = &st->sizes;
    uint8_t first = 0;
    int32_t start = st->out;
    int16_t length = c >= sz->next_free ? walk_string(st, st->old_code, st->first_char) : walk_string(st, c, -1);
    if (length < 0) {
        return length;
    }
    first = st->window[start];
    if (sz->next_free < sz->code_limit) {
        st->first_char = first;
        g_table[sz->next_free].suffix = first;
        g_table[sz->next_free].prefix = static_cast<uint16_t>(st->old_code);
        ++sz->next_free;
        st->old_code = c;
    }
    if (sz->next_free >= sz->code_limit && sz->code_size < LZW_MAX_CODE_SIZE) {
        sz->code_limit = static_cast<int16_t>(sz->code_limit << 1);
        ++sz->code_size;
    }
    return STATUS_OK;
}

// Decode one well-formed data code, c at most the next free code, as the fast
// loop does, but also for a long string that has left the window.
static void decode_code(lzw_state* st, int16_t c)
{
    code_sizes* sz = &st->sizes;
    bool repeat = c == sz->next_free;
    const lzw_entry& source = g_table[c];
    uint8_t first = static_cast<uint8_t>(repeat ? st->old_head : source.head);
    uint64_t grown = grow_head(st->old_head, static_cast<uint32_t>(st->old_length), first);
    uint32_t grown_place =
        make_place(static_cast<uint32_t>(st->out - st->old_length), static_cast<uint32_t>(st->old_length + 1));
    uint64_t head = repeat ? grown : source.head;
    uint32_t place = repeat ? grown_place : source.place;
    int32_t length = static_cast<int32_t>(place >> LZW_PLACE_SHIFT);
    if (sz->next_free < sz->code_limit) {
        g_table[sz->next_free] = lzw_entry{grown, grown_place, static_cast<uint16_t>(st->old_code), first, 0};
        ++sz->next_free;
        st->old_code = c;
        st->old_length = length;
        st->old_head = head;
        if (sz->next_free == sz->code_limit && sz->code_size < LZW_MAX_CODE_SIZE) {
            ++sz->code_size;
            sz->code_limit = static_cast<int16_t>(sz->code_limit << 1);
        }
    }
    if (length <= LZW_WORD) {
        memcpy(st->window + st->out, &head, LZW_WORD);
        st->out += length;
        return;
    }
    if ((place & LZW_PLACE_POS) == LZW_NOWHERE) {
        // The string has left the window: it gets the place it is written
        // to now.  Every entry on its chain is older than c: the walk ends.
        g_table[c].place = make_place(static_cast<uint32_t>(st->out), static_cast<uint32_t>(length));
        walk_string(st, c, -1);
        return;
    }
    copy_string(st->window + st->out, st->window + (place & LZW_PLACE_POS), length);
    st->out += length;
}

// Decode codes into rows until the end code or the end of the data.  Returns
// STATUS_OK, STATUS_BAD_DATA for a string longer than the stack, or the
// sink's negative status.
static int16_t decode_codes(lzw_state* st, FILE* stream)
{
    code_sizes* sz = &st->sizes;
    int16_t started = start_table(st, stream);
    if (started != LZW_END_CODE_MET && started != LZW_TABLE_STARTED) {
        return started;
    }
    while (started != LZW_END_CODE_MET) {
        int16_t c = st->damaged                       ? LZW_RUN_NEEDS_BLOCK
                    : sz->next_free == LZW_TABLE_SIZE ? decode_run<true>(st)
                                                      : decode_run<false>(st);
        if (c == LZW_RUN_ROWS_DUE) {
            int16_t status = hand_out_rows(st);
            if (status < 0) {
                return status;
            }
            continue;
        }
        if (c == LZW_RUN_NEEDS_BLOCK) {
            c = next_code(&st->reader, sz->code_size, stream);
        }
        if (c == sz->end_code) {
            break;
        }
        if (c < 0) {
            // The data ended before the end code: the unfinished row is dropped.
            return STATUS_OK;
        }
        if (c == sz->clear_code) {
            started = start_table(st, stream);
            if (started != LZW_END_CODE_MET && started != LZW_TABLE_STARTED) {
                return started;
            }
            continue;
        }
        if (c > sz->next_free && !st->damaged) {
            // A code beyond the table: it reads as the next free one, but
            // becomes the old code and so may link entries to unwritten or
            // stale ones.
            st->damaged = true;
            st->first_char = static_cast<uint8_t>(st->old_head);
        }
        if (st->damaged) {
            int16_t status = decode_damaged(st, c);
            if (status < 0) {
                return status;
            }
        } else {
            decode_code(st, c);
        }
        int16_t status = hand_out_rows(st);
        if (status < 0) {
            return status;
        }
    }

    // The end code: a partly filled row is drawn with the pixels it has.
    if (st->out != st->row_start) {
        return g_row_sink(st->window + st->row_start, static_cast<int16_t>(st->out - st->row_start));
    }
    return STATUS_OK;
}

int16_t decode_lzw(int16_t width, FILE* stream)
{
    int min_code_size = read_picture_byte(stream);
    if (min_code_size < 0) {
        return STATUS_EOF;
    }
    if (min_code_size < LZW_MIN_CODE_SIZE_LOW || min_code_size > LZW_MIN_CODE_SIZE_HIGH) {
        return STATUS_BAD_CODE_SIZE;
    }
    // Checked after the code size, so that data which is not LZW at all is
    // reported as such whatever the descriptor said; before the allocation,
    // because a row count that never reaches zero would write past the row.
    if (width < 1) {
        return STATUS_BAD_DATA;
    }
    uint8_t* window = static_cast<uint8_t*>(malloc(LZW_WINDOW_SIZE));
    if (window == nullptr) {
        return STATUS_NO_MEMORY;
    }
    lzw_state st;
    init_code_size(&st, static_cast<int16_t>(min_code_size));
    reset_table(st.sizes.clear_code);
    st.old_code = 0;
    st.first_char = 0;
    st.old_length = 1;
    st.old_head = 0;
    st.damaged = false;
    st.window = window;
    st.out = 0;
    st.row_start = 0;
    st.width = width;
    int16_t status = decode_codes(&st, stream);
    free(window);
    return status;
}
