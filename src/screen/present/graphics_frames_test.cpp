// Tests of the pure parts of a graphics frame: the palette expansion, the
// scaling of the framebuffer, the placing of chafa's output, the iTerm2
// image as PNG and the undo.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics_test_util.h"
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
