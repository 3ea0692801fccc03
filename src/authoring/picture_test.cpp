// picture: a PNG, a JPEG and a GIF89a made into GIF87a files that giflib
// reads back at a PC mode's size with the image's colours, and that the
// viewer shows in that mode.
#include <gif_lib.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authoring/authoring.h"
#include "picture/picture.h"
#include "screen/screen.h"
#include "temp_dir.h"

namespace {

struct rgb {
    uint8_t r, g, b;
};

// What giflib reads back from a file.
struct gif_read {
    std::string version; // "GIF87a" or "GIF89a"
    int width = 0, height = 0;
    int colors = 0;
    std::vector<rgb> palette;
    std::vector<uint8_t> pixels; // of the first image, which covers the screen
    int extensions = 0;
};

bool read_gif(const std::string& path, gif_read* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char signature[6] = {};
    size_t n = std::fread(signature, 1, 6, f);
    std::fclose(f);
    out->version.assign(signature, n);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SColorMap == nullptr)
        return false;
    out->width = gif->SWidth;
    out->height = gif->SHeight;
    out->colors = gif->SColorMap->ColorCount;
    for (int i = 0; i < out->colors; ++i)
        out->palette.push_back(
            {gif->SColorMap->Colors[i].Red, gif->SColorMap->Colors[i].Green, gif->SColorMap->Colors[i].Blue});
    const SavedImage& image = gif->SavedImages[0];
    bool covers = image.ImageDesc.Left == 0 && image.ImageDesc.Top == 0 && image.ImageDesc.Width == gif->SWidth &&
                  image.ImageDesc.Height == gif->SHeight;
    out->pixels.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(gif->SWidth) * gif->SHeight);
    out->extensions = image.ExtensionBlockCount + gif->ExtensionBlockCount;
    DGifCloseFile(gif, &error);
    return covers;
}

class PictureTest : public TempDirTest {
protected:
    void SetUp() override { TempDirTest::SetUp(); }
    std::string path(const std::string& name) { return dir + "/" + name; }
    // An RGB image of width x height from colour_at(x, y).
    static std::vector<uint8_t> make_rgb(int width, int height, const std::function<rgb(int, int)>& colour_at)
    {
        std::vector<uint8_t> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                rgb c = colour_at(x, y);
                pixels.insert(pixels.end(), {c.r, c.g, c.b});
            }
        return pixels;
    }
    std::string write_png_file(const std::string& name, int width, int height, const std::function<rgb(int, int)>& f)
    {
        std::string p = path(name);
        std::vector<uint8_t> pixels = make_rgb(width, height, f);
        EXPECT_NE(stbi_write_png(p.c_str(), width, height, 3, pixels.data(), width * 3), 0);
        return p;
    }
    std::string write_jpeg_file(const std::string& name, int width, int height, const std::function<rgb(int, int)>& f)
    {
        std::string p = path(name);
        std::vector<uint8_t> pixels = make_rgb(width, height, f);
        EXPECT_NE(stbi_write_jpg(p.c_str(), width, height, 3, pixels.data(), 95), 0);
        return p;
    }
    // A GIF89a of two frames: a transparent colour in the first (it shows
    // black) and a second frame all green that must not be shown.
    std::string write_gif89a_file(const std::string& name, int width, int height)
    {
        std::string p = path(name);
        int error = 0;
        GifFileType* gif = EGifOpenFileName(p.c_str(), false, &error);
        EXPECT_NE(gif, nullptr);
        GifColorType colors[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
        ColorMapObject* map = GifMakeMapObject(4, colors);
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, width, height, 8, 0, map);
        GraphicsControlBlock control = {0, false, 10, 3}; // colour 3 is transparent
        GifByteType extension[4];
        size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        std::vector<GifPixelType> row(width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                row[x] = y < 4 ? 3 : x < width / 2 ? 0 : 1;
            EGifPutLine(gif, row.data(), width);
        }
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 2);
            EGifPutLine(gif, row.data(), width);
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        return p;
    }
};

rgb colour_of(const gif_read& g, int x, int y)
{
    return g.palette[g.pixels[static_cast<size_t>(y) * g.width + x]];
}

bool is_reddish(rgb c)
{
    return c.r > 200 && c.g < 60 && c.b < 60;
}

bool is_bluish(rgb c)
{
    return c.b > 200 && c.r < 60 && c.g < 60;
}

bool is_black(rgb c)
{
    return c.r < 8 && c.g < 8 && c.b < 8;
}

// Red on the left half, blue on the right.
rgb halves(int x, int y, int width)
{
    (void)y;
    return x < width / 2 ? rgb{255, 0, 0} : rgb{0, 0, 255};
}

TEST_F(PictureTest, PngJpegAndGif89aBecomeGif87aAtTheModesSizeWithTheirColours)
{
    struct picture_case {
        std::string image;
        int mode;
        int width, height, colors;
    };
    const std::vector<picture_case> CASES = {
        {write_png_file("halves.png", 200, 150, [](int x, int y) { return halves(x, y, 200); }), 19, 320, 200, 256},
        {write_jpeg_file("halves.jpg", 200, 150, [](int x, int y) { return halves(x, y, 200); }), 18, 640, 480, 16},
        {write_gif89a_file("halves.gif", 200, 150), 13, 320, 200, 16},
        {write_png_file("small.png", 40, 30, [](int x, int y) { return halves(x, y, 40); }), 4, 320, 200, 4},
    };
    for (const picture_case& c : CASES) {
        std::string out = path("out.gif"), error;
        int chosen = 0;
        ASSERT_EQ(make_picture(c.image.c_str(), out.c_str(), c.mode, &chosen, &error), AUTHORING_OK) << error;
        EXPECT_EQ(chosen, c.mode);
        gif_read g;
        ASSERT_TRUE(read_gif(out, &g)) << c.image;
        EXPECT_EQ(g.version, "GIF87a");
        EXPECT_EQ(g.extensions, 0);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.colors, c.colors);
        // A 4:3 image fills the 4:3 screen: red left, blue right, in every mode.
        rgb left = colour_of(g, c.width / 4, c.height / 2), right = colour_of(g, 3 * c.width / 4, c.height / 2);
        EXPECT_TRUE(is_reddish(left)) << c.image << ": " << int(left.r) << " " << int(left.g) << " " << int(left.b);
        EXPECT_TRUE(is_bluish(right)) << c.image << ": " << int(right.r) << " " << int(right.g) << " " << int(right.b);
        // Each colour is what the VGA's 6-bit registers give back exactly.
        for (const rgb& p : g.palette)
            for (uint8_t v : {p.r, p.g, p.b})
                EXPECT_EQ((255 * (63 * v / 255) + 62) / 63, v);
    }
    // The GIF89a's first frame is taken, its transparent rows shown black.
    std::string out = path("first.gif"), error;
    int chosen = 0;
    ASSERT_EQ(make_picture(CASES[2].image.c_str(), out.c_str(), 19, &chosen, &error), AUTHORING_OK) << error;
    gif_read g;
    ASSERT_TRUE(read_gif(out, &g));
    EXPECT_TRUE(is_black(colour_of(g, 160, 1)));
    EXPECT_TRUE(is_reddish(colour_of(g, 80, 150)));
}

TEST_F(PictureTest, ImagesKeepTheirShapeOnTheFourByThreeScreen)
{
    // A square image shows square: 3/4 of the screen's width in every mode,
    // whatever the shape of the mode's pixels; black beside it.
    std::string square = write_png_file("square.png", 90, 90, [](int, int) { return rgb{255, 0, 0}; });
    struct shape_case {
        int mode;
        int width;       // the mode's
        int image_width; // the square's, in the mode's pixels
    };
    for (const shape_case& c : {shape_case{19, 320, 240}, shape_case{18, 640, 480}, shape_case{16, 640, 480}}) {
        std::string out = path("square.gif"), error;
        int chosen = 0;
        ASSERT_EQ(make_picture(square.c_str(), out.c_str(), c.mode, &chosen, &error), AUTHORING_OK) << error;
        gif_read g;
        ASSERT_TRUE(read_gif(out, &g));
        int left = (c.width - c.image_width) / 2, y = g.height / 2;
        EXPECT_TRUE(is_black(colour_of(g, left - 2, y))) << c.mode;
        EXPECT_TRUE(is_reddish(colour_of(g, left + 2, y))) << c.mode;
        EXPECT_TRUE(is_reddish(colour_of(g, left + c.image_width - 3, y))) << c.mode;
        EXPECT_TRUE(is_black(colour_of(g, left + c.image_width + 1, y))) << c.mode;
        EXPECT_TRUE(is_reddish(colour_of(g, c.width / 2, 0))) << c.mode; // top to bottom
    }
}

TEST_F(PictureTest, TheViewerShowsEachPictureInItsMode)
{
    std::string image = write_png_file("halves.png", 160, 120, [](int x, int y) { return halves(x, y, 160); });
    for (int mode : {4, 5, 6, 13, 14, 15, 16, 17, 18, 19}) {
        std::string out = path("mode.gif"), error;
        int chosen = 0;
        ASSERT_EQ(make_picture(image.c_str(), out.c_str(), mode, &chosen, &error), AUTHORING_OK) << error;
        FILE* f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 6, SEEK_SET); // the viewer is handed the file after its signature
        start_screen_model(25, 80);
        g_placement = placement_state{0, 0, 1, 0, 0, 0, 0, 0, 0};
        try {
            view_gif(f); // drawn, then its key wait finds no key
            ADD_FAILURE() << "mode " << mode << ": the picture was not shown";
        } catch (const screen_break&) {
        }
        std::fclose(f);
        EXPECT_EQ(get_video_mode(), mode);
        video_config config;
        get_video_config(&config);
        int x = config.num_x_pixels / 4, y = config.num_y_pixels / 2;
        if (mode == 15) {
            // No colours: the brighter red is dithered with more lit pixels
            // than the blue.
            int lit_left = 0, lit_right = 0;
            for (int dy = -20; dy < 20; ++dy)
                for (int dx = -20; dx < 20; ++dx) {
                    lit_left += read_pixel(static_cast<int16_t>(x + dx), static_cast<int16_t>(y + dy));
                    lit_right += read_pixel(static_cast<int16_t>(3 * x + dx), static_cast<int16_t>(y + dy));
                }
            EXPECT_GT(lit_left, lit_right + 100);
            continue;
        }
        uint8_t left = read_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y));
        uint8_t right = read_pixel(static_cast<int16_t>(3 * x), static_cast<int16_t>(y));
        palette_entry red = read_palette(left), blue = read_palette(right);
        EXPECT_GT(red & 0x3F, 40u) << "mode " << mode; // 6-bit components
        EXPECT_LT((red >> 16) & 0x3F, 20u) << "mode " << mode;
        EXPECT_GT((blue >> 16) & 0x3F, 40u) << "mode " << mode;
        EXPECT_LT(blue & 0x3F, 20u) << "mode " << mode;
    }
    set_video_mode(DEFAULT_MODE);
}

TEST_F(PictureTest, TheDefaultModeIsTheCloserOfNineteenAndEighteen)
{
    // A smooth photo-like image wants 256 colours; sharp lines in four
    // colours want 640 x 480.
    std::string smooth = write_png_file("smooth.png", 400, 300, [](int x, int y) {
        return rgb{static_cast<uint8_t>(x * 255 / 399),
                   static_cast<uint8_t>(y * 255 / 299),
                   static_cast<uint8_t>((x + y) * 255 / 698)};
    });
    std::string lines = write_png_file("lines.png", 640, 480, [](int x, int y) {
        return (x / 2 + y / 2) % 2 == 0 ? rgb{255, 255, 255} : (x < 320 ? rgb{0, 0, 0} : rgb{255, 0, 0});
    });
    std::string out = path("default.gif"), error;
    int chosen = 0;
    ASSERT_EQ(make_picture(smooth.c_str(), out.c_str(), 0, &chosen, &error), AUTHORING_OK) << error;
    EXPECT_EQ(chosen, 19);
    ASSERT_EQ(make_picture(lines.c_str(), out.c_str(), 0, &chosen, &error), AUTHORING_OK) << error;
    EXPECT_EQ(chosen, 18);
}

TEST_F(PictureTest, RefusesWhatItCannotMakeAndWritesNothing)
{
    std::string out = path("none.gif"), error;
    int chosen = 0;
    std::string image = write_png_file("one.png", 4, 4, [](int, int) { return rgb{1, 2, 3}; });
    EXPECT_EQ(make_picture(image.c_str(), out.c_str(), 12, &chosen, &error), AUTHORING_FAILED);
    EXPECT_NE(error.find("mode 12"), std::string::npos);
    std::string junk = path("junk.png");
    ASSERT_EQ(write_whole_file(junk.c_str(), "not an image", &error), AUTHORING_OK);
    EXPECT_EQ(make_picture(junk.c_str(), out.c_str(), 0, &chosen, &error), AUTHORING_IO_ERROR);
    EXPECT_EQ(make_picture("/nonexistent.png", out.c_str(), 0, &chosen, &error), AUTHORING_IO_ERROR);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

} // namespace
