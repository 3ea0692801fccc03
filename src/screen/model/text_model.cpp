// The text half of the adapter model: cells as a ring of rows, so that a
// scroll moves no cells, the text position and colours, and the cells of
// text as it is written.
#include "screen/model/text_model.h"

#include <algorithm>
#include <cstring>

namespace {

text_cell blank_cell(const adapter_model& m)
{
    return text_cell{0x20, get_text_attribute(m)};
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

} // namespace

void scroll_text_up(adapter_model* m)
{
    // The old top row becomes the new bottom row, blank.
    text_cell* reused = m->cells.data() + find_row_start(*m, 1);
    m->top_row = static_cast<int16_t>(m->top_row + 1 < m->rows ? m->top_row + 1 : 0);
    fill_row(reused, static_cast<size_t>(m->columns), blank_cell(*m));
}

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
        const text_cell* old = m->cells.data() + find_row_start(*m, static_cast<int16_t>(r + 1));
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
    return m.cells.data() + find_row_start(m, row);
}

void get_text_config(const adapter_model& m, video_config* config)
{
    *config = video_config{
        m.columns, m.rows, m.columns, m.rows, 16, 4, 1, DEFAULT_MODE, VIDEO_ADAPTER_VGA, VIDEO_MONITOR_COLOR, 256};
}
