// The text half of the adapter model: cells as a ring of rows, so that a
// scroll moves no cells, the text position and colours, and glyph runs.
#include "screen/model/text_model.h"

#include <algorithm>
#include <cstring>

#include "cp437/cp437.h"
#include "printable_ascii.h"

namespace {

constexpr uint8_t ATTR_BLINK = 0x80;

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

// Fill count cells with one cell, doubling what is filled at each copy.
void fill_row(text_cell* cells, size_t count, text_cell cell)
{
    if (count == 0)
        return;
    cells[0] = cell;
    for (size_t done = 1; done < count; done *= 2)
        std::memcpy(cells + done, cells, (done < count - done ? done : count - done) * sizeof(text_cell));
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

uint8_t get_text_attribute(const adapter_model& m)
{
    uint8_t fg = m.text_color & 0x0F;
    uint8_t blink = m.text_color >= 16 ? ATTR_BLINK : 0;
    return static_cast<uint8_t>(blink | (m.bk_color << 4) | fg);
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
    glyph_run run = {0, 0, false, false};
    if (utf8 != nullptr) {
        char* out = utf8;
#ifdef __SSE2__
        const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
#endif
        bool run_ended = false;
        while (!run_ended && count < limit) {
            size_t block_end = limit;
#ifdef __SSE2__
            // Sixteen printable ASCII bytes at a time: each is its own UTF-8
            // glyph, and its cell is the byte beside the attribute.
            while (count + 16 <= limit) {
                __m128i bytes = load_ascii_block(text + count);
                if (!is_printable_ascii_block(bytes))
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + count), _mm_unpacklo_epi8(bytes, attrs));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + count + 8), _mm_unpackhi_epi8(bytes, attrs));
                out += 16;
                count += 16;
            }
            // A block with another glyph in it goes byte by byte, then the
            // next block is tried whole again.
            if (count + 16 <= limit)
                block_end = count + 16;
#endif
            for (; count < block_end; ++count) {
                uint8_t b = text[count];
                if (is_printable_ascii(b)) {
                    cell[count] = text_cell{b, attr};
                    *out++ = static_cast<char>(b); // printable ASCII is its own glyph
                    continue;
                }
                if (RUN_END.ends[b]) {
                    run_ended = true;
                    break;
                }
                cell[count] = text_cell{b, attr};
                std::memcpy(out, GLYPH_UTF8.bytes[b], 4);
                out += GLYPH_UTF8.length[b];
            }
        }
        run.utf8_length = static_cast<size_t>(out - utf8);
    } else {
        for (; count < limit; ++count) {
            uint8_t b = text[count];
            if (RUN_END.ends[b])
                break;
            cell[count] = text_cell{b, attr};
        }
    }
    run.drawn = count;
    if (count < room) {
        m->column = static_cast<int16_t>(m->column + count);
        return run;
    }
    run.row_ended = true;
    run.scrolled = advance_text_line(m);
    return run;
}
