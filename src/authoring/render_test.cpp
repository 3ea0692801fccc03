// render: the console font by code page 437 byte, the screen a script leaves
// read back cell by cell, and the README's pictures kept up to date.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authoring/authoring.h"
#include "cp437/cp437.h"
#include "temp_dir.h"

namespace {

class RenderTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        std::string error;
        ASSERT_EQ(load_console_font(RENDER_FONT_PATH, &font_, &error), AUTHORING_OK) << error;
    }
    std::string write_file(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::string error;
        EXPECT_EQ(write_whole_file(path.c_str(), bytes, &error), AUTHORING_OK) << error;
        return path;
    }
    // Build a source, render it with the keys on a screen of the given size.
    indexed_image render(const std::string& source, const std::string& keys, int columns, int rows)
    {
        std::string bytes, error;
        message_list errors;
        EXPECT_EQ(build_source(source, &bytes, nullptr, &errors), AUTHORING_OK) << source;
        std::string path = write_file("s.scr", bytes);
        indexed_image image;
        EXPECT_EQ(render_script(path.c_str(), keys, columns, rows, font_, &image, &outcome_, &error), AUTHORING_OK)
            << error;
        return image;
    }
    // The cell at row, column (from 1) read back: its byte (the first whose
    // glyph has the cell's foreground pixels), foreground and background.
    void read_cell(const indexed_image& image, int row, int column, int* glyph, int* fg, int* bg)
    {
        int x0 = (column - 1) * RENDER_CELL_WIDTH, y0 = (row - 1) * RENDER_CELL_HEIGHT;
        *bg = image.pixels[static_cast<size_t>(y0) * image.width + x0]; // the top-left pixel of every glyph is blank
        *fg = *bg;
        uint8_t rows[RENDER_CELL_HEIGHT] = {};
        for (int y = 0; y < RENDER_CELL_HEIGHT; ++y)
            for (int x = 0; x < RENDER_CELL_WIDTH; ++x) {
                int p = image.pixels[static_cast<size_t>(y0 + y) * image.width + x0 + x];
                if (p != *bg) {
                    *fg = p;
                    rows[y] |= static_cast<uint8_t>(0x80 >> x);
                }
            }
        *glyph = -1;
        for (int b = 0; b < 256 && *glyph < 0; ++b)
            if (std::equal(rows, rows + RENDER_CELL_HEIGHT, font_.rows[b]))
                *glyph = b == 0 ? ' ' : b; // NUL draws as the space
    }
    std::string read_row(const indexed_image& image, int row, int columns)
    {
        std::string text;
        for (int c = 1; c <= columns; ++c) {
            int glyph, fg, bg;
            read_cell(image, row, c, &glyph, &fg, &bg);
            text.push_back(glyph < 0 ? '?' : static_cast<char>(glyph));
        }
        return text;
    }
    console_font font_;
    render_outcome outcome_; // of the last render
};

TEST_F(RenderTest, TheFontHoldsEveryByteInCodePage437)
{
    const uint8_t FULL[RENDER_CELL_HEIGHT] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(FULL, FULL + 16, font_.rows[0xDB])); // █ FULL BLOCK
    const uint8_t* space = font_.rows[0x20];
    EXPECT_TRUE(std::all_of(space, space + 16, [](uint8_t r) { return r == 0; }));
    EXPECT_TRUE(std::equal(space, space + 16, font_.rows[0x00])); // NUL draws blank
    // Every other byte has a glyph of its own.
    for (int a = 1; a < 256; ++a) {
        for (int b = a + 1; b < 256; ++b) {
            if (a != 0x20 && b != 0x20 && a != 0xFF && b != 0xFF) {
                EXPECT_FALSE(std::equal(font_.rows[a], font_.rows[a] + 16, font_.rows[b])) << a << " " << b;
            }
        }
    }
}

TEST_F(RenderTest, GlyphsAreFoundThroughTheFontsUnicodeTable)
{
    // A PSF 2 font whose glyphs stand in reverse code page 437 order, each
    // glyph's rows holding its own number, and a PSF 1 font with no table.
    std::string psf2 = std::string("\x72\xB5\x4A\x86", 4);
    for (uint32_t v : {0u, 32u, 1u, 256u, 16u, 16u, 8u})
        for (int k = 0; k < 4; ++k)
            psf2.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    for (int g = 0; g < 256; ++g)
        psf2 += std::string(16, static_cast<char>(g));
    for (int g = 0; g < 256; ++g) {
        char utf8[3];
        psf2.append(utf8, encode_cp437_utf8(static_cast<uint8_t>(255 - g), utf8));
        psf2.push_back('\xFF');
    }
    std::string psf1 = std::string("\x36\x04\x00\x10", 4);
    for (int g = 0; g < 256; ++g)
        psf1 += std::string(16, static_cast<char>(g));
    console_font reversed, plain;
    std::string error;
    ASSERT_EQ(load_console_font(write_file("r.psf", psf2).c_str(), &reversed, &error), AUTHORING_OK) << error;
    ASSERT_EQ(load_console_font(write_file("p.psf", psf1).c_str(), &plain, &error), AUTHORING_OK) << error;
    for (int b : {0x01, 0x41, 0xB0, 0xDB, 0xFE}) {
        EXPECT_EQ(reversed.rows[b][0], 255 - b) << b;
        EXPECT_EQ(plain.rows[b][0], b) << b;
    }
    // The space (also NUL's glyph) is found as U+0020.
    EXPECT_EQ(reversed.rows[0x00][0], 255 - 0x20);
}

TEST_F(RenderTest, AFontThatFailsIsNamed)
{
    console_font font;
    std::string error;
    // Only the default font comes with the package: another is named alone.
    EXPECT_EQ(load_console_font("/nonexistent/default8x16.psf.gz", &font, &error), AUTHORING_NO_FONT);
    EXPECT_NE(error.find("/nonexistent/default8x16.psf.gz: No such file"), std::string::npos) << error;
    EXPECT_EQ(error.find("console-data"), std::string::npos) << error;
    EXPECT_EQ(load_console_font(write_file("bad.psf", "not a font").c_str(), &font, &error), AUTHORING_NO_FONT);
    EXPECT_NE(error.find("not a PSF"), std::string::npos) << error;
}

TEST_F(RenderTest, CellsShowTheirGlyphsInTheirColours)
{
    indexed_image image = render("{bg blue; fg yellow}A{fg blink red}é{bg black; at 2 3}═", "", 4, 2);
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 32);
    struct expected_cell {
        int row, column, glyph, fg, bg;
    };
    const expected_cell CELLS[] = {
        {1, 1, 'A', 14, 1},
        {1, 2, 0x82, 4, 1}, // blinking red, drawn in its shown phase
        {1, 3, 0x20, 0, 0},
        {2, 3, 0xCD, 4, 0},
    };
    for (const expected_cell& c : CELLS) {
        int glyph, fg, bg;
        read_cell(image, c.row, c.column, &glyph, &fg, &bg);
        EXPECT_EQ(glyph, c.glyph) << c.row << "," << c.column;
        EXPECT_EQ(bg, c.bg) << c.row << "," << c.column;
        if (glyph != 0x20) {
            EXPECT_EQ(fg, c.fg) << c.row << "," << c.column;
        }
    }
}

TEST_F(RenderTest, KeysDriveTheScriptAndAWaitingPauseShowsItsPrompt)
{
    const std::string SCRIPT = "{clear}Pick {menu 1 2; label 1}{at 2 1}one {more}{exit 1}{label 2}{at 2 1}two {pause}";
    struct render_case {
        const char* keys;
        const char* row1;
        const char* row2;
    };
    const render_case CASES[] = {
        {"", "Pick                ", "                    "},      // waits at the menu
        {"x1", "Pick                ", "one ---- MORE ----  "},    // waits at the pause, its prompt shown
        {"1k", "Pick                ", "one                 "},    // the pause passed: the script ended
        {"{Up}2", "Pick                ", "two                 "}, // a pause without a prompt
    };
    for (const render_case& c : CASES) {
        std::string keys, error;
        ASSERT_EQ(parse_key_text(c.keys, true, &keys, &error), AUTHORING_OK) << error;
        indexed_image image = render(SCRIPT, keys, 20, 3);
        EXPECT_EQ(read_row(image, 1, 20), c.row1) << c.keys;
        EXPECT_EQ(read_row(image, 2, 20), c.row2) << c.keys;
    }
    // A loop with no key wait ends at the jump limit, its screen drawn.
    indexed_image looped = render("{label 1; at 1 1}Loop{goto 1}", "", 20, 3);
    EXPECT_EQ(read_row(looped, 1, 20), "Loop                ");
    std::string keys, error;
    ASSERT_EQ(parse_key_text("a{F1}{Enter}{{é", true, &keys, &error), AUTHORING_OK);
    EXPECT_EQ(keys, std::string("a\0\x3B\x0D{\x82", 6));
    EXPECT_EQ(parse_key_text("{F13}", true, &keys, &error), AUTHORING_FAILED);
}

TEST_F(RenderTest, TellsHowThePlayStopped)
{
    const std::string MENU = "{clear}Pick {menu 1 2; label 1; exit 1; label 2; exit 2}";
    struct outcome_case {
        std::string source;
        const char* keys;
        render_stop stop;
        int result;       // RENDER_ENDED
        uint64_t wait_at; // RENDER_WAITING
        size_t keys_left;
    };
    const outcome_case CASES[] = {
        {"{clear}Hi{exit 3}", "", RENDER_ENDED, 3, 0, 0},
        {"{clear}Hi", "", RENDER_ENDED, 0, 0, 0},
        {"Hi{byte 0xF5}", "", RENDER_ENDED, 255, 0, 0}, // an exit cut off by the end
        {MENU, "", RENDER_WAITING, 0, 6, 0},            // at the menu's 0xF7
        {MENU, "x2", RENDER_ENDED, 2, 0, 0},
        {MENU, "2xy", RENDER_ENDED, 2, 0, 2},
        {"{label 1}{pause}\n{byte 0x0D}\n{key-exit}", "k", RENDER_WAITING, 0, 8, 0}, // a CR LF before it
        {"{label 1; at 1 1}Loop{goto 1}", "", RENDER_JUMP_BOUND, 0, 0, 0},
        {"{label 1; at 1 1}Loop{goto 1}", "abc", RENDER_JUMP_BOUND, 0, 0, 3},
    };
    for (const outcome_case& c : CASES) {
        std::string keys, error;
        ASSERT_EQ(parse_key_text(c.keys, true, &keys, &error), AUTHORING_OK) << error;
        render(c.source, keys, 20, 3);
        EXPECT_EQ(outcome_.stop, c.stop) << c.source << " " << c.keys;
        EXPECT_EQ(outcome_.keys_left, c.keys_left) << c.source << " " << c.keys;
        if (c.stop == RENDER_ENDED) {
            EXPECT_EQ(outcome_.result, c.result) << c.source << " " << c.keys;
        }
        if (c.stop == RENDER_WAITING) {
            EXPECT_EQ(outcome_.wait_at, c.wait_at) << c.source << " " << c.keys;
        }
    }
}

// The pictures of docs/screens, as listed in docs/screens/screens.txt, made
// again and compared pixel by pixel with the committed files.
TEST_F(RenderTest, TheReadmesScreensAreUpToDate)
{
    std::ifstream list(ZOREK_SOURCE_DIR "/docs/screens/screens.txt");
    ASSERT_TRUE(list);
    std::string line;
    int checked = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string png, source_path, key_text;
        fields >> png >> source_path >> key_text;
        std::ifstream in(std::string(ZOREK_SOURCE_DIR "/") + source_path, std::ios::binary);
        ASSERT_TRUE(in) << source_path;
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string keys, error;
        ASSERT_EQ(parse_key_text(key_text, true, &keys, &error), AUTHORING_OK) << error;
        indexed_image image = render(source, keys, 80, 25);
        int width = 0, height = 0;
        std::vector<uint8_t> committed;
        std::string committed_path = std::string(ZOREK_SOURCE_DIR "/docs/screens/") + png;
        ASSERT_EQ(read_png_rgb(committed_path.c_str(), &width, &height, &committed, &error), AUTHORING_OK) << error;
        ASSERT_EQ(width, image.width) << png;
        ASSERT_EQ(height, image.height) << png;
        size_t differing = 0;
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            uint8_t rgb[3];
            get_pc_color(image.pixels[i], rgb);
            differing += std::equal(rgb, rgb + 3, &committed[i * 3]) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u) << png << " is stale: make it again with the build target screens";
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

} // namespace
