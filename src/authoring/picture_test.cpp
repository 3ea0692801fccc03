// picture: images of every kind made into GIF87a files that giflib reads
// back at a PC mode's size with the image's colours, and that the viewer
// shows in that mode; large images made smaller as they are read, too large
// ones refused, damaged ones named as such.
#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <stb/stb_image_write.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "authoring/authoring.h"
#include "picture/picture.h"
#include "picture/placement.h"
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

struct rgba {
    uint8_t r, g, b, a;
};

using colour_function = std::function<rgba(int, int)>;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG written by libpng: color_type and bit_depth as libpng names them,
// Adam7 interlaced or not, each pixel colour_at(x, y): grey from its red, a
// palette of the colours used (with their alpha), 16 bits as 257 times 8.
void write_png_kind(const std::string& path, int width, int height, int color_type, int bit_depth, bool interlaced,
                    const colour_function& colour_at)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png,
                 info,
                 width,
                 height,
                 bit_depth,
                 color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::map<uint32_t, int> index_of; // a colour's RGBA to its palette index
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> colours;
        std::vector<png_byte> alphas;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                rgba c = colour_at(x, y);
                uint32_t key = uint32_t(c.r) << 24 | c.g << 16 | c.b << 8 | c.a;
                if (index_of.emplace(key, static_cast<int>(colours.size())).second) {
                    colours.push_back({c.r, c.g, c.b});
                    alphas.push_back(c.a);
                }
            }
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    if (bit_depth < 8)
        png_set_packing(png);
    int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                   : color_type == PNG_COLOR_TYPE_RGB     ? 3
                   : color_type == PNG_COLOR_TYPE_GA      ? 2
                                                          : 1;
    int bytes = bit_depth == 16 ? 2 : 1;
    std::vector<std::vector<png_byte>> rows(height,
                                            std::vector<png_byte>(static_cast<size_t>(width) * channels * bytes));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            rgba c = colour_at(x, y);
            uint8_t values[4] = {c.r, c.g, c.b, c.a};
            if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GA)
                values[1] = c.a;
            png_byte* out = &rows[y][static_cast<size_t>(x) * channels * bytes];
            if (color_type == PNG_COLOR_TYPE_PALETTE) {
                out[0] = static_cast<png_byte>(index_of[uint32_t(c.r) << 24 | c.g << 16 | c.b << 8 | c.a]);
                continue;
            }
            for (int k = 0; k < channels; ++k) {
                if (bytes == 2) {
                    out[k * 2] = out[k * 2 + 1] = values[k];
                } else {
                    out[k] = static_cast<png_byte>(values[k] >> (8 - bit_depth));
                }
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A grey PNG of width x height whose rows are all row_at(x), written a row
// at a time (each row but the first compresses to almost nothing).
void write_large_grey_png(const std::string& path, int width, int height, const std::function<uint8_t(int)>& row_at)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, 0, 0);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<png_byte> row(width);
    for (int x = 0; x < width; ++x)
        row[x] = row_at(x);
    for (int y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

enum class jpeg_kind { RGB, GREY, CMYK };

// A JPEG written by libjpeg at quality 95, baseline or progressive; CMYK as
// Adobe writes it (each ink inverted), which libjpeg stores as YCCK.
void write_jpeg_kind(const std::string& path, int width, int height, jpeg_kind kind, bool progressive,
                     const colour_function& colour_at)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = kind == jpeg_kind::GREY ? 1 : kind == jpeg_kind::CMYK ? 4 : 3;
    c.in_color_space = kind == jpeg_kind::GREY ? JCS_GRAYSCALE : kind == jpeg_kind::CMYK ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * c.input_components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba p = colour_at(x, y);
            JSAMPLE* out = &row[static_cast<size_t>(x) * c.input_components];
            if (kind == jpeg_kind::GREY) {
                out[0] = p.r;
            } else if (kind == jpeg_kind::CMYK) {
                int most = std::max({p.r, p.g, p.b});
                for (int k = 0; k < 3; ++k) {
                    int value = k == 0 ? p.r : k == 1 ? p.g : p.b;
                    out[k] = static_cast<JSAMPLE>(most == 0 ? 255 : 255 - (most - value) * 255 / most);
                }
                out[3] = static_cast<JSAMPLE>(most);
            } else {
                out[0] = p.r;
                out[1] = p.g;
                out[2] = p.b;
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// A progressive JPEG of 16 x 16 in 1 + 3 * 63 * 6 scans (each coefficient
// of each component alone, a bit at a time after its first five): a valid
// file of too many.
void write_jpeg_of_many_scans(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans = {{3, {0, 1, 2}, 0, 0, 0, 0}};
    for (int component = 0; component < 3; ++component)
        for (int k = 1; k < 64; ++k) {
            scans.push_back({1, {component}, k, k, 0, 5});
            for (int bit = 5; bit > 0; --bit)
                scans.push_back({1, {component}, k, k, bit, bit - 1});
        }
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(16 * 3, 128);
    for (int y = 0; y < 16; ++y) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// A GIF of a screen of width x height whose one image covers the rectangle
// at left, top of frame_width x frame_height, interlaced or not; a colour
// table of the colours used (opaque, at most 256).
void write_gif_kind(const std::string& path, int width, int height, int left, int top, int frame_width,
                    int frame_height, bool interlaced, const colour_function& colour_at)
{
    std::map<uint32_t, int> index_of;
    std::vector<GifColorType> colours;
    for (int y = top; y < top + frame_height; ++y)
        for (int x = left; x < left + frame_width; ++x) {
            rgba c = colour_at(x, y);
            if (index_of.emplace(uint32_t(c.r) << 16 | c.g << 8 | c.b, static_cast<int>(colours.size())).second)
                colours.push_back({c.r, c.g, c.b});
        }
    int size = 2;
    while (size < static_cast<int>(colours.size()))
        size *= 2;
    colours.resize(size);
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, left, top, frame_width, frame_height, interlaced, nullptr);
    std::vector<int> order; // the rows in the order they are stored
    if (interlaced) {
        const int START[4] = {0, 4, 2, 1}, STEP[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = START[pass]; y < frame_height; y += STEP[pass])
                order.push_back(y);
    } else {
        for (int y = 0; y < frame_height; ++y)
            order.push_back(y);
    }
    std::vector<GifPixelType> line(frame_width);
    for (int y : order) {
        for (int x = 0; x < frame_width; ++x) {
            rgba c = colour_at(left + x, top + y);
            line[x] = static_cast<GifPixelType>(index_of[uint32_t(c.r) << 16 | c.g << 8 | c.b]);
        }
        EGifPutLine(gif, line.data(), frame_width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

// Pixels of width x height as stb_image_write takes them, 3 or 4 bytes each.
std::vector<uint8_t> stb_pixels(int width, int height, int channels, const colour_function& colour_at)
{
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            rgba c = colour_at(x, y);
            pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
            if (channels == 3)
                pixels.pop_back();
        }
    return pixels;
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

bool is_dark_grey(rgb c)
{
    return c.r >= 15 && c.r < 70 && c.g >= 15 && c.g < 70 && c.b >= 15 && c.b < 70;
}

bool is_light_grey(rgb c)
{
    return c.r > 200 && c.g > 200 && c.b > 200;
}

bool is_dim_red(rgb c)
{
    return c.r > 100 && c.r < 160 && c.g < 30 && c.b < 30;
}

const rgba RED = {255, 0, 0, 255}, BLUE = {0, 0, 255, 255}, CLEAR = {0, 0, 255, 0};
const rgba DARK = {40, 40, 40, 255}, LIGHT = {230, 230, 230, 255};

TEST_F(PictureTest, EveryKindOfImageShowsItsColours)
{
    // Each image is 4:3, its left half one colour and its right half
    // another; mode 19 shows them at a quarter and three quarters across.
    const int W = 64, H = 48;
    auto two = [](rgba left, rgba right) { return [=](int x, int) { return x < W / 2 ? left : right; }; };
    struct kind_case {
        const char* name;
        std::function<void(const std::string&)> write;
        bool (*left)(rgb);
        bool (*right)(rgb);
    };
    const std::vector<kind_case> CASES = {
        {"grey.png",
         [&](auto p) { write_png_kind(p, W, H, PNG_COLOR_TYPE_GRAY, 8, false, two(DARK, LIGHT)); },
         is_dark_grey,
         is_light_grey},
        {"grey1.png",
         [&](auto p) { write_png_kind(p, W, H, PNG_COLOR_TYPE_GRAY, 1, false, two(DARK, LIGHT)); },
         is_black,
         is_light_grey},
        {"grey-alpha16.png",
         [&](auto p) {
             write_png_kind(p, W, H, PNG_COLOR_TYPE_GA, 16, false, two(LIGHT, {230, 230, 230, 0}));
         },
         is_light_grey,
         is_black},
        {"rgba.png",
         [&](auto p) { write_png_kind(p, W, H, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, two(RED, CLEAR)); },
         is_reddish,
         is_black},
        {"rgba16-half.png",
         [&](auto p) {
             write_png_kind(p, W, H, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, two({255, 0, 0, 128}, BLUE));
         },
         is_dim_red,
         is_bluish},
        {"palette-trns.png",
         [&](auto p) { write_png_kind(p, W, H, PNG_COLOR_TYPE_PALETTE, 8, false, two(RED, CLEAR)); },
         is_reddish,
         is_black},
        {"grey.jpg",
         [&](auto p) { write_jpeg_kind(p, W, H, jpeg_kind::GREY, false, two(DARK, LIGHT)); },
         is_dark_grey,
         is_light_grey},
        {"progressive.jpg",
         [&](auto p) { write_jpeg_kind(p, W, H, jpeg_kind::RGB, true, two(RED, BLUE)); },
         is_reddish,
         is_bluish},
        {"cmyk.jpg",
         [&](auto p) { write_jpeg_kind(p, W, H, jpeg_kind::CMYK, false, two(RED, BLUE)); },
         is_reddish,
         is_bluish},
        // A frame on the right half of its screen: the left is black.
        {"frame.gif",
         [&](auto p) { write_gif_kind(p, W, H, W / 2, 0, W / 2, H, true, two(RED, BLUE)); },
         is_black,
         is_bluish},
        {"rgb.bmp",
         [&](auto p) { ASSERT_NE(stbi_write_bmp(p.c_str(), W, H, 3, stb_pixels(W, H, 3, two(RED, BLUE)).data()), 0); },
         is_reddish,
         is_bluish},
        {"rgba.tga",
         [&](auto p) { ASSERT_NE(stbi_write_tga(p.c_str(), W, H, 4, stb_pixels(W, H, 4, two(RED, CLEAR)).data()), 0); },
         is_reddish,
         is_black},
    };
    for (const kind_case& c : CASES) {
        std::string image = path(c.name), out = path("out.gif"), error;
        c.write(image);
        int chosen = 0;
        ASSERT_EQ(make_picture(image.c_str(), out.c_str(), 19, &chosen, &error), AUTHORING_OK)
            << c.name << ": " << error;
        gif_read g;
        ASSERT_TRUE(read_gif(out, &g)) << c.name;
        rgb left = colour_of(g, 80, 100), right = colour_of(g, 240, 100);
        EXPECT_TRUE(c.left(left)) << c.name << ": " << int(left.r) << " " << int(left.g) << " " << int(left.b);
        EXPECT_TRUE(c.right(right)) << c.name << ": " << int(right.r) << " " << int(right.g) << " " << int(right.b);
    }
}

// Four colours in a pattern with detail at every scale.
rgba pattern(int x, int y)
{
    const rgba COLOURS[4] = {{200, 30, 30, 255}, {30, 160, 60, 255}, {40, 60, 220, 255}, {240, 240, 230, 255}};
    return COLOURS[(x / 7 + y / 5 + x * y / 1013) % 4];
}

// The same greys in a pattern.
rgba grey_pattern(int x, int y)
{
    uint8_t v = static_cast<uint8_t>(pattern(x, y).g);
    return {v, v, v, 255};
}

TEST_F(PictureTest, TheSamePixelsMakeTheSamePictureInEveryEncoding)
{
    // Interlaced or not, 8 or 16 bits, a palette or not, any format without
    // loss: the same pixels make the same bytes.  At 101 x 77 the image is
    // taken as it is; at 2561 x 203, a strip wide enough, it is made smaller
    // (by blocks of 2 x 2, the last ones cut short) as it is read, in
    // whatever order its rows come: there the encodings that differ in that
    // order are compared (and a JPEG is decoded at half its size).
    struct encoding {
        const char* name;
        bool large; // compared at the large size too
        std::function<void(const std::string&, int, int)> write;
    };
    const std::vector<encoding> COLOUR = {
        {"rgb.png", true, [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_RGB, 8, false, pattern); }},
        {"rgb16.png",
         false,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_RGB, 16, false, pattern); }},
        {"rgb-interlaced.png",
         true,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_RGB, 8, true, pattern); }},
        {"rgba16-interlaced.png",
         false,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, pattern); }},
        {"palette-interlaced.png",
         false,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_PALETTE, 8, true, pattern); }},
        {"plain.gif", false, [](auto p, int w, int h) { write_gif_kind(p, w, h, 0, 0, w, h, false, pattern); }},
        {"interlaced.gif", true, [](auto p, int w, int h) { write_gif_kind(p, w, h, 0, 0, w, h, true, pattern); }},
        {"rgb.bmp",
         true,
         [](auto p, int w, int h) {
             ASSERT_NE(stbi_write_bmp(p.c_str(), w, h, 3, stb_pixels(w, h, 3, pattern).data()), 0);
         }},
    };
    const std::vector<encoding> GREY = {
        {"grey.png",
         true,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_GRAY, 8, false, grey_pattern); }},
        {"grey16-interlaced.png",
         true,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_GRAY, 16, true, grey_pattern); }},
        {"grey-alpha.png",
         false,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_GA, 8, false, grey_pattern); }},
        {"grey-as-rgb.png",
         false,
         [](auto p, int w, int h) { write_png_kind(p, w, h, PNG_COLOR_TYPE_RGB, 8, false, grey_pattern); }},
    };
    // A progressive JPEG holds the same coefficients as a baseline one.
    const std::vector<encoding> JPEG = {
        {"baseline.jpg", true, [](auto p, int w, int h) { write_jpeg_kind(p, w, h, jpeg_kind::RGB, false, pattern); }},
        {"progressive.jpg",
         true,
         [](auto p, int w, int h) { write_jpeg_kind(p, w, h, jpeg_kind::RGB, true, pattern); }},
    };
    for (bool large : {false, true}) {
        int width = large ? 2561 : 101, height = large ? 203 : 77;
        for (const std::vector<encoding>* group : {&COLOUR, &GREY, &JPEG}) {
            std::string first;
            for (const encoding& e : *group) {
                if (large && !e.large)
                    continue;
                std::string image = path(e.name), out = path("out.gif"), error;
                e.write(image, width, height);
                int chosen = 0;
                ASSERT_EQ(make_picture(image.c_str(), out.c_str(), large ? 19 : 0, &chosen, &error), AUTHORING_OK)
                    << e.name << ": " << error;
                std::string bytes = read_file(out);
                if (first.empty())
                    first = bytes;
                EXPECT_TRUE(bytes == first)
                    << e.name << " at " << width << " x " << height << " differs from " << (*group)[0].name;
            }
        }
    }
}

// Run zorek-script with arguments, standard input from input, standard error
// into err_path, under an address space of limit bytes (0: none).  Returns
// its exit status, or -1 when a signal ended it.
int run_zorek_script(const std::vector<std::string>& arguments, const std::string& input, const std::string& err_path,
                     rlim_t limit = 0)
{
    pid_t child = fork();
    if (child == 0) {
        int in = open(input.c_str(), O_RDONLY), err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nowhere = open("/dev/null", O_WRONLY);
        if (in < 0 || err < 0 || nowhere < 0)
            _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (limit != 0) {
            struct rlimit bound = {limit, limit};
            setrlimit(RLIMIT_AS, &bound);
        }
        std::vector<char*> argv = {const_cast<char*>(ZOREK_SCRIPT_BINARY)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZOREK_SCRIPT_BINARY, argv.data());
        dprintf(STDERR_FILENO, "cannot run %s: %s\n", ZOREK_SCRIPT_BINARY, std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#endif

// The least address space, to a mebibyte, in which zorek-script makes a
// picture of a small image: its code and its libraries, and what a picture
// takes whatever the image.
rlim_t least_address_space(const std::string& small, const std::string& out, const std::string& err)
{
    rlim_t low = 1 << 20, high = rlim_t(1) << 32;
    while (high - low > (1 << 20)) {
        rlim_t middle = low + (high - low) / 2;
        (run_zorek_script({"picture", small, "-o", out}, "/dev/null", err, middle) == 0 ? high : low) = middle;
    }
    return high;
}

TEST_F(PictureTest, ALargeImageIsMadeSmallerAsItIsRead)
{
    // 20003 x 20001 grey (a few hundred KB of PNG), dark on the left and
    // light on the right, each grey one that the VGA shows exactly (no
    // dithering); blocks of 20 x 20, the last ones cut short.  It is made
    // in the address space of a small picture and 256 MB more (under
    // AddressSanitizer, which needs far more, with no limit).  It shows
    // square in mode 19, with black beside it, and its edges keep the grey
    // of their half.
    const int SIDE = 20001;
    std::string image = path("large.png"), out = path("large.gif"), err = path("err");
    write_large_grey_png(image, SIDE + 2, SIDE, [](int x) { return x < (SIDE + 2) / 2 ? uint8_t{61} : uint8_t{203}; });
    rlim_t limit = 0;
#ifndef UNDER_ADDRESS_SANITIZER
    std::string small = path("small.png");
    write_png_kind(small, 64, 48, PNG_COLOR_TYPE_RGB, 8, false, pattern);
    limit = least_address_space(small, out, err) + (rlim_t(256) << 20);
#endif
    ASSERT_EQ(run_zorek_script({"picture", image, "--mode", "19", "-o", out}, "/dev/null", err, limit), 0)
        << read_file(err);
    gif_read g;
    ASSERT_TRUE(read_gif(out, &g));
    EXPECT_TRUE(is_black(colour_of(g, 30, 100)));
    EXPECT_TRUE(is_black(colour_of(g, 290, 100)));
    EXPECT_EQ(colour_of(g, 80, 100).r, 61);
    EXPECT_EQ(colour_of(g, 240, 100).r, 203);
    for (int y : {0, 199}) { // the top and bottom rows
        EXPECT_EQ(g.pixels[static_cast<size_t>(y) * 320 + 80], g.pixels[100 * 320 + 80]) << y;
        EXPECT_EQ(g.pixels[static_cast<size_t>(y) * 320 + 240], g.pixels[100 * 320 + 240]) << y;
    }
    // Its right edge, in the last column of the image.
    int right = 240;
    while (right + 1 < 320 && !is_black(colour_of(g, right + 1, 100)))
        ++right;
    EXPECT_GT(right, 270);
    EXPECT_EQ(g.pixels[100 * 320 + right], g.pixels[100 * 320 + 240]);
}

// Big-endian bytes of a 16-bit or 32-bit number.
std::string big_endian(uint32_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

std::string little_endian(uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// A PNG's signature and header chunk, and nothing after them.
std::string png_header(uint32_t width, uint32_t height)
{
    std::string chunk = "IHDR" + big_endian(width, 4) + big_endian(height, 4) + std::string("\x08\x02\x00\x00\x00", 5);
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
    return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13, 4) + chunk + big_endian(crc, 4);
}

// A JPEG's start of image, frame header (SOF0 baseline, SOF2 progressive)
// of three components at 4:2:0 and a scan header, and nothing after them.
std::string jpeg_header(uint32_t width, uint32_t height, bool progressive)
{
    std::string frame = std::string("\xff") + (progressive ? "\xc2" : "\xc0") + big_endian(17, 2) + "\x08" +
                        big_endian(height, 2) + big_endian(width, 2) +
                        std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    std::string scan = std::string("\xff\xda", 2) + big_endian(12, 2) +
                       std::string("\x03\x01\x00\x02\x11\x03\x11\x00", 8) +
                       (progressive ? std::string("\x00\x00", 2) : std::string("\x3f\x00", 2));
    return std::string("\xff\xd8", 2) + frame + scan;
}

TEST_F(PictureTest, AnImageAboveTheBoundIsRefusedAtOnceWithTheBound)
{
    // Headers alone: what their images would take is never asked for.  And
    // a JPEG that would take a pass over its image for each of 1135 scans.
    const std::string BOUND = "at most 1073741824 pixels (as many as 32768 x 32768) and 65535 pixels a side";
    std::string gif = std::string("GIF89a") + little_endian(65535, 2) + little_endian(65535, 2) +
                      std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff;", 10);
    std::string bmp = "BM" + little_endian(54, 4) + little_endian(0, 4) + little_endian(54, 4) + little_endian(40, 4) +
                      little_endian(5000, 4) + little_endian(5000, 4) + little_endian(1, 2) + little_endian(24, 2) +
                      std::string(24, '\0');
    struct bound_case {
        const char* name;
        std::string bytes;
        std::string said;
    };
    const bound_case CASES[] = {
        {"huge.png", png_header(65500, 65500), "it is 65500 x 65500 pixels, and zorek-script reads images of " + BOUND},
        {"wide.png", png_header(70000, 16), "it is 70000 x 16 pixels, and zorek-script reads images of " + BOUND},
        {"huge.jpg",
         jpeg_header(65500, 65500, false),
         "it is 65500 x 65500 pixels, and zorek-script reads images of " + BOUND},
        {"huge.gif", gif, "it is 65535 x 65535 pixels, and zorek-script reads images of " + BOUND},
        {"big.bmp",
         bmp,
         "it is 5000 x 5000 pixels, and a BMP image is read whole, at most 8388608 pixels of it (as many as 4096 x "
         "2048); a PNG, JPEG or GIF may have 1073741824"},
        {"progressive.jpg",
         jpeg_header(20000, 20000, true),
         "it is a progressive JPEG of 20000 x 20000 pixels, which libjpeg holds whole as 1145 MB of coefficients; "
         "zorek-script allows 160 MB (a baseline JPEG of this size would convert)"},
        {"scans.jpg", "", "it is a JPEG of more than 1000 scans, where a progressive one has ten or so"},
    };
    for (const bound_case& c : CASES) {
        std::string image = c.bytes.empty() ? path(c.name) : make_fixture(c.name, c.bytes), out = path("none.gif"),
                    error;
        if (c.bytes.empty())
            write_jpeg_of_many_scans(image);
        int chosen = 0;
        EXPECT_EQ(make_picture(image.c_str(), out.c_str(), 0, &chosen, &error), AUTHORING_FAILED) << c.name;
        EXPECT_EQ(error, "cannot make a picture of " + image + ": " + c.said);
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name;
    }
}

TEST_F(PictureTest, WhatCannotBeReadIsSaidInWords)
{
    std::string png = path("whole.png"), jpeg = path("whole.jpg"), gif = path("whole.gif");
    auto noise = [](int x, int y) {
        return rgba{
            static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * y), static_cast<uint8_t>(y * 53), 255};
    };
    write_png_kind(png, 200, 150, PNG_COLOR_TYPE_RGB, 8, false, noise);
    write_jpeg_kind(jpeg, 200, 150, jpeg_kind::RGB, false, noise);
    write_gif_kind(gif, 200, 150, 0, 0, 200, 150, false, pattern);
    auto half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
    std::string damaged = read_file(png);
    damaged[damaged.find("IDAT") + 100] ^= 0x55;
    struct words_case {
        std::string name; // a file made of bytes, or a path as it is when bytes is empty
        std::string bytes;
        std::string said; // after "cannot read PATH: ", all of it or its start
    };
    const words_case CASES[] = {
        {dir, "", "Is a directory"},
        {dir + "/nonexistent.png", "", "No such file or directory"},
        {"empty.png", std::string(), "the file is empty"},
        {"notes.txt", "not an image\n", "not an image that zorek-script reads (PNG, JPEG, GIF or BMP)"},
        {"cut.png", half(read_file(png)), "the PNG file ends before its image is complete"},
        {"damaged.png", damaged, "the PNG file is damaged (IDAT: "}, // zlib's words follow
        {"cut.jpg", half(read_file(jpeg)), "the JPEG file ends before its image is complete"},
        {"no-image.jpg",
         std::string("\xff\xd8\xff\xd9", 4),
         "the JPEG file is damaged (JPEG datastream contains no image)"},
        {"cut.gif", half(read_file(gif)), "the GIF file ends before its image is complete"},
    };
    for (const words_case& c : CASES) {
        std::string image =
            c.bytes.empty() && c.name.find('/') != std::string::npos ? c.name : make_fixture(c.name, c.bytes);
        std::string out = path("none.gif"), error;
        int chosen = 0;
        EXPECT_EQ(make_picture(image.c_str(), out.c_str(), 0, &chosen, &error), AUTHORING_IO_ERROR) << c.name;
        std::string expected = "cannot read " + image + ": " + c.said;
        EXPECT_EQ(error.substr(0, c.said.back() == ' ' ? expected.size() : std::string::npos), expected);
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name;
    }
    std::string one = path("one.png"), out = path("none.gif"), error;
    write_png_kind(one, 4, 4, PNG_COLOR_TYPE_RGB, 8, false, pattern);
    int chosen = 0;
    EXPECT_EQ(make_picture(one.c_str(), out.c_str(), 12, &chosen, &error), AUTHORING_FAILED);
    EXPECT_NE(error.find("mode 12"), std::string::npos);
}

TEST_F(PictureTest, StandardInputIsAnImageToo)
{
    std::string image = path("in.png"), out = path("in.gif");
    write_png_kind(image, 64, 48, PNG_COLOR_TYPE_RGB, 8, false, pattern);
    EXPECT_EQ(run_zorek_script({"picture", "-", "--mode", "19", "-o", out}, image, path("err")), 0)
        << read_file(path("err"));
    gif_read g;
    EXPECT_TRUE(read_gif(out, &g));
}

TEST_F(PictureTest, NoMemoryIsSaidAndEndsWithTwo)
{
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer needs an address space that no limit allows";
#endif
    // An image that needs some 40 MB more than a small one, with 2 MB more.
    std::string small = path("small.png"), large = path("large.png"), out = path("out.gif"), err = path("err");
    write_png_kind(small, 64, 48, PNG_COLOR_TYPE_RGB, 8, false, pattern);
    write_large_grey_png(large, 3840, 2880, [](int x) { return static_cast<uint8_t>(x); });
    rlim_t least = least_address_space(small, out, err);
    EXPECT_EQ(run_zorek_script({"picture", large, "-o", out}, "/dev/null", err, least + (2 << 20)), 2);
    EXPECT_EQ(read_file(err), "zorek-script: cannot make a picture of " + large + ": out of memory\n");
}

} // namespace
