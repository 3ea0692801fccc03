// The pure parts of a graphics frame: palette and pixels for chafa, chafa's
// rows and image headers placed for the terminal, the undo sequences.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "screen/present/graphics_frames.h"

#include "screen/model/graphics_model.h"
#include "screen/present/terminal_colors.h"
#include "screen/terminal/escapes.h"

const char SEQ_KITTY_DELETE[] = APC "Ga=d,d=I,i=23119,q=2" ST; // 23119 is KITTY_IMAGE_ID
static_assert(KITTY_IMAGE_ID == 23119, "the delete sequence names the image id");

namespace {

const char UNDO_SCREEN[] = CSI "0m" CSI "?1049l" CSI "?25h";
const char REDO_SCREEN[] = CSI "?1049h" CSI "?25l";
// A frame may be cut short by a signal: ST ends an image string in progress,
// so that what follows is read as sequences, and synchronized output is
// ended.
const char UNDO_SYMBOLS_FRAME[] = CSI "?2026l";
const char UNDO_IMAGE_FRAME[] = ST CSI "?2026l";

} // namespace

namespace {

// True when text begins with prefix.
bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

void expand_palette(const palette_entry* palette, uint32_t* rgba)
{
    for (int i = 0; i < 256; i++) {
        uint8_t bytes[4];
        expand_palette_entry(palette[i], bytes);
        bytes[3] = 255;
        std::memcpy(&rgba[i], bytes, sizeof bytes);
    }
}

// Each output pixel takes the source pixel under its centre, so that a PC
// pixel stays one sharp colour instead of being blended with its neighbours.
void expand_pixels(const uint8_t* pixels, int width, int height, const uint32_t* rgba, uint32_t* out, int out_width,
                   int out_height)
{
    std::vector<int> source_x(static_cast<size_t>(out_width));
    for (int x = 0; x < out_width; x++) {
        source_x[static_cast<size_t>(x)] = static_cast<int>((2L * x + 1) * width / (2L * out_width));
    }
    int last_y = -1;
    for (int y = 0; y < out_height; y++) {
        int sy = static_cast<int>((2L * y + 1) * height / (2L * out_height));
        uint32_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(out_width);
        if (sy == last_y) {
            std::memcpy(row, row - out_width, static_cast<size_t>(out_width) * sizeof *row);
            continue;
        }
        const uint8_t* source = pixels + static_cast<size_t>(sy) * static_cast<size_t>(width);
        for (int x = 0; x < out_width; x++) {
            row[x] = rgba[source[source_x[static_cast<size_t>(x)]]];
        }
        last_y = sy;
    }
}

// chafa ends every row with an attribute reset, so each row can be written
// on its own; a bare LF would scroll at the bottom, hence the cursor moves.
namespace {

// The sums of red, green and blue over some pixels of a cell: 0..64 x 255.
struct rgb_sum {
    int red, green, blue;
};

// The squared length of sum as a vector: 0..3 x 16320^2.
inline long square_sum(const rgb_sum& sum)
{
    return static_cast<long>(sum.red) * sum.red + static_cast<long>(sum.green) * sum.green +
           static_cast<long>(sum.blue) * sum.blue;
}

inline rgb_sum add_sums(rgb_sum a, const rgb_sum& b)
{
    a.red += b.red;
    a.green += b.green;
    a.blue += b.blue;
    return a;
}

inline rgb_sum subtract_sums(rgb_sum a, const rgb_sum& b)
{
    a.red -= b.red;
    a.green -= b.green;
    a.blue -= b.blue;
    return a;
}

// How well two parts of a cell, of count and CELL - count pixels, each in
// the mean colour of its pixels, draw them: the sum of squared differences
// is the pixels' sum of squares less this, the same for every symbol.
inline double score_split(const rgb_sum& part, int count, const rgb_sum& whole, int total)
{
    rgb_sum rest = subtract_sums(whole, part);
    return static_cast<double>(square_sum(part)) / count + static_cast<double>(square_sum(rest)) / (total - count);
}

// The mean of count pixels, rounded, as red, green and blue.
void find_mean(const rgb_sum& sum, int count, uint8_t rgb[3])
{
    rgb[0] = static_cast<uint8_t>((sum.red + count / 2) / count);
    rgb[1] = static_cast<uint8_t>((sum.green + count / 2) / count);
    rgb[2] = static_cast<uint8_t>((sum.blue + count / 2) / count);
}

// The most bytes one cell takes: the two colours' SGR and a symbol.
constexpr size_t SYMBOL_CELL_MAX = 2 + 2 * TERMINAL_COLOR_PARAM_MAX + 2 + 3;
constexpr uint32_t SYMBOL_COLOR_UNKNOWN = 0xFFFFFFFFu;

// A cell of symbols as chosen: its code point, the space for one colour,
// and the colours of its two parts (choose_terminal_color).
struct symbol_cell {
    unsigned symbol;
    uint32_t fill;
    uint32_t back;
};

// Choose the cell of SYMBOL_CELL_PIXELS x SYMBOL_CELL_PIXELS pixels from
// pixel, in rows of width pixels, as encode_symbol_rows says.
symbol_cell choose_symbol_cell(const uint32_t* pixel, size_t width, int color_depth)
{
    constexpr int CELL = SYMBOL_CELL_PIXELS;
    constexpr int CELL_AREA = CELL * CELL;
    uint8_t rgb[3];
    uint32_t differ = 0;
    for (int y = 0; y < CELL; ++y)
        for (int x = 0; x < CELL; ++x)
            differ |= pixel[static_cast<size_t>(y) * width + static_cast<size_t>(x)] ^ pixel[0];
    if (differ == 0) {
        std::memcpy(rgb, pixel, 3); // red, green, blue, then alpha in memory
        uint32_t color = choose_terminal_color(rgb, color_depth);
        return {' ', color, color};
    }
    // The sums of each pixel row and each pixel column of the cell.
    rgb_sum across[CELL] = {}, down[CELL] = {};
    for (int y = 0; y < CELL; ++y) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixel + static_cast<size_t>(y) * width);
        for (int x = 0; x < CELL; ++x, bytes += 4) {
            rgb_sum value = {bytes[0], bytes[1], bytes[2]};
            across[y] = add_sums(across[y], value);
            down[x] = add_sums(down[x], value);
        }
    }
    rgb_sum whole = {};
    for (int y = 0; y < CELL; ++y)
        whole = add_sums(whole, across[y]);
    // The space, in the mean of all; then each block, its part growing an
    // eighth at a time from the bottom, then from the left.
    double best = static_cast<double>(square_sum(whole)) / CELL_AREA;
    unsigned symbol = ' ';
    rgb_sum chosen = whole;
    int chosen_count = CELL_AREA;
    rgb_sum lower = {}, left = {};
    for (int k = 1; k <= SYMBOL_BLOCK_SPLITS; ++k) {
        lower = add_sums(lower, across[CELL - k]);
        double score = score_split(lower, CELL * k, whole, CELL_AREA);
        if (score > best) {
            best = score;
            symbol = 0x2580u + static_cast<unsigned>(k);
            chosen = lower;
            chosen_count = CELL * k;
        }
    }
    for (int k = 1; k <= SYMBOL_BLOCK_SPLITS; ++k) {
        left = add_sums(left, down[k - 1]);
        double score = score_split(left, CELL * k, whole, CELL_AREA);
        if (score > best) {
            best = score;
            symbol = 0x2590u - static_cast<unsigned>(k);
            chosen = left;
            chosen_count = CELL * k;
        }
    }
    find_mean(chosen, chosen_count, rgb);
    uint32_t fill = choose_terminal_color(rgb, color_depth);
    if (symbol == ' ')
        return {' ', fill, fill};
    find_mean(subtract_sums(whole, chosen), CELL_AREA - chosen_count, rgb);
    uint32_t back = choose_terminal_color(rgb, color_depth);
    // A block whose two parts come to one colour at the depth is the space.
    return fill == back ? symbol_cell{' ', back, back} : symbol_cell{symbol, fill, back};
}

} // namespace

std::string encode_symbol_rows(const uint32_t* rgba, int columns, int rows, int color_depth)
{
    const size_t width = static_cast<size_t>(columns) * SYMBOL_CELL_PIXELS;
    std::string out;
    out.reserve(static_cast<size_t>(rows) * (static_cast<size_t>(columns) * 8 + 8));
    std::vector<char> line(static_cast<size_t>(columns) * SYMBOL_CELL_MAX + 4);
    for (int row = 0; row < rows; ++row) {
        char* p = line.data();
        uint32_t foreground = SYMBOL_COLOR_UNKNOWN, background = SYMBOL_COLOR_UNKNOWN;
        for (int column = 0; column < columns; ++column) {
            const uint32_t* pixel = rgba + static_cast<size_t>(row) * SYMBOL_CELL_PIXELS * width +
                                    static_cast<size_t>(column) * SYMBOL_CELL_PIXELS;
            symbol_cell cell = choose_symbol_cell(pixel, width, color_depth);
            // A space shows only its background.
            bool set_fill = cell.symbol != ' ' && cell.fill != foreground;
            bool set_back = cell.back != background;
            if (set_fill || set_back) {
                std::memcpy(p, CSI, 2);
                p += 2;
                if (set_fill)
                    p = put_terminal_color(p, cell.fill, true, color_depth);
                if (set_fill && set_back)
                    *p++ = ';';
                if (set_back)
                    p = put_terminal_color(p, cell.back, false, color_depth);
                *p++ = 'm';
                if (set_fill)
                    foreground = cell.fill;
                background = cell.back;
            }
            if (cell.symbol == ' ') {
                *p++ = ' ';
            } else {
                *p++ = static_cast<char>(0xE0 | (cell.symbol >> 12));
                *p++ = static_cast<char>(0x80 | ((cell.symbol >> 6) & 0x3F));
                *p++ = static_cast<char>(0x80 | (cell.symbol & 0x3F));
            }
        }
        std::memcpy(p, CSI "0m", 4);
        p += 4;
        if (row > 0)
            out += '\n';
        out.append(line.data(), static_cast<size_t>(p - line.data()));
    }
    return out;
}

void append_symbol_rows(std::string* frame, const char* printed, size_t length, const cell_area& area,
                        std::vector<std::string>* shown)
{
    size_t start = 0;
    size_t row = 0;
    while (start <= length) {
        const char* newline = static_cast<const char*>(std::memchr(printed + start, '\n', length - start));
        size_t stop = newline != nullptr ? static_cast<size_t>(newline - printed) : length;
        if (stop == length && start == length && row > 0) {
            break; // a final LF ends the last row, it starts none
        }
        if (row >= shown->size() || (*shown)[row].compare(0, std::string::npos, printed + start, stop - start) != 0) {
            if (row >= shown->size()) {
                shown->resize(row + 1);
            }
            (*shown)[row].assign(printed + start, stop - start);
            append_cursor_move(frame, area.top + static_cast<int>(row) + 1, area.left + 1);
            frame->append(printed + start, stop - start);
        }
        row++;
        start = stop + 1;
    }
    shown->resize(row);
}

// The image header carries the cell count; chafa's names its pixel "cells".
std::string replace_image_header(graphics_kind kind, const std::string& printed, const cell_area& area, int image_width,
                                 int image_height)
{
    char header[160];
    size_t end;
    int n;
    if (kind == GRAPHICS_KITTY) {
        // chafa's first APC, up to ST, carries the size; its data chunks follow.
        if (!starts_with(printed, APC "G") || (end = printed.find(ST)) == std::string::npos) {
            return printed;
        }
        end += 2;
        // q=2: no replies to read back.  C=1: the cursor stays, so that an
        // image on the bottom row does not scroll.
        n = std::snprintf(header,
                          sizeof header,
                          APC "Ga=T,q=2,C=1,i=%d,f=32,s=%d,v=%d,c=%d,r=%d,m=1" ST,
                          KITTY_IMAGE_ID,
                          image_width,
                          image_height,
                          area.columns,
                          area.rows);
    } else {
        return printed;
    }
    std::string out(header, static_cast<size_t>(n));
    out.append(printed, end, std::string::npos);
    return out;
}

namespace {

// libpng's output: appended to the string it is given.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flush_png_bytes(png_structp) {}

// Write the PNG into out with png and info made; row has room for a packed
// row.  Returns false when libpng failed (out then holds part of a file).
// Only plain data lives here: libpng's errors longjmp back to the setjmp.
bool write_indexed_png(png_structp png, png_infop info, std::string* out, const uint8_t* pixels, int width, int height,
                       int colors, const palette_entry* palette, uint8_t* row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    int bits = colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
    int count = 1 << bits;
    uint8_t mask = static_cast<uint8_t>(count - 1);
    png_set_write_fn(png, out, append_png_bytes, flush_png_bytes);
    png_set_IHDR(png,
                 info,
                 static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height),
                 bits,
                 PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color entries[256];
    for (int i = 0; i < count; i++) {
        uint8_t rgb[3];
        expand_palette_entry(palette[i], rgb);
        entries[i] = png_color{rgb[0], rgb[1], rgb[2]};
    }
    png_set_PLTE(png, info, entries, count);
    // Indexed pixels compress best unfiltered; the fastest level costs a
    // few per cent of the size and keeps a frame's time small.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    int per_byte = 8 / bits;
    size_t row_bytes = (static_cast<size_t>(width) + static_cast<size_t>(per_byte) - 1) / static_cast<size_t>(per_byte);
    for (int y = 0; y < height; y++) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        std::memset(row, 0, row_bytes);
        for (int x = 0; x < width; x++) {
            // The leftmost pixel in the highest bits.
            int shift = 8 - bits * (x % per_byte + 1);
            row[x / per_byte] = static_cast<uint8_t>(row[x / per_byte] | ((in[x] & mask) << shift));
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

std::string encode_indexed_png(const uint8_t* pixels, int width, int height, int colors, const palette_entry* palette)
{
    std::string out;
    if (width < 1 || height < 1)
        return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    std::vector<uint8_t> row(static_cast<size_t>(width));
    if (!write_indexed_png(png, info, &out, pixels, width, height, colors, palette, row.data()))
        out.clear();
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

// One run of equal sixels in a band's line of one colour: count columns from
// x on, each with the rows of mask (bit 0 the band's top row) in that colour.
struct sixel_run {
    int x;        // 0..out_width - 1
    int count;    // 1..out_width - x
    uint8_t mask; // 1..63
};

// Append count sixels of mask (0..63), as a repeat where that is shorter.
void append_sixels(std::string* out, int count, uint8_t mask)
{
    char sixel = static_cast<char>(0x3F + mask);
    if (count > 3) {
        *out += '!';
        *out += std::to_string(count);
        *out += sixel;
    } else {
        out->append(static_cast<size_t>(count), sixel);
    }
}

} // namespace

std::string encode_sixel_image(const uint8_t* pixels, int width, int height, int colors, const palette_entry* palette,
                               int out_width, int out_height)
{
    uint8_t value_mask = static_cast<uint8_t>(colors - 1);
    // The columns of the image by the framebuffer column they show, as runs:
    // the image repeats each framebuffer column over one or more columns.
    std::vector<int> column_start;  // image column where framebuffer column run k starts
    std::vector<int> column_source; // its framebuffer column
    for (int x = 0; x < out_width; x++) {
        int sx = static_cast<int>((2L * x + 1) * width / (2L * out_width));
        if (column_source.empty() || column_source.back() != sx) {
            column_start.push_back(x);
            column_source.push_back(sx);
        }
    }
    column_start.push_back(out_width);

    // The registers: each pixel value drawn, with the palette's colour.
    bool drawn[256] = {};
    for (int y = 0; y < out_height; y++) {
        const uint8_t* row = pixels + static_cast<size_t>((2L * y + 1) * height / (2L * out_height)) * width;
        for (int sx : column_source)
            drawn[row[sx] & value_mask] = true;
    }
    std::string out = DCS "0;1;0q\"1;1;" + std::to_string(out_width) + ";" + std::to_string(out_height);
    for (int v = 0; v < 256; v++) {
        if (!drawn[v])
            continue;
        uint8_t rgb[3];
        expand_palette_entry(palette[v], rgb);
        out += '#' + std::to_string(v) + ";2";
        for (uint8_t c : rgb)
            out += ';' + std::to_string((c * 100 + 127) / 255);
    }

    // Each band of six rows: the runs of each colour drawn in it, then its
    // line.  A pixel is in one colour only, so the lines never overlap.
    std::vector<sixel_run> runs[256];
    std::vector<uint8_t> band_colors; // the values drawn in this band, as they come
    for (int top = 0; top < out_height; top += 6) {
        int rows = out_height - top < 6 ? out_height - top : 6;
        const uint8_t* source[6];
        for (int r = 0; r < rows; r++)
            source[r] = pixels + static_cast<size_t>((2L * (top + r) + 1) * height / (2L * out_height)) * width;
        for (size_t k = 0; k + 1 < column_start.size(); k++) {
            int sx = column_source[k];
            int x = column_start[k], count = column_start[k + 1] - x;
            // The values of the column's rows, and the rows of each.
            uint8_t values[6];
            uint8_t masks[6];
            int distinct = 0;
            for (int r = 0; r < rows; r++) {
                uint8_t v = source[r][sx] & value_mask;
                int d = 0;
                while (d < distinct && values[d] != v)
                    d++;
                if (d == distinct) {
                    values[distinct] = v;
                    masks[distinct++] = 0;
                }
                masks[d] = static_cast<uint8_t>(masks[d] | (1 << r));
            }
            for (int d = 0; d < distinct; d++) {
                std::vector<sixel_run>& line = runs[values[d]];
                if (line.empty())
                    band_colors.push_back(values[d]);
                if (!line.empty() && line.back().mask == masks[d] && line.back().x + line.back().count == x)
                    line.back().count += count;
                else
                    line.push_back(sixel_run{x, count, masks[d]});
            }
        }
        for (size_t c = 0; c < band_colors.size(); c++) {
            std::vector<sixel_run>& line = runs[band_colors[c]];
            out += '#' + std::to_string(band_colors[c]);
            int at = 0;
            for (const sixel_run& run : line) {
                if (run.x > at)
                    append_sixels(&out, run.x - at, 0);
                append_sixels(&out, run.count, run.mask);
                at = run.x + run.count;
            }
            line.clear();
            // Back to the band's first column for the next colour.
            if (c + 1 < band_colors.size())
                out += '$';
        }
        band_colors.clear();
        out += '-';
    }
    out += ST;
    return out;
}

std::string encode_base64(const std::string& bytes)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// width and height in cells, without preserving the aspect ratio: the
// picture takes the 4:3 area whatever the mode's own pixels.  The size lets
// a reader refuse a file too large before it reads it.
std::string build_iterm2_image(const std::string& png, const cell_area& area)
{
    char header[160];
    int n = std::snprintf(header,
                          sizeof header,
                          OSC "1337;File=inline=1;width=%d;height=%d;preserveAspectRatio=0;size=%zu:",
                          area.columns,
                          area.rows,
                          png.size());
    std::string out(header, static_cast<size_t>(n));
    out += encode_base64(png);
    out += '\a';
    return out;
}

graphics_undo undo_for(graphics_kind kind)
{
    switch (kind) {
    case GRAPHICS_SYMBOLS:
        return graphics_undo{UNDO_SCREEN, REDO_SCREEN, nullptr, UNDO_SYMBOLS_FRAME};
    case GRAPHICS_KITTY:
        return graphics_undo{UNDO_SCREEN, REDO_SCREEN, SEQ_KITTY_DELETE, UNDO_IMAGE_FRAME};
    case GRAPHICS_SIXELS:
    case GRAPHICS_ITERM2:
        break;
    }
    return graphics_undo{UNDO_SCREEN, REDO_SCREEN, nullptr, UNDO_IMAGE_FRAME};
}
