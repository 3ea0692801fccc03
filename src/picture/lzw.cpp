// The GIF LZW image data: a code reader over the data sub-blocks and the
// string-table decoder that cuts the pixel values into rows.
//
// Codes are variable-length, packed least significant bit first into
// sub-blocks of 1..255 bytes, each led by its byte count.  The decoder is
// table-driven; besides the classic prefix and suffix, it keeps for every
// code the string's length, its first pixel and its last one to eight
// pixels as one word, so that a string is written straight into the row
// eight pixels per step instead of being pushed and popped one at a time.
//
// Most codes go through decode_run, a tight loop without calls that handles
// a code whose string fits well inside the row and whose bits are in the
// current sub-block.  Everything else (clear and end codes, row ends, the
// next sub-block, damage) is one step of the plain algorithm in
// decode_codes.  The fast form only holds while every entry points at an
// older one; a code beyond the table breaks that, and from there to the
// next clear code every code takes the plain, guarded walk.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picture.h"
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
constexpr int LZW_WORD = 8;                   // bytes moved by one word-wide load or store
constexpr int16_t LZW_END_OF_DATA = -1;       // next_code: no more codes
constexpr int16_t LZW_RUN_NEEDS_BLOCK = -2;   // decode_run: the next code needs the next sub-block
// Length recorded for the clear and end codes: longer than any row, so the
// fast loop leaves them to the plain step without a test of its own.
constexpr uint16_t LZW_NOT_A_STRING = 0xFFFF;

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

// One code's string.  Both forms share one 16-byte record, so that a code
// costs one cache line: the classic prefix and suffix, and the fast form's
// length, first pixel, tail and skip.
struct lzw_entry {
    uint64_t tail;   // last ((length - 1) % 8) + 1 pixels, first in the low byte
    uint16_t length; // 1..4091 pixels in the string; LZW_NOT_A_STRING for clear and end
    uint16_t skip;   // 0..4095: code of the string without its tail
    uint16_t prefix; // 0..4095: code of the string without its last pixel
    uint8_t suffix;  // the string's last pixel
    uint8_t first;   // the string's first pixel
};

// The string table, indexed by code.  Codes below the first free code are
// single pixel values; their fast-form records are set at the start of each
// decode.
static lzw_entry g_table[LZW_TABLE_SIZE];

// One string's pixels: reversed while a damaged chain is walked, in order
// while a string is spread over rows.  The extra word takes the overrun of
// the word-wide stores.
static uint8_t g_stack[LZW_STACK_SIZE + LZW_WORD];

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
};

// Everything one decode carries from code to code.
struct lzw_state {
    code_reader reader;
    code_sizes sizes;
    int16_t old_code;   // 0..4095: code of the previous string
    uint8_t first_char; // first pixel of the previous string
    // Set when a code above the next free code has made old_code point at an
    // entry that is not older than the next one; until the next clear code
    // the fast form may be wrong, and strings take the plain walk.
    bool damaged;
    uint8_t* row;     // the row buffer, width + 1 bytes
    uint8_t* out;     // next pixel of the row
    uint8_t* row_end; // row + width
    int16_t width;    // 1..32767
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
    st->reader.read_pos = g_sub_block;
    st->reader.block_end = g_sub_block;
    st->reader.bits = 0;
    st->reader.bit_count = 0;
}

// Give the table the state a fresh run starts with: unwritten entries read as
// pixel 0 after pixel 0, and each pixel value is a string of its own.  The
// unwritten entries are reached only through damaged streams, but this keeps
// every decode independent of the ones before it.
static void reset_table(int16_t clear_code)
{
    memset(g_table, 0, sizeof g_table);
    for (int16_t code = 0; code < clear_code; ++code) {
        g_table[code].length = 1;
        g_table[code].first = static_cast<uint8_t>(code);
        g_table[code].tail = static_cast<uint8_t>(code);
    }
    g_table[clear_code].length = LZW_NOT_A_STRING;
    g_table[clear_code + 1].length = LZW_NOT_A_STRING;
}

// Read the next sub-block into g_sub_block.  Returns its count (1..255), or
// LZW_END_OF_DATA at a count of 0, the end of the stream or a read error (a
// block cut short is dropped whole).
static int16_t refill_sub_block(FILE* stream)
{
    int count = getc(stream);
    if (count <= 0) {
        return LZW_END_OF_DATA;
    }
    if (fread(g_sub_block, 1, static_cast<size_t>(count), stream) != static_cast<size_t>(count)) {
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

// Add the string of prefix followed by pixel as the entry of slot, in both
// forms.  prefix must be a pixel value or an entry older than slot.
static inline void add_entry(lzw_entry* table, int slot, int prefix, uint8_t pixel)
{
    const lzw_entry& from = table[prefix];
    lzw_entry& entry = table[slot];
    int in_tail = from.length & (LZW_WORD - 1);
    if (in_tail != 0) {
        entry.tail = from.tail | static_cast<uint64_t>(pixel) << (8 * in_tail);
        entry.skip = from.skip;
    } else {
        // The prefix ends on a whole word: the new pixel starts a new tail.
        entry.tail = pixel;
        entry.skip = static_cast<uint16_t>(prefix);
    }
    entry.length = static_cast<uint16_t>(from.length + 1);
    entry.prefix = static_cast<uint16_t>(prefix);
    entry.suffix = pixel;
    entry.first = from.first;
}

// Write the string of code (length pixels, from the fast form) to
// dst[0..length), and up to 7 bytes of scratch after it; the strings are
// linked backwards, so the last word goes first.
static inline void write_string(const lzw_entry* table, uint8_t* dst, int code, int length)
{
    uint8_t* end = dst + length - (((length - 1) & (LZW_WORD - 1)) + 1);
    memcpy(end, &table[code].tail, LZW_WORD);
    while (LZW_UNLIKELY(end > dst)) {
        code = table[code].skip;
        end -= LZW_WORD;
        memcpy(end, &table[code].tail, LZW_WORD);
    }
}

// Decode codes while they are data codes at most the next free code, their
// bits are in the current sub-block and their strings end at least 7 bytes
// before the row's end (room for the word stores; no row is completed
// here).  Returns the first code read that is not such a code, for
// decode_codes to handle, or LZW_RUN_NEEDS_BLOCK when the next code's bits
// are not all in the sub-block (nothing of it taken).  Not for a damaged
// table.
static int16_t decode_run(lzw_state* st)
{
    // Locals, so that the loop runs in registers.
    const uint8_t* read_pos = st->reader.read_pos;
    const uint8_t* const block_end = st->reader.block_end;
    uint64_t bits = st->reader.bits;
    int bit_count = st->reader.bit_count;
    int code_size = st->sizes.code_size;
    uint32_t code_mask = LZW_CODE_MASKS[code_size];
    int code_limit = st->sizes.code_limit;
    int next_free = st->sizes.next_free;
    int old_code = st->old_code;
    uint8_t* out = st->out;
    uint8_t* const row_end = st->row_end;
    lzw_entry* const table = g_table;
    int pending;

    for (;;) {
        if (LZW_LIKELY(block_end - read_pos >= LZW_WORD)) {
            // Top the bits up to 56..63 at every code rather than branch on
            // how many are left.  The bits of a partly fitting byte that
            // land above bit_count are its own and are loaded again later.
            uint64_t word;
            memcpy(&word, read_pos, sizeof word);
            bits |= word << bit_count;
            read_pos += (63 - bit_count) >> 3;
            bit_count |= 56;
        } else if (bit_count < code_size) {
            while (bit_count < code_size && read_pos < block_end) {
                bits |= static_cast<uint64_t>(*read_pos++) << bit_count;
                bit_count += 8;
            }
            if (bit_count < code_size) {
                pending = LZW_RUN_NEEDS_BLOCK;
                break;
            }
        }
        int c = static_cast<int>(bits & code_mask);
        bits >>= code_size;
        bit_count -= code_size;
        if (LZW_UNLIKELY(c > next_free)) {
            pending = c; // damage
            break;
        }
        // For c equal to the next free code, the string is the entry about
        // to be added: the previous string and its own first pixel.
        bool repeat = c == next_free;
        const lzw_entry& source = table[repeat ? old_code : c];
        int length = source.length + repeat;
        if (LZW_UNLIKELY(length + (LZW_WORD - 1) > row_end - out)) {
            pending = c; // the row's end, or a clear or end code
            break;
        }
        if (LZW_LIKELY(next_free < LZW_TABLE_SIZE)) {
            add_entry(table, next_free, old_code, source.first);
            ++next_free;
            old_code = c;
            if (LZW_UNLIKELY(next_free == code_limit) && code_size < LZW_MAX_CODE_SIZE) {
                ++code_size;
                code_limit <<= 1;
                code_mask = LZW_CODE_MASKS[code_size];
            }
        }
        write_string(table, out, c, length);
        out += length;
    }

    st->reader.read_pos = read_pos;
    st->reader.bits = bits;
    st->reader.bit_count = static_cast<int16_t>(bit_count);
    st->sizes.code_size = static_cast<int16_t>(code_size);
    st->sizes.code_limit = static_cast<int16_t>(code_limit);
    st->sizes.next_free = static_cast<int16_t>(next_free);
    st->old_code = static_cast<int16_t>(old_code);
    st->out = out;
    return static_cast<int16_t>(pending);
}

// Hand the row to the sink once it is complete.  Returns the sink's status,
// or STATUS_OK while the row is still filling.
static inline int16_t finish_row_if_full(lzw_state* st)
{
    if (st->out != st->row_end) {
        return STATUS_OK;
    }
    st->out = st->row;
    return g_row_sink(st->row, st->width);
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
    sz->code_size = static_cast<int16_t>(sz->min_code_size + 1);
    sz->next_free = sz->first_free;
    sz->code_limit = static_cast<int16_t>(1 << sz->code_size);
    st->damaged = false;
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
    *st->out++ = static_cast<uint8_t>(c);
    int16_t status = finish_row_if_full(st);
    return status < 0 ? status : LZW_TABLE_STARTED;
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
        int16_t c = st->damaged ? LZW_RUN_NEEDS_BLOCK : decode_run(st);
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
            st->first_char = g_table[st->old_code].first;
        }

        if (st->damaged) {
            // The plain walk, guarded: a chain through stale entries can loop.
            int16_t code = c;
            int16_t depth = 0;
            if (code >= sz->next_free) {
                code = st->old_code;
                g_stack[depth++] = st->first_char;
            }
            while (code >= sz->first_free) {
                if (depth == LZW_STACK_SIZE) {
                    return STATUS_BAD_DATA; // runaway string: the chain loops
                }
                g_stack[depth++] = g_table[code].suffix;
                code = static_cast<int16_t>(g_table[code].prefix);
            }
            if (depth == LZW_STACK_SIZE) {
                return STATUS_BAD_DATA;
            }
            g_stack[depth++] = static_cast<uint8_t>(code);
            if (sz->next_free < sz->code_limit) {
                st->first_char = static_cast<uint8_t>(code);
                g_table[sz->next_free].suffix = static_cast<uint8_t>(code);
                g_table[sz->next_free].prefix = static_cast<uint16_t>(st->old_code);
                ++sz->next_free;
                st->old_code = c;
            }
            if (sz->next_free >= sz->code_limit && sz->code_size < LZW_MAX_CODE_SIZE) {
                sz->code_limit = static_cast<int16_t>(sz->code_limit << 1);
                ++sz->code_size;
            }
            while (depth > 0) {
                *st->out++ = g_stack[--depth];
                int16_t status = finish_row_if_full(st);
                if (status < 0) {
                    return status;
                }
            }
            continue;
        }

        // A well-formed code: c is at most the next free code, and every
        // entry reached from it is older than the next free one.
        if (sz->next_free < sz->code_limit) {
            uint8_t pixel = g_table[c == sz->next_free ? st->old_code : c].first;
            add_entry(g_table, sz->next_free, st->old_code, pixel);
            ++sz->next_free;
            st->old_code = c;
            if (sz->next_free >= sz->code_limit && sz->code_size < LZW_MAX_CODE_SIZE) {
                sz->code_limit = static_cast<int16_t>(sz->code_limit << 1);
                ++sz->code_size;
            }
        }
        // A full table adds nothing and keeps the old code until a clear code.

        int16_t length = static_cast<int16_t>(g_table[c].length);
        if (length + (LZW_WORD - 1) <= st->row_end - st->out) {
            write_string(g_table, st->out, c, length);
            st->out += length;
        } else {
            // Near or past the row's end: build the string whole, then hand
            // out each row as it fills.
            write_string(g_table, g_stack, c, length);
            const uint8_t* from = g_stack;
            while (length > 0) {
                int16_t missing = static_cast<int16_t>(st->row_end - st->out);
                int16_t piece = length < missing ? length : missing;
                memcpy(st->out, from, static_cast<size_t>(piece));
                st->out += piece;
                from += piece;
                length = static_cast<int16_t>(length - piece);
                int16_t status = finish_row_if_full(st);
                if (status < 0) {
                    return status;
                }
            }
        }
    }

    // The end code: a partly filled row is drawn with the pixels it has.
    if (st->out != st->row) {
        return g_row_sink(st->row, static_cast<int16_t>(st->out - st->row));
    }
    return STATUS_OK;
}

int16_t decode_lzw(int16_t width, FILE* stream)
{
    int min_code_size = getc(stream);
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
    uint8_t* row = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) + 1));
    if (row == nullptr) {
        return STATUS_NO_MEMORY;
    }
    lzw_state st;
    init_code_size(&st, static_cast<int16_t>(min_code_size));
    reset_table(st.sizes.clear_code);
    st.old_code = 0;
    st.first_char = 0;
    st.damaged = false;
    st.row = row;
    st.out = row;
    st.row_end = row + width;
    st.width = width;
    int16_t status = decode_codes(&st, stream);
    free(row);
    return status;
}
