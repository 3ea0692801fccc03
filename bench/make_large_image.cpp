// make_large_image KIND WIDTH HEIGHT FILE: write a large image for
// tools/measure-large.sh, a row at a time, without holding it.
//
//   grey, grey-alpha, rgb, rgba, rgba16   a PNG of that colour type (8 bits a
//                                         component, rgba16 16), its left
//                                         half dark and its right half light,
//                                         every row the same: a few hundred
//                                         KB for 20000 x 20000
//   rgba-interlaced                       the same RGBA PNG, Adam7 interlaced
//   jpeg, jpeg-progressive                a JPEG at quality 85 of shades and
//                                         noise, baseline or progressive
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace {

// The PNG colour type and bytes a pixel of a kind; false when it is no PNG kind.
bool find_png_kind(const std::string& kind, int* color_type, int* channels, int* bit_depth, bool* interlaced)
{
    struct png_kind {
        const char* name;
        int color_type, channels, bit_depth;
        bool interlaced;
    };
    const png_kind KINDS[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 1, 8, false},
        {"grey-alpha", PNG_COLOR_TYPE_GA, 2, 8, false},
        {"rgb", PNG_COLOR_TYPE_RGB, 3, 8, false},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 4, 8, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 4, 16, false},
        {"rgba-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 4, 8, true},
    };
    for (const png_kind& k : KINDS)
        if (kind == k.name) {
            *color_type = k.color_type;
            *channels = k.channels;
            *bit_depth = k.bit_depth;
            *interlaced = k.interlaced;
            return true;
        }
    return false;
}

// The PNG: the same row height times (each pass's rows for an interlaced one).
int write_png(FILE* f, int width, int height, int color_type, int channels, int bit_depth, bool interlaced)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)))
        return 1;
    png_init_io(png, f);
    png_set_IHDR(png,
                 info,
                 static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height),
                 bit_depth,
                 color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Each row the same as the one above: the up filter makes it zeros.
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_write_info(png, info);
    int bytes = bit_depth / 8;
    std::vector<png_byte> row(static_cast<size_t>(width) * channels * bytes);
    for (int x = 0; x < width; ++x)
        for (int k = 0; k < channels * bytes; ++k) {
            bool alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 && k / bytes == channels - 1;
            row[static_cast<size_t>(x) * channels * bytes + k] = static_cast<png_byte>(alpha           ? 255
                                                                                       : x < width / 2 ? 60 + k * 20
                                                                                                       : 200 - k * 10);
        }
    int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

// The JPEG: shades that change across and down, and a little noise.
int write_jpeg(FILE* f, int width, int height, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    unsigned noise = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            int n = static_cast<int>(noise >> 28);
            row[static_cast<size_t>(x) * 3] = static_cast<JSAMPLE>((x / 64 + n) & 0xFF);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<JSAMPLE>((y / 64 + n) & 0xFF);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(((x + y) / 128) & 0xFF);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_large_image KIND WIDTH HEIGHT FILE\n");
        return 2;
    }
    std::string kind = argv[1];
    int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    int color_type = 0, channels = 0, bit_depth = 0;
    bool interlaced = false;
    bool png = find_png_kind(kind, &color_type, &channels, &bit_depth, &interlaced);
    if (!png && kind != "jpeg" && kind != "jpeg-progressive") {
        std::fprintf(stderr, "make_large_image: no kind %s\n", argv[1]);
        return 2;
    }
    if (width < 1 || height < 1 || (!png && (width > 65500 || height > 65500))) {
        std::fprintf(stderr, "make_large_image: a size is outside what the kind can have\n");
        return 2;
    }
    FILE* f = std::fopen(argv[4], "wb");
    if (f == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    int status = png ? write_png(f, width, height, color_type, channels, bit_depth, interlaced)
                     : write_jpeg(f, width, height, kind == "jpeg-progressive");
    if (std::fclose(f) != 0 || status != 0) {
        std::fprintf(stderr, "make_large_image: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
