// The text half of the adapter model: cells as a ring of rows, so that a
// scroll moves no cells, the text position and colours, and glyph runs.
#include "screen/model/text_model.h"

#include <algorithm>
#include <cstring>

#include "cp437/cp437.h"
#include "printable_ascii.h"

namespace {

// The UTF-8 form of every byte's glyph.
struct glyph_utf8_table {
    uint8_t length[256]; // 1..3
    char bytes[256][4];
};

glyph_utf8_table make_glyph_utf8_table()
{
    glyph_utf8_table table = {};
    for (int b = 0; b < 256; ++b)
        table.length[b] = static_cast<uint8_t>(encode_cp437_utf8(static_cast<uint8_t>(b), table.bytes[b]));
    return table;
}

const glyph_utf8_table GLYPH_UTF8 = make_glyph_utf8_table();

#ifndef __SSE2__
// The bytes that end a run of glyphs: NUL, LF and CR.
struct run_end_table {
    bool ends[256];
};

constexpr run_end_table make_run_end_table()
{
    run_end_table table = {};
    table.ends[0x00] = table.ends[0x0A] = table.ends[0x0D] = true; // NUL, LF, CR
    return table;
}

constexpr run_end_table RUN_END = make_run_end_table();
#else
// One bit per byte of block, set for a byte that ends a run: NUL, LF, CR.
inline unsigned run_end_mask(__m128i block)
{
    __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()),
                                _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x0A)),
                                             _mm_cmpeq_epi8(block, _mm_set1_epi8(0x0D))));
    return static_cast<unsigned>(_mm_movemask_epi8(ends));
}

// Draw the first count (0..16) bytes of block into cells, in the attribute
// that attrs holds sixteen times.  Fewer than 16 are blended into the cells
// that stand there where the ring holds sixteen from cells on (up to
// cells_end), else put one by one.
inline void put_cells(text_cell* cells, __m128i block, __m128i attrs, size_t count, const text_cell* cells_end)
{
    __m128i low = _mm_unpacklo_epi8(block, attrs);
    __m128i high = _mm_unpackhi_epi8(block, attrs);
    __m128i* at = reinterpret_cast<__m128i*>(cells);
    if (count == 16) {
        _mm_storeu_si128(at, low);
        _mm_storeu_si128(at + 1, high);
        return;
    }
    if (cells_end - cells >= 16) {
        // Byte i of the low half is of cell i / 2, of the high half of cell 8 + i / 2.
        const __m128i low_cells = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const __m128i high_cells = _mm_add_epi8(low_cells, _mm_set1_epi8(8));
        __m128i drawn = _mm_set1_epi8(static_cast<char>(count));
        __m128i take_low = _mm_cmplt_epi8(low_cells, drawn);
        __m128i take_high = _mm_cmplt_epi8(high_cells, drawn);
        __m128i old_low = _mm_loadu_si128(at);
        __m128i old_high = _mm_loadu_si128(at + 1);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(take_low, low), _mm_andnot_si128(take_low, old_low)));
        _mm_storeu_si128(at + 1, _mm_or_si128(_mm_and_si128(take_high, high), _mm_andnot_si128(take_high, old_high)));
        return;
    }
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), block);
    uint8_t attr = static_cast<uint8_t>(_mm_cvtsi128_si32(attrs));
    for (size_t i = 0; i < count; ++i)
        cells[i] = text_cell{bytes[i], attr};
}

// Draw the first count (1..16) of the sixteen bytes at text, up to a byte
// that ends the run: their cells from cells on (the ring ends at
// cells_end), and their UTF-8 at out unless it is nullptr.  Returns the
// bytes drawn, fewer than count where a byte ends the run, and out moved
// past the UTF-8 written.
struct glyph_block {
    size_t drawn;
    char* out;
};

__attribute__((always_inline)) inline glyph_block draw_glyph_block(const uint8_t* text,
                                                                   size_t count,
                                                                   text_cell* cells,
                                                                   const text_cell* cells_end,
                                                                   __m128i attrs,
                                                                   char* out)
{
    __m128i block = load_ascii_block(text);
    unsigned taken = count == 16 ? 0xFFFFu : (1u << count) - 1;
    unsigned others = ~printable_ascii_mask(block) & taken; // glyphs that are not their own UTF-8
    if (others != 0) {
        unsigned ends = run_end_mask(block) & taken;
        if (ends != 0) {
            count = static_cast<size_t>(__builtin_ctz(ends));
            others &= (1u << count) - 1;
        }
    }
    put_cells(cells, block, attrs, count, cells_end);
    if (out == nullptr)
        return glyph_block{count, nullptr};
    // Printable ASCII is its own UTF-8: the bytes from the last other glyph
    // on are stored whole, and the next other glyph's UTF-8 goes in after as
    // many of them as come before it.
    size_t at = 0;
    while (others != 0) {
        size_t other = static_cast<size_t>(__builtin_ctz(others));
        others &= others - 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load_ascii_block(text + at));
        out += other - at;
        uint8_t b = text[other];
        std::memcpy(out, GLYPH_UTF8.bytes[b], 4);
        out += GLYPH_UTF8.length[b];
        at = other + 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load_ascii_block(text + at));
    return glyph_block{count, out + (count - at)};
}
#endif

text_cell blank_cell(const adapter_model& m)
{
    return text_cell{0x20, get_text_attribute(m)};
}

// Where the cells of text row 1..rows start in the ring.
size_t row_start(const adapter_model& m, int16_t row)
{
    int ring_row = m.top_row + row - 1;
    if (ring_row >= m.rows)
        ring_row -= m.rows;
    return static_cast<size_t>(ring_row) * m.columns;
}

text_cell* row_cells(adapter_model* m, int16_t row)
{
    return m->cells.data() + row_start(*m, row);
}

// Fill count cells with one cell: sixteen at a time, the last sixteen or
// eight over those before where count is no multiple of sixteen.
void fill_row(text_cell* cells, size_t count, text_cell cell)
{
#ifdef __SSE2__
    if (count >= 8) {
        const __m128i eight = _mm_set1_epi16(static_cast<short>(cell.glyph | cell.attr << 8));
        __m128i* at = reinterpret_cast<__m128i*>(cells);
        for (size_t done = 0; done + 16 <= count; done += 16, at += 2) {
            _mm_storeu_si128(at, eight);
            _mm_storeu_si128(at + 1, eight);
        }
        __m128i* last = reinterpret_cast<__m128i*>(cells + count - 8);
        _mm_storeu_si128(last, eight);
        if (count >= 16)
            _mm_storeu_si128(last - 1, eight);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        cells[i] = cell;
}

// Scroll the text up one row; the new bottom row is blank in the background
// colour.
void scroll_text_up(adapter_model* m)
{
    // The old top row becomes the new bottom row, blank.
    text_cell* reused = row_cells(m, 1);
    m->top_row = static_cast<int16_t>(m->top_row + 1 < m->rows ? m->top_row + 1 : 0);
    fill_row(reused, static_cast<size_t>(m->columns), blank_cell(*m));
}

} // namespace

void reset_text_mode(adapter_model* m, int16_t rows, int16_t columns)
{
    m->mode = DEFAULT_MODE;
    m->text_color = 7;
    m->bk_color = 0;
    m->rows = 0;
    m->columns = 0;
    m->cells.clear();
    m->top_row = 0;
    resize_text_mode(m, rows, columns);
    blank_text_cells(m);
    m->row = 1;
    m->column = 1;
}

void resize_text_mode(adapter_model* m, int16_t rows, int16_t columns)
{
    if (rows < 1)
        rows = TEXT_FALLBACK_ROWS;
    if (columns < 1)
        columns = TEXT_FALLBACK_COLUMNS;
    rows = std::min(rows, TEXT_MAX_ROWS);
    columns = std::min(columns, TEXT_MAX_COLUMNS);
    std::vector<text_cell> cells(static_cast<size_t>(rows) * columns, blank_cell(*m));
    int16_t keep_rows = rows < m->rows ? rows : m->rows;
    int16_t keep_columns = columns < m->columns ? columns : m->columns;
    for (int16_t r = 0; r < keep_rows; ++r) {
        const text_cell* old = row_cells(m, static_cast<int16_t>(r + 1));
        std::copy(old, old + keep_columns, cells.begin() + static_cast<std::ptrdiff_t>(r) * columns);
    }
    m->cells.swap(cells);
    m->top_row = 0;
    m->rows = rows;
    m->columns = columns;
    if (m->row > rows)
        m->row = rows;
    if (m->column > columns)
        m->column = columns;
}

void blank_text_cells(adapter_model* m)
{
    std::fill(m->cells.begin(), m->cells.end(), blank_cell(*m));
}

void move_text_position(adapter_model* m, int16_t row, int16_t column)
{
    m->row = row < 1 ? 1 : (row > m->rows ? m->rows : row);
    m->column = column < 1 ? 1 : (column > m->columns ? m->columns : column);
}

void return_text_carriage(adapter_model* m)
{
    m->column = 1;
}

int16_t change_text_color(adapter_model* m, int16_t color)
{
    int16_t previous = m->text_color;
    m->text_color = static_cast<uint8_t>(color >= 0 && color <= 31 ? color : 15);
    return previous;
}

int32_t change_bk_color(adapter_model* m, int32_t color)
{
    int32_t previous = m->bk_color;
    m->bk_color = static_cast<uint8_t>(color & 7);
    return previous;
}

const text_cell* get_text_row(const adapter_model& m, int16_t row)
{
    return m.cells.data() + row_start(m, row);
}

void get_text_config(const adapter_model& m, video_config* config)
{
    *config = video_config{
        m.columns, m.rows, m.columns, m.rows, 16, 4, 1, DEFAULT_MODE, VIDEO_ADAPTER_VGA, VIDEO_MONITOR_COLOR, 256};
}

bool advance_text_line(adapter_model* m)
{
    m->column = 1;
    if (m->row < m->rows) {
        ++m->row;
        return false;
    }
    scroll_text_up(m);
    return true;
}

glyph_run draw_glyph_run(adapter_model* m, const uint8_t* text, size_t count_max, char* utf8)
{
    size_t room = static_cast<size_t>(m->columns - m->column + 1);
    if (count_max < room)
        room = count_max + 1; // the row's end is not reached
    size_t limit = room < count_max ? room : count_max;
    uint8_t attr = get_text_attribute(*m);
    text_cell* cell = row_cells(m, m->row) + (m->column - 1);
    size_t count = 0;
    char* out = utf8;
#ifdef __SSE2__
    // Sixteen bytes at a time, the last block of the run as far as it goes
    // (the bytes after it are the caller's slack).
    const text_cell* cells_end = m->cells.data() + m->cells.size();
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    bool ended = false;
    while (!ended && count + 16 <= limit) {
        glyph_block block = draw_glyph_block(text + count, 16, cell + count, cells_end, attrs, out);
        count += block.drawn;
        out = block.out;
        ended = block.drawn < 16;
    }
    if (!ended && count < limit) {
        glyph_block block = draw_glyph_block(text + count, limit - count, cell + count, cells_end, attrs, out);
        count += block.drawn;
        out = block.out;
    }
#else
    for (; count < limit; ++count) {
        uint8_t b = text[count];
        if (RUN_END.ends[b])
            break;
        cell[count] = text_cell{b, attr};
        if (utf8 != nullptr) {
            std::memcpy(out, GLYPH_UTF8.bytes[b], 4);
            out += GLYPH_UTF8.length[b];
        }
    }
#endif
    glyph_run run = {count, utf8 != nullptr ? static_cast<size_t>(out - utf8) : 0, false, false};
    if (count < room) {
        m->column = static_cast<int16_t>(m->column + count);
        return run;
    }
    run.row_ended = true;
    run.scrolled = advance_text_line(m);
    return run;
}
