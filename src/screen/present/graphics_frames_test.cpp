// Tests of the pure parts of a graphics frame: the palette expansion, the
// scaling of the framebuffer, the symbols, the placing of their rows and of
// chafa's output, the iTerm2
// image as PNG, the sixel image and the undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics_test_util.h"
#include "screen/model/graphics_model.h"
#include "screen/present/graphics_frames.h"

namespace {

#define ESC "\x1b"
#define ST ESC "\\"

// The bytes red, green, blue, alpha of one expanded pixel.
std::vector<int> bytes_of(uint32_t pixel)
{
    uint8_t b[4];
    std::memcpy(b, &pixel, 4);
    return {b[0], b[1], b[2], b[3]};
}

TEST(ExpandPalette, SixBitLevelsToEightBitRgba)
{
    palette_entry palette[256] = {};
    const int levels[][2] = {{0, 0}, {1, 4}, {0x15, 85}, {0x2A, 170}, {32, 129}, {62, 250}, {63, 255}};
    for (int i = 0; i < 7; i++) {
        palette[i] = static_cast<palette_entry>(levels[i][0]) | static_cast<palette_entry>(levels[6 - i][0]) << 8 |
                     static_cast<palette_entry>(levels[i][0]) << 16;
    }
    palette[255] = 0x003F0000; // blue only, in the last entry
    uint32_t rgba[256];
    expand_palette(palette, rgba);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(bytes_of(rgba[i]), (std::vector<int>{levels[i][1], levels[6 - i][1], levels[i][1], 255}))
            << "level " << levels[i][0];
    }
    EXPECT_EQ(bytes_of(rgba[255]), (std::vector<int>{0, 0, 255, 255}));
}

// The expanded framebuffer as pixel values again, row by row, for comparing.
std::vector<std::string> values_of(const uint32_t* out, int width, int height, const uint32_t* rgba)
{
    std::vector<std::string> rows;
    for (int y = 0; y < height; y++) {
        std::string row;
        for (int x = 0; x < width; x++) {
            int value = -1;
            for (int i = 0; i < 256 && value < 0; i++) {
                value = rgba[i] == out[y * width + x] ? i : -1;
            }
            row += static_cast<char>('0' + value);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ExpandPixels, NearestPixelAtAnySize)
{
    palette_entry palette[256];
    for (int i = 0; i < 256; i++) {
        palette[i] = static_cast<palette_entry>(i & 0x3F) | static_cast<palette_entry>(i >> 6) << 8; // all distinct
    }
    uint32_t rgba[256];
    expand_palette(palette, rgba);
    const uint8_t pixels[] = {
        1,
        2,
        3, //
        4,
        5,
        6,
    };
    uint32_t out[6 * 5];

    expand_pixels(pixels, 3, 2, rgba, out, 3, 2);
    EXPECT_EQ(values_of(out, 3, 2, rgba), (std::vector<std::string>{"123", "456"}));
    expand_pixels(pixels, 3, 2, rgba, out, 6, 4); // twice the size: each pixel 2x2
    EXPECT_EQ(values_of(out, 6, 4, rgba), (std::vector<std::string>{"112233", "112233", "445566", "445566"}));
    expand_pixels(pixels, 3, 2, rgba, out, 5, 5); // uneven: no pixel lost or blended
    EXPECT_EQ(values_of(out, 5, 5, rgba), (std::vector<std::string>{"11233", "11233", "44566", "44566", "44566"}));
    expand_pixels(pixels, 3, 2, rgba, out, 2, 1); // smaller: pixels under the centres
    EXPECT_EQ(values_of(out, 2, 1, rgba), (std::vector<std::string>{"46"}));

    const uint8_t top[] = {255, 0};
    expand_pixels(top, 2, 1, rgba, out, 2, 1);
    EXPECT_EQ(out[0], rgba[255]);
    EXPECT_EQ(out[1], rgba[0]);
}

// ---- symbols ---------------------------------------------------------------

// One cell of symbols as a terminal shows it: the symbol's code point (the
// space 0x20) and the colours of its two parts, at 24 bits.
struct shown_cell {
    unsigned symbol;
    uint8_t fill[3];
    uint8_t back[3];
};

// The colour that SGR parameters from *at (38;2;r;g;b, 38;5;n, 30..37,
// 90..97 and the backgrounds') give, as 24-bit RGB, the 256-colour palette
// taken as standard and the 16 ANSI colours as the PC's; moves *at on.
void read_sgr_color(const std::vector<int>& params, size_t* at, uint8_t rgb[3])
{
    int first = params[*at] % 10 == 8 ? params[*at] : -1;
    if (first >= 0 && params[*at + 1] == 2) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = static_cast<uint8_t>(params[*at + 2 + static_cast<size_t>(i)]);
        *at += 5;
        return;
    }
    if (first >= 0 && params[*at + 1] == 5) {
        int entry = params[*at + 2];
        const int levels[6] = {0, 95, 135, 175, 215, 255};
        if (entry >= 232) {
            rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(8 + 10 * (entry - 232));
        } else {
            rgb[0] = static_cast<uint8_t>(levels[(entry - 16) / 36]);
            rgb[1] = static_cast<uint8_t>(levels[(entry - 16) / 6 % 6]);
            rgb[2] = static_cast<uint8_t>(levels[(entry - 16) % 6]);
        }
        *at += 3;
        return;
    }
    const int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int code = params[*at];
    int bright = code >= 90 ? 8 : 0;
    get_text_rgb(ANSI_TO_PC[code % 10] + bright, rgb);
    *at += 1;
}

// Each cell of the rows that encode_symbol_rows wrote, as a terminal shows
// them; fails the test on a byte it does not expect.
std::vector<std::vector<shown_cell>> read_symbol_rows(const std::string& rows)
{
    std::vector<std::vector<shown_cell>> cells(1);
    uint8_t fill[3] = {}, back[3] = {};
    for (size_t i = 0; i < rows.size();) {
        unsigned char c = static_cast<unsigned char>(rows[i]);
        if (c == '\n') {
            cells.emplace_back();
            ++i;
        } else if (c == 0x1B) {
            EXPECT_EQ(rows[i + 1], '[');
            size_t end = rows.find('m', i);
            std::vector<int> params;
            std::string list = rows.substr(i + 2, end - i - 2);
            for (size_t start = 0; start <= list.size();) {
                size_t stop = list.find(';', start);
                stop = stop == std::string::npos ? list.size() : stop;
                params.push_back(std::stoi(list.substr(start, stop - start)));
                start = stop + 1;
            }
            for (size_t at = 0; at < params.size();) {
                int code = params[at];
                if (code == 0) {
                    ++at;
                } else if (code == 38 || (code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
                    read_sgr_color(params, &at, fill);
                } else {
                    EXPECT_TRUE(code == 48 || (code >= 40 && code <= 47) || (code >= 100 && code <= 107)) << code;
                    read_sgr_color(params, &at, back);
                }
            }
            i = end + 1;
        } else if (c == ' ') {
            cells.back().push_back({0x20, {fill[0], fill[1], fill[2]}, {back[0], back[1], back[2]}});
            ++i;
        } else {
            EXPECT_EQ(c, 0xE2);
            unsigned code = (0x2u << 12) | (static_cast<unsigned char>(rows[i + 1]) & 0x3Fu) << 6 |
                            (static_cast<unsigned char>(rows[i + 2]) & 0x3Fu);
            cells.back().push_back({code, {fill[0], fill[1], fill[2]}, {back[0], back[1], back[2]}});
            i += 3;
        }
    }
    return cells;
}

// Whether the pixel x, y (0..7) of a cell drawn with symbol is its
// foreground part.
bool is_fill(unsigned symbol, int x, int y)
{
    if (symbol > 0x2580 && symbol < 0x2588)
        return y >= 8 - static_cast<int>(symbol - 0x2580);
    if (symbol > 0x2588 && symbol < 0x2590)
        return x < static_cast<int>(0x2590 - symbol);
    return false;
}

// An opaque pixel as expand_pixels writes it.
uint32_t make_pixel(int r, int g, int b)
{
    uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

TEST(EncodeSymbolRows, ACellSplitAtAnEighthIsThatBlockInItsTwoColours)
{
    // Every block: its part in one colour, the rest in another, each way;
    // and one colour throughout, which is the space.
    const uint32_t FILL = make_pixel(170, 85, 0), BACK = make_pixel(0, 0, 170);
    std::vector<unsigned> symbols = {0x20};
    for (unsigned k = 1; k <= 7; ++k) {
        symbols.push_back(0x2580 + k);
        symbols.push_back(0x2590 - k);
    }
    for (unsigned symbol : symbols) {
        SCOPED_TRACE(symbol);
        std::vector<uint32_t> cell(64);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                cell[static_cast<size_t>(y * 8 + x)] = is_fill(symbol, x, y) ? FILL : BACK;
        std::string rows = encode_symbol_rows(cell.data(), 1, 1, 24);
        auto shown = read_symbol_rows(rows);
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_EQ(shown[0].size(), 1u);
        EXPECT_EQ(shown[0][0].symbol, symbol);
        EXPECT_EQ(bytes_of(make_pixel(shown[0][0].back[0], shown[0][0].back[1], shown[0][0].back[2])), bytes_of(BACK));
        if (symbol != 0x20) {
            EXPECT_EQ(bytes_of(make_pixel(shown[0][0].fill[0], shown[0][0].fill[1], shown[0][0].fill[2])),
                      bytes_of(FILL));
        }
        EXPECT_EQ(rows.substr(rows.size() - 4), ESC "[0m");
    }
}

TEST(EncodeSymbolRows, EachCellIsTheSymbolThatComesNearestItsPixels)
{
    // Cells of random pixels, of two random colours at random places, and
    // of a smooth gradient: the symbol shown has the least squared error of
    // all fifteen, each drawn in the means of its parts, and its colours are
    // those means.
    const int columns = 12, rows = 5;
    std::vector<uint32_t> rgba(static_cast<size_t>(columns * 8 * rows * 8));
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0xFF);
    };
    for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < columns; ++cx) {
            int a[3] = {next(), next(), next()}, b[3] = {next(), next(), next()};
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    size_t at = static_cast<size_t>((cy * 8 + y) * columns * 8 + cx * 8 + x);
                    if (cy == 0)
                        rgba[at] = make_pixel(next(), next(), next());
                    else if (cy < 4)
                        rgba[at] = next() < 128 ? make_pixel(a[0], a[1], a[2]) : make_pixel(b[0], b[1], b[2]);
                    else
                        rgba[at] = make_pixel(x * 30 + cx, y * 30, 255 - x * y * 4);
                }
            }
        }
    }
    auto shown = read_symbol_rows(encode_symbol_rows(rgba.data(), columns, rows, 24));
    ASSERT_EQ(shown.size(), static_cast<size_t>(rows));
    for (int cy = 0; cy < rows; ++cy) {
        ASSERT_EQ(shown[static_cast<size_t>(cy)].size(), static_cast<size_t>(columns));
        for (int cx = 0; cx < columns; ++cx) {
            SCOPED_TRACE(testing::Message() << cx << "," << cy);
            // The error of a symbol drawn in the means of its parts, and those means.
            auto error_of = [&](unsigned symbol, double fill[3], double back[3]) {
                double sum[2][3] = {}, count[2] = {};
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        auto p = bytes_of(rgba[static_cast<size_t>((cy * 8 + y) * columns * 8 + cx * 8 + x)]);
                        int part = is_fill(symbol, x, y) ? 0 : 1;
                        count[part] += 1;
                        for (int i = 0; i < 3; ++i)
                            sum[part][i] += p[static_cast<size_t>(i)];
                    }
                double error = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        auto p = bytes_of(rgba[static_cast<size_t>((cy * 8 + y) * columns * 8 + cx * 8 + x)]);
                        int part = is_fill(symbol, x, y) ? 0 : 1;
                        for (int i = 0; i < 3; ++i) {
                            double d = p[static_cast<size_t>(i)] - sum[part][i] / count[part];
                            error += d * d;
                        }
                    }
                for (int i = 0; i < 3; ++i) {
                    fill[i] = count[0] > 0 ? sum[0][i] / count[0] : 0;
                    back[i] = sum[1][i] / count[1];
                }
                return error;
            };
            double fill[3], back[3];
            double least = error_of(0x20, fill, back);
            for (unsigned k = 1; k <= 7; ++k) {
                least = std::min(least, error_of(0x2580 + k, fill, back));
                least = std::min(least, error_of(0x2590 - k, fill, back));
            }
            const shown_cell& cell = shown[static_cast<size_t>(cy)][static_cast<size_t>(cx)];
            EXPECT_LE(error_of(cell.symbol, fill, back), least + 1e-6);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(cell.back[i], back[i], 0.5);
                if (cell.symbol != 0x20) {
                    EXPECT_NEAR(cell.fill[i], fill[i], 0.5);
                }
            }
        }
    }
}

TEST(EncodeSymbolRows, ColoursAtEachDepthAndOnlyWhereTheyChange)
{
    // A row of four cells: two of the lower half in the PC's brown on blue,
    // then two spaces in light grey.
    const uint32_t BROWN = make_pixel(170, 85, 0), BLUE = make_pixel(0, 0, 170), GREY = make_pixel(170, 170, 170);
    std::vector<uint32_t> rgba(4 * 8 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
            rgba[static_cast<size_t>(y * 32 + x)] = x >= 16 ? GREY : y >= 4 ? BROWN : BLUE;
    const std::string HALF = "\xE2\x96\x84";
    struct {
        int depth;
        std::string row;
    } const CASES[] = {
        {24, ESC "[38;2;170;85;0;48;2;0;0;170m" + HALF + HALF + ESC "[48;2;170;170;170m  " ESC "[0m"},
        {256, ESC "[38;5;130;48;5;19m" + HALF + HALF + ESC "[48;5;248m  " ESC "[0m"},
        {16, ESC "[33;44m" + HALF + HALF + ESC "[47m  " ESC "[0m"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(encode_symbol_rows(rgba.data(), 4, 1, c.depth), c.row);
    }
    // Two rows: each sets its colours again from its first cell (a row that
    // did not change is not sent), and they are separated by a bare LF.
    std::vector<uint32_t> two(2 * 64, GREY);
    EXPECT_EQ(encode_symbol_rows(two.data(), 1, 2, 16), ESC "[47m " ESC "[0m\n" ESC "[47m " ESC "[0m");
    // A block whose two colours come to the same one at the depth is a space.
    std::vector<uint32_t> near(64);
    for (int i = 0; i < 64; ++i)
        near[static_cast<size_t>(i)] = i < 32 ? make_pixel(0, 0, 160) : make_pixel(0, 0, 175);
    EXPECT_EQ(encode_symbol_rows(near.data(), 1, 1, 16), ESC "[44m " ESC "[0m");
}

// ---- placing the symbol rows and chafa's output --------------------------------------------------

TEST(AppendSymbolRows, EachRowByCursorMoveOnlyWhenChanged)
{
    const cell_area area = {5, 2, 3, 3};
    const std::string first = "abc" ESC "[0m\ndef" ESC "[0m\nghi" ESC "[0m";
    std::vector<std::string> shown;
    std::string frame;
    append_symbol_rows(&frame, first.data(), first.size(), area, &shown);
    EXPECT_EQ(frame, ESC "[3;6Habc" ESC "[0m" ESC "[4;6Hdef" ESC "[0m" ESC "[5;6Hghi" ESC "[0m");
    EXPECT_EQ(frame.find('\n'), std::string::npos);
    ASSERT_EQ(shown.size(), 3u);

    // Only the middle row changed; a trailing LF starts no further row.
    const std::string second = "abc" ESC "[0m\nDEF" ESC "[0m\nghi" ESC "[0m\n";
    frame.clear();
    append_symbol_rows(&frame, second.data(), second.size(), area, &shown);
    EXPECT_EQ(frame, ESC "[4;6HDEF" ESC "[0m");
    EXPECT_EQ(shown.size(), 3u);

    frame.clear();
    append_symbol_rows(&frame, second.data(), second.size(), area, &shown);
    EXPECT_EQ(frame, "");
}

TEST(ReplaceImageHeader, KittyGetsTheAreaAsItsSize)
{
    const cell_area area = {6, 1, 67, 24};
    const std::string kitty = ESC "_Ga=T,f=32,s=320,v=200,c=320,r=200,m=1" ST ESC "_Gm=1;AAAA" ST ESC "_Gm=0" ST;
    EXPECT_EQ(replace_image_header(GRAPHICS_KITTY, kitty, area, 320, 200),
              ESC "_Ga=T,q=2,C=1,i=23119,f=32,s=320,v=200,c=67,r=24,m=1" ST ESC "_Gm=1;AAAA" ST ESC "_Gm=0" ST);

    // Output without the expected header, or for another kind, is left alone.
    EXPECT_EQ(replace_image_header(GRAPHICS_KITTY, "plain", area, 320, 200), "plain");
    EXPECT_EQ(replace_image_header(GRAPHICS_ITERM2, ESC "_Gm=1;" ST, area, 320, 200), ESC "_Gm=1;" ST);
}

// iTerm2 images: the file in base64 (RFC 4648's vectors), shown over the
// area's cells whatever its own pixels.
TEST(Iterm2Image, TheFileInBase64OverTheArea)
{
    const struct {
        std::string bytes;
        const char* base64;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"},
                   {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& v : vectors)
        EXPECT_EQ(encode_base64(v.bytes), v.base64);
    const cell_area area = {6, 1, 67, 24};
    EXPECT_EQ(build_iterm2_image("foob", area),
              ESC "]1337;File=inline=1;width=67;height=24;preserveAspectRatio=0;size=4:Zm9vYg==\a");
}

// The framebuffer as an indexed PNG at the fewest bits a pixel its colours
// need, its palette the mode's colours: read back by libpng, every pixel and
// colour as it was, also for widths that end within a byte.
TEST(EncodeIndexedPng, ReadsBackAsTheFramebuffer)
{
    palette_entry palette[256];
    for (int i = 0; i < 256; i++)
        palette[i] = static_cast<palette_entry>(i % 64) | static_cast<palette_entry>((i * 7) % 64) << 8 |
                     static_cast<palette_entry>(63 - i % 64) << 16;
    const struct {
        int colors, bits, width, height;
    } cases[] = {{2, 1, 13, 3}, {4, 2, 7, 5}, {16, 4, 9, 4}, {256, 8, 5, 2}, {2, 1, 640, 480}, {256, 8, 320, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colors << " colours, " << c.width << "x" << c.height);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = static_cast<uint8_t>((i * 37 + i / 5) % static_cast<size_t>(c.colors));
        test_png png = read_test_png(encode_indexed_png(pixels.data(), c.width, c.height, c.colors, palette));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.bit_depth, c.bits);
        ASSERT_EQ(png.width, c.width);
        ASSERT_EQ(png.height, c.height);
        EXPECT_EQ(png.indices, pixels);
        ASSERT_EQ(png.colors.size(), static_cast<size_t>(c.colors));
        for (int i = 0; i < c.colors; i++) {
            EXPECT_EQ(png.colors[static_cast<size_t>(i)].red, (palette[i] & 0x3F) * 255 / 63) << i;
            EXPECT_EQ(png.colors[static_cast<size_t>(i)].blue, ((palette[i] >> 16) & 0x3F) * 255 / 63) << i;
        }
    }
    EXPECT_EQ(encode_indexed_png(nullptr, 0, 0, 16, palette), "");
}

// A sixel image as a terminal reads it: its size from the raster
// attributes, its colour registers, and the register that drew each pixel
// (-1 none), counting the pixels that two registers drew.  ok is false for
// anything outside the form encode_sixel_image writes.
struct sixel_picture {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<int> pixels;                      // width * height registers, row-major
    std::vector<std::vector<int>> registers{256}; // percent red, green, blue; empty where not defined
    int drawn_twice = 0;
    bool ends_with_new_line = false;
};

// Read a decimal number at text[*at], moving on past it.
int read_number(const std::string& text, size_t* at)
{
    int n = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9')
        n = n * 10 + (text[(*at)++] - '0');
    return n;
}

sixel_picture decode_sixels(const std::string& text)
{
    sixel_picture p;
    const std::string head = ESC "P0;1;0q\"1;1;";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 2 ||
        text.compare(text.size() - 2, 2, ST) != 0)
        return p;
    size_t at = head.size();
    p.width = read_number(text, &at);
    if (text[at++] != ';')
        return p;
    p.height = read_number(text, &at);
    p.pixels.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), -1);
    int x = 0, band = 0, color = -1;
    size_t end = text.size() - 2;
    while (at < end) {
        char c = text[at++];
        p.ends_with_new_line = c == '-';
        if (c == '#') {
            int n = read_number(text, &at);
            if (n > 255)
                return p;
            if (at < end && text[at] == ';') {
                std::vector<int> rgb;
                at++;
                if (read_number(text, &at) != 2)
                    return p;
                for (int k = 0; k < 3; k++) {
                    if (text[at++] != ';')
                        return p;
                    rgb.push_back(read_number(text, &at));
                }
                p.registers[static_cast<size_t>(n)] = rgb;
            } else {
                color = n;
            }
        } else if (c == '$') {
            x = 0;
        } else if (c == '-') {
            x = 0;
            band++;
        } else {
            int count = 1;
            if (c == '!') {
                count = read_number(text, &at);
                c = text[at++];
            }
            if (c < 0x3F || c > 0x7E || color < 0)
                return p;
            for (int k = 0; k < count; k++, x++) {
                for (int r = 0; r < 6; r++) {
                    if (((c - 0x3F) >> r & 1) == 0)
                        continue;
                    int y = band * 6 + r;
                    if (x >= p.width || y >= p.height)
                        return p;
                    int& pixel =
                        p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)];
                    p.drawn_twice += pixel >= 0;
                    pixel = color;
                }
            }
        }
    }
    p.ok = true;
    return p;
}

// A palette of 6-bit colours, each entry its own.
void fill_palette(palette_entry* palette)
{
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = (i * 7 % 64) | (i * 13 % 64) << 8 | (63 - i % 64) << 16;
}

TEST(EncodeSixelImage, ReadsBackAsTheScaledFramebufferInThePalettesColours)
{
    struct {
        const char* name;
        int width, height, colors;
        int out_width, out_height;
    } const CASES[] = {
        {"one to one", 5, 7, 16, 5, 7},
        {"mode 19 as a 160 x 50 window shows it", 320, 200, 256, 1332, 1002},
        {"mode 18 made smaller", 640, 480, 16, 100, 75},
        {"two colours, rows not a whole band", 640, 200, 2, 640, 11},
        {"one pixel", 1, 1, 2, 1, 1},
        {"values above the colours masked", 8, 6, 4, 16, 12},
    };
    palette_entry palette[256];
    fill_palette(palette);
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        uint32_t seed = 12345;
        for (uint8_t& v : pixels) {
            seed = seed * 1103515245u + 12345u;
            // Runs of one value, and now and then another.
            v = static_cast<uint8_t>((seed >> 16) % 7 == 0 ? seed >> 8 : (&v - pixels.data()) / 3);
        }
        std::string text =
            encode_sixel_image(pixels.data(), c.width, c.height, c.colors, palette, c.out_width, c.out_height);
        sixel_picture p = decode_sixels(text);
        ASSERT_TRUE(p.ok) << text.substr(0, 80);
        EXPECT_EQ(p.width, c.out_width);
        EXPECT_EQ(p.height, c.out_height);
        EXPECT_EQ(p.drawn_twice, 0);
        EXPECT_TRUE(p.ends_with_new_line) << "each band, the last too, ends with a graphics new line";

        // The registers drawn are the values' own, each defined once, in the
        // palette's colour.
        bool used[256] = {};
        int wrong = 0;
        for (int y = 0; y < c.out_height; y++) {
            int sy = static_cast<int>((2L * y + 1) * c.height / (2L * c.out_height));
            for (int x = 0; x < c.out_width; x++) {
                int sx = static_cast<int>((2L * x + 1) * c.width / (2L * c.out_width));
                int want = pixels[static_cast<size_t>(sy) * static_cast<size_t>(c.width) + static_cast<size_t>(sx)] &
                           (c.colors - 1);
                int got = p.pixels[static_cast<size_t>(y) * static_cast<size_t>(c.out_width) + static_cast<size_t>(x)];
                wrong += got != want;
                used[want] = true;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels not in their value's register";
        for (int v = 0; v < 256; v++) {
            if (!used[v]) {
                EXPECT_TRUE(p.registers[static_cast<size_t>(v)].empty()) << "register " << v << " defined, not drawn";
                continue;
            }
            uint8_t rgb[3];
            expand_palette_entry(palette[v], rgb);
            std::vector<int> percent;
            for (uint8_t level : rgb)
                percent.push_back((level * 100 + 127) / 255);
            EXPECT_EQ(p.registers[static_cast<size_t>(v)], percent) << "register " << v;
        }
    }
}

TEST(EncodeSixelImage, RunsOfOneColourAreRepeats)
{
    palette_entry palette[256];
    fill_palette(palette);
    std::vector<uint8_t> pixels(320 * 200, 9);
    std::string text = encode_sixel_image(pixels.data(), 320, 200, 256, palette, 1280, 960);
    EXPECT_LT(text.size(), 2000u) << "160 bands of one colour each";
    EXPECT_NE(text.find("#9!1280~-"), std::string::npos);
}

TEST(RestoreSequence, LeavesGraphicsAndDeletesKittyImages)
{
    const graphics_kind kinds[] = {GRAPHICS_SYMBOLS, GRAPHICS_SIXELS, GRAPHICS_KITTY, GRAPHICS_ITERM2};
    for (graphics_kind kind : kinds) {
        // What a signal in the middle of a frame writes: the undo of each
        // change in force, latest first.
        graphics_undo u = undo_for(kind);
        std::string undo = std::string(u.frame) + (u.image != nullptr ? u.image : "") + u.screen;
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_NE(undo.find(ESC "[?2026l"), std::string::npos);
        EXPECT_NE(undo.find(ESC "[0m"), std::string::npos);
        EXPECT_NE(undo.find(ESC "[?1049l"), std::string::npos);
        EXPECT_NE(undo.find(ESC "[?25h"), std::string::npos);
        EXPECT_EQ(undo.find("a=d") != std::string::npos, kind == GRAPHICS_KITTY);
        // An image string cut short must be ended before anything else.
        EXPECT_EQ(undo.compare(0, 2, ST) == 0, kind != GRAPHICS_SYMBOLS);
        // A continue enters the graphics screen again.
        EXPECT_EQ(std::string(u.screen_redo), ESC "[?1049h" ESC "[?25l");
    }
}

} // namespace
