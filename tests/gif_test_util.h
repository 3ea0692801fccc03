// Test helpers for pictures: GIF87a files made in memory with giflib's
// encoder, the layout of their blocks, their image data re-cut into other
// sub-block sizes, and giflib's own decoding of them as the reference.
//
// Header-only; the test executable links giflib.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

// A picture to encode.  pixels holds height rows of width values, top row
// first (also for an interlaced picture: the encoder writes the rows in
// interlace order).  Values are masked to the image's table size.
struct gif_picture {
    int width = 0;       // 1..65535
    int height = 0;      // 1..65535
    int global_bits = 8; // 1..8: global colour table of 1 << bits entries; 0 for none
    int local_bits = 0;  // 1..8: local colour table of 1 << bits entries; 0 for none
    bool interlaced = false;
    int left = 0; // image position on the logical screen
    int top = 0;
    int screen_width = 0; // logical screen; 0 means the image's size
    int screen_height = 0;
    int background = 0;                // background colour index
    std::vector<GifColorType> palette; // first entries of both tables; the rest generated
    std::vector<uint8_t> pixels;
};

// Offsets into an encoded GIF file.
struct gif_layout {
    size_t image_descriptor = 0; // the 0x2C byte of the first image
    size_t image_data = 0;       // the LZW minimum code size byte
    size_t terminator = 0;       // the zero-length sub-block that ends the image data
    size_t trailer = 0;          // first byte after the image data (0x3B in our files)
};

// giflib's write callback: appends to the byte vector in UserData.
inline int gif_test_write(GifFileType* gif, const GifByteType* bytes, int count)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// A colour table of 1 << bits entries: the picture's palette first, then a
// spread of generated colours.
inline ColorMapObject* make_test_color_map(int bits, const std::vector<GifColorType>& palette)
{
    int count = 1 << bits;
    std::vector<GifColorType> colors(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (static_cast<size_t>(i) < palette.size()) {
            colors[static_cast<size_t>(i)] = palette[static_cast<size_t>(i)];
        } else {
            colors[static_cast<size_t>(i)] = GifColorType{static_cast<GifByteType>(i * 37),
                                                          static_cast<GifByteType>(i * 91 + 17),
                                                          static_cast<GifByteType>(255 - i)};
        }
    }
    return GifMakeMapObject(count, colors.data());
}

// The picture row stored at each position of the data: 0, 1, 2, ... or the
// four interlace passes (every 8th row from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1).
inline std::vector<int> gif_stream_row_order(int height, bool interlaced)
{
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    const int starts[4] = {0, 4, 2, 1};
    const int steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

// Encode the picture as a GIF87a file.  Returns the file's bytes, or an empty
// vector when giflib refuses.
inline std::vector<uint8_t> encode_gif87a(const gif_picture& picture)
{
    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, gif_test_write, &error);
    if (gif == nullptr) {
        return {};
    }
    EGifSetGifVersion(gif, false);
    ColorMapObject* global_map =
        picture.global_bits > 0 ? make_test_color_map(picture.global_bits, picture.palette) : nullptr;
    ColorMapObject* local_map =
        picture.local_bits > 0 ? make_test_color_map(picture.local_bits, picture.palette) : nullptr;
    int screen_width = picture.screen_width > 0 ? picture.screen_width : picture.width;
    int screen_height = picture.screen_height > 0 ? picture.screen_height : picture.height;
    int color_resolution = picture.global_bits > 0 ? picture.global_bits : 8;
    bool ok =
        EGifPutScreenDesc(gif, screen_width, screen_height, color_resolution, picture.background, global_map) ==
            GIF_OK &&
        EGifPutImageDesc(
            gif, picture.left, picture.top, picture.width, picture.height, picture.interlaced, local_map) == GIF_OK;
    // EGifPutLine masks the values in place, so each row goes through a copy.
    std::vector<GifPixelType> line(static_cast<size_t>(picture.width));
    for (int y : gif_stream_row_order(picture.height, picture.interlaced)) {
        if (!ok) {
            break;
        }
        const uint8_t* from = picture.pixels.data() + static_cast<size_t>(y) * picture.width;
        line.assign(from, from + picture.width);
        ok = EGifPutLine(gif, line.data(), picture.width) == GIF_OK;
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        ok = false;
    }
    GifFreeMapObject(global_map);
    GifFreeMapObject(local_map);
    return ok ? bytes : std::vector<uint8_t>{};
}

// Find the first image's blocks in a GIF file.  Returns false when the file
// is cut short or holds no image.
inline bool find_gif_layout(const std::vector<uint8_t>& gif, gif_layout* layout)
{
    size_t at = 13; // signature and logical screen descriptor
    if (gif.size() < at) {
        return false;
    }
    if (gif[10] & 0x80) {
        at += 3u << ((gif[10] & 7) + 1);
    }
    while (at < gif.size() && gif[at] == 0x21) { // extension: label, then sub-blocks
        at += 2;
        while (at < gif.size() && gif[at] != 0) {
            at += gif[at] + 1u;
        }
        ++at;
    }
    if (at + 10 > gif.size() || gif[at] != 0x2C) {
        return false;
    }
    layout->image_descriptor = at;
    uint8_t packed = gif[at + 9];
    at += 10;
    if (packed & 0x80) {
        at += 3u << ((packed & 7) + 1);
    }
    layout->image_data = at;
    ++at;
    while (at < gif.size() && gif[at] != 0) {
        at += gif[at] + 1u;
    }
    if (at >= gif.size()) {
        return false;
    }
    layout->terminator = at;
    layout->trailer = at + 1;
    return true;
}

// The same file with its image data cut into sub-blocks of block_size bytes
// (1..255, the last one shorter).  Returns an empty vector for a file
// without an image.
inline std::vector<uint8_t> rechunk_image_data(const std::vector<uint8_t>& gif, int block_size)
{
    gif_layout layout;
    if (!find_gif_layout(gif, &layout)) {
        return {};
    }
    std::vector<uint8_t> data;
    for (size_t at = layout.image_data + 1; gif[at] != 0; at += gif[at] + 1u) {
        data.insert(
            data.end(), gif.begin() + static_cast<long>(at) + 1, gif.begin() + static_cast<long>(at) + 1 + gif[at]);
    }
    std::vector<uint8_t> out(gif.begin(), gif.begin() + static_cast<long>(layout.image_data) + 1);
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(block_size)) {
        size_t count = std::min(static_cast<size_t>(block_size), data.size() - at);
        out.push_back(static_cast<uint8_t>(count));
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + count));
    }
    out.push_back(0);
    out.insert(out.end(), gif.begin() + static_cast<long>(layout.trailer), gif.end());
    return out;
}

// A read position in memory for giflib's decoder.
struct gif_test_source {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// giflib's read callback over a gif_test_source in UserData.
inline int gif_test_read(GifFileType* gif, GifByteType* to, int count)
{
    auto* source = static_cast<gif_test_source*>(gif->UserData);
    size_t left = source->size - source->at;
    size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    std::copy(source->bytes + source->at, source->bytes + source->at + n, to);
    source->at += n;
    return static_cast<int>(n);
}

// The first image's rows as giflib's DGifGetLine gives them: in the order
// they stand in the data (interlace passes not undone).  Returns false when
// giflib refuses the file.
inline bool decode_rows_with_giflib(const std::vector<uint8_t>& gif, std::vector<std::vector<uint8_t>>* rows)
{
    gif_test_source source{gif.data(), gif.size(), 0};
    int error = 0;
    GifFileType* file = DGifOpen(&source, gif_test_read, &error);
    if (file == nullptr) {
        return false;
    }
    bool ok = false;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(file, &type) == GIF_OK && type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(file, &code, &block) != GIF_OK) {
            break;
        }
        while (block != nullptr && DGifGetExtensionNext(file, &block) == GIF_OK) {
        }
    }
    if (type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(file) == GIF_OK) {
        int width = file->Image.Width;
        int height = file->Image.Height;
        rows->assign(static_cast<size_t>(height), std::vector<uint8_t>(static_cast<size_t>(width)));
        ok = true;
        for (int y = 0; y < height && ok; ++y) {
            ok = DGifGetLine(file, (*rows)[static_cast<size_t>(y)].data(), width) == GIF_OK;
        }
    }
    DGifCloseFile(file, &error);
    return ok;
}

// Fill the picture with pseudo-random values below color_count, the same
// for the same seed.
inline void fill_random_pixels(gif_picture* picture, int color_count, uint32_t seed)
{
    std::mt19937 random(seed);
    picture->pixels.resize(static_cast<size_t>(picture->width) * picture->height);
    for (uint8_t& pixel : picture->pixels) {
        pixel = static_cast<uint8_t>(random() % static_cast<uint32_t>(color_count));
    }
}

// Fill the picture with a diagonal gradient over color_count values, with
// runs as long as the picture allows: long repeated strings for the table.
inline void fill_gradient_pixels(gif_picture* picture, int color_count)
{
    picture->pixels.resize(static_cast<size_t>(picture->width) * picture->height);
    int span = picture->width + picture->height;
    for (int y = 0; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x) {
            picture->pixels[static_cast<size_t>(y) * picture->width + x] =
                static_cast<uint8_t>(static_cast<long>(x + y) * color_count / span);
        }
    }
}
