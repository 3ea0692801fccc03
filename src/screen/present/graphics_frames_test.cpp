// Tests of the pure parts of a graphics frame: the palette expansion, the
// scaling of the framebuffer, the placing of chafa's output, the iTerm2
// image as PNG, the sixel image and the undo.
#include <gtest/gtest.h>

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

// ---- placing chafa's output --------------------------------------------------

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
