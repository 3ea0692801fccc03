// Write the fuzz seeds: fuzz_make_seeds DIR writes DIR/picture, DIR/script,
// DIR/keys, DIR/text, DIR/presenter and DIR/image (build target fuzz_seeds
// runs it on fuzz/seeds).
// The pictures are encoded by giflib, as an independent encoder, the images
// by libpng and libjpeg; the input formats are described in fuzz/README.md.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <png.h>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace {

// Holds the raw content of a seed while it is built. The giflib and libpng callbacks append to
// one, the input builders put a target's header in front, and write_seed writes the result out
// unchanged.
typedef std::vector<uint8_t> bytes;

// Set once by main from its argument, before the write functions run; write_seed builds its paths
// from it.
std::string g_root; // the seeds directory

// The bytes of text.
bytes make_bytes(const std::string& text)
{
    // Copying by iterators keeps NUL bytes inside the text. A char above 0x7F converts modulo 256,
    // so '\xF5' becomes 0xF5 whether char is signed or not.
    return bytes(text.begin(), text.end());
}

// Write one seed file, DIR/target/name; exits on failure.
void write_seed(const char* target, const std::string& name, const bytes& content)
{
    std::string directory = g_root + "/" + target;
    // mkdir makes one level at a time, so the root comes before the target's directory, and the
    // parent of the root must exist already. The results are not looked at: on a second run both
    // directories are there and mkdir fails harmlessly, while a directory that really could not be
    // made shows up as a failed fopen below.
    mkdir(g_root.c_str(), 0755);
    mkdir(directory.c_str(), 0755);
    std::string path = directory + "/" + name;
    // Opening with "wb" empties an existing file, so a second run replaces seeds of the same name.
    // Files under names no longer written stay in the directory.
    FILE* file = std::fopen(path.c_str(), "wb");
    // fclose is checked as well because stdio buffers: a full disk may show only when the last
    // bytes are flushed. Empty content passes, as fwrite then returns 0, which equals the size.
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// An input with keys first: the key count, the keys, then the rest.
bytes with_keys(const std::string& keys, const bytes& rest)
{
    bytes out;
    // The count is a single byte, so keys may hold at most 255 bytes; 256 would be stored as 0 and
    // the keys read as part of the rest. split_keyed_input takes the input apart again on the
    // target's side.
    out.push_back(static_cast<uint8_t>(keys.size()));
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// ---- pictures ------------------------------------------------------------------

struct picture {
    // The order of the fields matters: write_pictures and write_images fill this struct by
    // position. The screen size and the image rectangle are independent, so an image may be
    // smaller than its screen or lie away from the corner.
    int screen_width, screen_height;
    // Must be a power of two, since GifMakeMapObject refuses other counts, and at least 2, since
    // make_color_map divides by colors - 1.
    int colors; // 2, 4, ... 256
    int left, top, width, height;
    bool interlaced;
    bool local_table;
};

// giflib's output function: append to the vector in UserData.
int write_to_vector(GifFileType* gif, const GifByteType* data, int count)
{
    // UserData is the pointer encode_gif gave to EGifOpen, so that vector has to outlive the
    // GifFileType. Returning count tells giflib that the whole piece was written; a smaller number
    // would be taken as a write error.
    bytes* out = static_cast<bytes*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// A colour map of colors entries running through red, green and blue;
// shift makes a second one that differs from the first.
ColorMapObject* make_color_map(int colors, int shift)
{
    std::vector<GifColorType> entries(static_cast<size_t>(colors));
    for (int i = 0; i < colors; i++) {
        // With 4 colours and shift 0, red runs 0, 85, 170, 255, green 0, 97, 194, 35 (291 & 0xFF)
        // and blue 255, 170, 85, 0. Shift 40 turns red into 40, 125, 210, 39, the last one
        // wrapping, and leaves blue alone.
        entries[i].Red = static_cast<GifByteType>((i * 255 / (colors - 1) + shift) & 0xFF);
        entries[i].Green = static_cast<GifByteType>((i * 97 + shift) & 0xFF);
        entries[i].Blue = static_cast<GifByteType>(255 - i * 255 / (colors - 1));
    }
    // giflib copies the entries, so the vector may go when this returns. The caller owns the map
    // and frees it with GifFreeMapObject.
    return GifMakeMapObject(colors, entries.data());
}

// The whole GIF87a file of p, pixels a pattern of diagonal stripes.
bytes encode_gif(const picture& p)
{
    bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    if (gif == nullptr) {
        std::fprintf(stderr, "EGifOpen: %s\n", GifErrorString(error));
        std::exit(1);
    }
    // Has to come before EGifPutScreenDesc, which writes the signature; false asks for GIF87a
    // instead of GIF89a.
    EGifSetGifVersion(gif, false);
    ColorMapObject* global = make_color_map(p.colors, 0);
    // The shift of 40 gives the same pixel index different colours in the two tables, so a decoder
    // that used the global table in place of the local one would show another picture.
    ColorMapObject* local = p.local_table ? make_color_map(p.colors, 40) : nullptr;
    // The smallest number of bits that can index the colours: 2 gives 1, 16 gives 4, 256 gives 8.
    // It is passed on as the colour resolution of the screen descriptor.
    int bits = 1;
    while ((1 << bits) < p.colors)
        bits++;
    // The screen descriptor must be written before the image descriptor. giflib keeps its own
    // copies of the colour maps, so global and local still belong to this function and are freed
    // after the file is closed.
    if (EGifPutScreenDesc(gif, p.screen_width, p.screen_height, bits, 0, global) == GIF_ERROR ||
        EGifPutImageDesc(gif, p.left, p.top, p.width, p.height, p.interlaced, local) == GIF_ERROR) {
        std::fprintf(stderr, "giflib: %s\n", GifErrorString(gif->Error));
        std::exit(1);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(p.width));
    // A stripe is two pixels wide: x + y of 8 and 9 both give 4, which is index 0 with 4 colours.
    // Rows are stored in the order they are given, since EGifPutLine does not rearrange them; in
    // an interlaced picture of 16 rows the second one written is therefore shown as row 8, not row
    // 1.
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < p.width; x++)
            line[x] = static_cast<GifPixelType>(((x + y) / 2) % p.colors);
        if (EGifPutLine(gif, line.data(), p.width) == GIF_ERROR) {
            std::fprintf(stderr, "EGifPutLine: %s\n", GifErrorString(gif->Error));
            std::exit(1);
        }
    }
    // Closing writes the trailer byte ';' through write_to_vector and frees gif, so out is
    // complete only from here on and gif may not be used again.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    if (local != nullptr)
        GifFreeMapObject(local);
    // picture_input drops the first six bytes without looking at them, so the signature is checked
    // here, where a wrong one can still stop the run.
    if (out.size() < 6 || std::string(out.begin(), out.begin() + 6) != "GIF87a") {
        std::fprintf(stderr, "giflib did not write GIF87a\n");
        std::exit(1);
    }
    return out;
}

// Offset of the LZW minimum code size byte in a file made by encode_gif.
size_t code_size_offset(const picture& p)
{
    // Before the code size byte come 6 bytes of signature, 7 of screen descriptor, 3 for each
    // global colour, 10 of image descriptor with its separator, and the local table if there is
    // one. With 4 colours that is 6 + 7 + 12 + 10 = 35, or 47 with a local table. The sum holds
    // because encode_gif writes no extension blocks; adding one would shift the offset.
    size_t table = 3 * static_cast<size_t>(p.colors);
    return 6 + 7 + table + 10 + (p.local_table ? table : 0);
}

// The same file with its image data cut into sub-blocks of one byte.
bytes reblock_one_byte(const picture& p, const bytes& gif)
{
    // The headers and the code size byte are copied as they are, hence at + 1. Only the cutting
    // into sub-blocks changes, so the LZW stream and the picture stay the same.
    size_t at = code_size_offset(p);
    bytes out(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(at + 1));
    bytes data;
    // Each sub-block is a count followed by that many bytes, so the next count lies gif[i] + 1
    // further on; a count of 0 ends the data. There is no bounds check, so gif must be a whole
    // file from encode_gif, not one that was cut.
    for (size_t i = at + 1; gif[i] != 0; i += gif[i] + 1u)
        data.insert(data.end(),
                    gif.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    gif.begin() + static_cast<std::ptrdiff_t>(i + 1 + gif[i]));
    // A block 03 a b c comes out as 01 a 01 b 01 c.
    for (uint8_t b : data) {
        out.push_back(1);
        out.push_back(b);
    }
    // The loop above stopped before the ending 0 and the trailer, so both are put back by hand.
    out.push_back(0);
    out.push_back(';');
    return out;
}

// The viewer's input: no keys, the stream after the signature.
bytes picture_input(const bytes& gif, const std::string& keys = "")
{
    // gif must hold at least the six bytes of the signature. The shortest one passed in is the
    // nine-byte cut_in_header.
    return with_keys(keys, bytes(gif.begin() + 6, gif.end()));
}

// Write the picture seeds.
void write_pictures()
{
    //                         screen       colours left top  w    h    interlaced local
    const picture mono = {32, 8, 2, 0, 0, 32, 8, false, false};
    const picture gray = {16, 16, 4, 0, 0, 16, 16, false, false};
    const picture colors16 = {40, 30, 16, 0, 0, 40, 30, false, false};
    const picture colors256 = {20, 10, 256, 0, 0, 20, 10, false, false};
    const picture interlaced = {16, 16, 16, 0, 0, 16, 16, true, false};
    const picture local = {8, 8, 4, 0, 0, 8, 8, false, true};
    // An image of 20 x 12 placed at 10, 10, so it covers only part of its 64 x 64 screen.
    const picture offset = {64, 64, 16, 10, 10, 20, 12, false, false};
    // 500 rows are more than the 480 lines of the tallest standard VGA mode. The images stay
    // narrow, or low in the case of wide, to keep the seed files small.
    const picture tall = {4, 500, 2, 0, 0, 4, 500, false, false};
    // Interlacing stores the 280 rows in four passes of 35, 35, 70 and 140 rows.
    const picture tall_interlaced = {3, 280, 4, 0, 0, 3, 280, true, false};
    const picture wide = {700, 2, 16, 0, 0, 700, 2, false, false};
    const picture column = {1, 20, 2, 0, 0, 1, 20, false, false};
    // Here the screen size makes the case: 640 x 350 and 640 x 480 are the sizes of the BIOS modes
    // 15 and 18. The images themselves have only six pixels.
    const picture mode15 = {640, 350, 2, 0, 0, 2, 3, false, false};
    const picture mode18 = {640, 480, 16, 0, 0, 3, 2, false, false};

    write_seed("picture", "mono_32x8", picture_input(encode_gif(mono)));
    write_seed("picture", "gray_16x16", picture_input(encode_gif(gray)));
    write_seed("picture", "colors16_40x30", picture_input(encode_gif(colors16)));
    write_seed("picture", "colors256_20x10", picture_input(encode_gif(colors256)));
    write_seed("picture", "interlaced_16x16", picture_input(encode_gif(interlaced)));
    write_seed("picture", "local_table_8x8", picture_input(encode_gif(local)));
    write_seed("picture", "offset_20x12_at_10_10", picture_input(encode_gif(offset)));
    write_seed("picture", "tall_4x500", picture_input(encode_gif(tall)));
    write_seed("picture", "tall_interlaced_3x280", picture_input(encode_gif(tall_interlaced)));
    write_seed("picture", "wide_700x2", picture_input(encode_gif(wide)));
    write_seed("picture", "column_1x20", picture_input(encode_gif(column)));
    write_seed("picture", "mode15_screen", picture_input(encode_gif(mode15)));
    write_seed("picture", "mode18_screen", picture_input(encode_gif(mode18)));

    // Encoded once and used as the base of the damaged and keyed seeds below. They patch or cut
    // copies, so g itself stays whole.
    bytes g = encode_gif(gray);
    write_seed("picture", "one_byte_subblocks_16x16", picture_input(reblock_one_byte(gray, g)));
    write_seed("picture", "key_stops_drawing", picture_input(g, "x"));
    write_seed("picture", "keys_stop_and_leave", picture_input(g, "xy"));
    bytes cut(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(g.size() / 2));
    write_seed("picture", "cut_in_image_data", picture_input(cut));
    // Nine bytes are the signature and three of the seven bytes of the screen descriptor: the
    // width and the low byte of the height. After picture_input only those three are left.
    write_seed("picture", "cut_in_header", picture_input(bytes(g.begin(), g.begin() + 9)));
    // GIF allows minimum code sizes from 2 to 8, so 1 and 10 lie on either side of that range.
    // Only the size byte at offset 35 changes; the codes after it stay as giflib wrote them.
    for (int size : {1, 10}) {
        bytes bad = g;
        bad[code_size_offset(gray)] = static_cast<uint8_t>(size);
        write_seed("picture", "code_size_" + std::to_string(size), picture_input(bad, "x"));
    }
    bytes zero_width = g;
    // The image descriptor ends with width, height (two bytes each) and a flags byte, directly
    // before the code size when there is no local table. With the code size at 35, the width is at
    // 30 and 31. A picture with a local table would need its size taken off too.
    zero_width[code_size_offset(gray) - 5] = 0; // image width, low byte
    zero_width[code_size_offset(gray) - 4] = 0;
    write_seed("picture", "zero_width", picture_input(zero_width, "x"));

    // Image data that does not begin with a clear code, as some encoders
    // write it: 3 x 1, four colours, codes 1 6 5 at minimum code size 2.
    const bytes no_clear = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x03, 0x00, 0x01, 0x00, 0x81, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x2c, 0x00, 0x00,
                            0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x71, 0x01, 0x00, 0x3b};
    write_seed("picture", "no_clear_code_3x1", picture_input(no_clear));
}

// ---- images --------------------------------------------------------------------

// The colour of pixel x, y of the seed images: stripes, and alpha falling
// across.
uint8_t image_sample(int x, int y, int k)
{
    // Colour example: x 5, y 2, k 1 gives 7 / 2 * 70 + 90 = 300, which wraps to 44. Sample 3 falls
    // by 16 a column, from 255 to 63 across the 13 columns of the PNGs. From column 16 on it wraps
    // as well, so column 20 of the CMYK JPEG gets 191.
    return static_cast<uint8_t>(k == 3 ? 255 - x * 16 : ((x + y) / 2 * 70 + k * 90) & 0xFF);
}

// libpng's output function: append to the vector in its io pointer.
void write_png_to_vector(png_structp png, png_bytep data, size_t count)
{
    bytes* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// A PNG of width x height of color_type and bit_depth, interlaced or not.
bytes encode_png(int width, int height, int color_type, int bit_depth, bool interlaced)
{
    bytes out;
    // No error handler and no setjmp are set, so an error inside libpng ends the program and a
    // half-made image does not get as far as write_seed.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, write_png_to_vector, nullptr);
    png_set_IHDR(png, info, width, height, bit_depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : 0, 0, 0);
    // The palette and its alphas have to be set before png_write_info, which writes them to the
    // file. libpng copies both arrays, so they may go out of scope first. The alphas cover opaque,
    // half and fully transparent entries.
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color colours[4] = {{200, 20, 20}, {20, 200, 20}, {20, 20, 200}, {250, 250, 250}};
        png_byte alphas[4] = {255, 128, 0, 255};
        png_set_PLTE(png, info, colours, 4);
        png_set_tRNS(png, info, alphas, 4, nullptr);
    }
    png_write_info(png, info);
    // Lets the rows below hold one byte for each sample even when bit_depth is under 8; libpng
    // packs them while writing. Without it, the 2-bit grey rows would be read as already packed.
    png_set_packing(png);
    // depth is the number of bytes a sample takes in a row, not bits. For 16-bit RGBA a pixel
    // takes 4 * 2 = 8 bytes, so a row of 13 takes 104.
    int channels = png_get_channels(png, info), depth = bit_depth == 16 ? 2 : 1;
    std::vector<bytes> rows(static_cast<size_t>(height), bytes(static_cast<size_t>(width) * channels * depth));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int k = 0; k < channels * depth; k++) {
                // k / depth is the channel. With 2 or 4 channels the last one is alpha and takes
                // sample 3; with 1 or 3 there is no alpha. Both bytes of a 16-bit sample get the
                // same value, so byte order plays no part.
                uint8_t v = image_sample(x, y, k / depth == channels - 1 && channels % 2 == 0 ? 3 : k / depth);
                // A palette index must stay below the four entries set above, hence v % 4. Other
                // samples are cut to their depth: at 2 bits, 210 >> 6 is 3. At 8 and 16 bits the
                // shift is 0.
                rows[y][static_cast<size_t>(x) * channels * depth + k] =
                    color_type == PNG_COLOR_TYPE_PALETTE ? v % 4
                                                         : static_cast<uint8_t>(v >> (8 - std::min(bit_depth, 8)));
            }
    // png_write_image takes the whole image as row pointers and makes the interlace passes itself.
    // The pointers lead into rows, which must not be resized from here on.
    std::vector<png_bytep> pointers;
    for (bytes& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG of width x height: components 1 (grey), 3 or 4 (CMYK, as YCCK),
// baseline or progressive.
bytes encode_jpeg(int width, int height, int components, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it, and must live as long as c. The standard one prints a message and exits
    // the program.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate one with malloc and grow it as needed.
    // buffer and size hold their final values only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on input_components and in_color_space, so those are set first. The
    // progressive scan script comes after, because it is built from the components chosen here and
    // the defaults would clear it.
    jpeg_set_defaults(&c);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    bytes row(static_cast<size_t>(width) * components);
    // One scanline is handed over at a time and row is reused. For CMYK the fourth component takes
    // sample 3, the ramp that serves as alpha in the PNGs.
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            for (int k = 0; k < components; k++)
                row[static_cast<size_t>(x) * components + k] = image_sample(x, y, k);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress leaves the output buffer alone: it belongs to the caller, who copies
    // it here and releases it with free, matching libjpeg's malloc.
    bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A BMP of width x height, 24 bits, bottom row first.
bytes encode_bmp(int width, int height)
{
    // BMP rows are padded to a multiple of 4 bytes. A width of 7 needs 21 bytes, so (21 + 3) / 4 *
    // 4 = 24, which leaves 3 bytes of padding. With 5 rows the file has 54 + 120 = 174 bytes, 54
    // being the 14-byte file header and the 40-byte info header.
    int stride = (width * 3 + 3) / 4 * 4;
    uint32_t size = 54 + static_cast<uint32_t>(stride * height);
    // Appends the lowest count bytes of value, low byte first: 174 in 4 bytes becomes AE 00 00 00.
    auto le = [](bytes* out, uint32_t value, int count) {
        for (int i = 0; i < count; i++)
            out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    bytes out = {'B', 'M'};
    le(&out, size, 4);
    le(&out, 0, 4);
    le(&out, 54, 4);
    le(&out, 40, 4);
    le(&out, static_cast<uint32_t>(width), 4);
    // A positive height means that the bottom row comes first, which the pixel loop below has to
    // follow.
    le(&out, static_cast<uint32_t>(height), 4);
    le(&out, 1, 2);
    le(&out, 24, 2);
    // The last six fields of the info header, 24 bytes: no compression, and image size, resolution
    // and colour counts left at 0. They bring the header to the 40 bytes declared above.
    for (int i = 0; i < 6; i++)
        le(&out, 0, 4);
    for (int y = height - 1; y >= 0; y--) {
        // BMP stores a pixel as blue, green, red, so k runs from 2 down to 0. The resize after the
        // row appends the padding as zero bytes.
        for (int x = 0; x < width; x++)
            for (int k = 2; k >= 0; k--)
                out.push_back(image_sample(x, y, k));
        out.resize(out.size() + static_cast<size_t>(stride - width * 3));
    }
    return out;
}

// Writes one image for each variation of the formats: channels, sample depth, interlacing, palette
// with transparency, progressive and grey or CMYK JPEG. These are whole files with their
// signatures and no key count in front, unlike the picture seeds.
void write_images()
{
    write_seed("image", "rgb.png", encode_png(13, 9, PNG_COLOR_TYPE_RGB, 8, false));
    write_seed("image", "rgba16_interlaced.png", encode_png(13, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16, true));
    write_seed("image", "grey_alpha.png", encode_png(13, 9, PNG_COLOR_TYPE_GA, 8, false));
    write_seed("image", "grey_2bit_interlaced.png", encode_png(13, 9, PNG_COLOR_TYPE_GRAY, 2, true));
    write_seed("image", "palette_trns.png", encode_png(13, 9, PNG_COLOR_TYPE_PALETTE, 8, false));
    write_seed("image", "rgb.jpg", encode_jpeg(21, 13, 3, false));
    write_seed("image", "progressive.jpg", encode_jpeg(21, 13, 3, true));
    write_seed("image", "grey.jpg", encode_jpeg(21, 13, 1, false));
    write_seed("image", "cmyk.jpg", encode_jpeg(21, 13, 4, false));
    write_seed("image", "interlaced.gif", encode_gif({20, 10, 16, 2, 1, 15, 8, true, true}));
    write_seed("image", "rgb.bmp", encode_bmp(7, 5));
}

// ---- scripts -------------------------------------------------------------------

// Write a script seed with its keys.
void write_script(const std::string& name, const std::string& script, const std::string& keys = "")
{
    // A plain string literal passed here ends at its first NUL. Scripts or keys that contain NUL
    // bytes have to go through literal() first.
    write_seed("script", name, with_keys(keys, make_bytes(script)));
}

// A string literal whole, NUL bytes in it included.
template <size_t N>
std::string literal(const char (&text)[N])
{
    // N counts the terminating NUL, so N - 1 is the length as written. "\x00\x3B" has N = 3 and
    // gives two bytes, where the usual conversion from const char* would give an empty string.
    return std::string(text, N - 1);
}

// Write the script seeds: each command, its escape and its end-of-file case.
void write_scripts()
{
    write_script("empty_with_key", "", "x");
    write_script("text_crlf", "Hello\r\nWorld\r\nlone\rCR\r\n");
    write_script("controls", literal("bell\x07 bs\x08 tab\tend esc\x1b nul\0x\xFF"));
    // replace(0, 0, ...) removes nothing and so inserts "top\r\n" in front of the 360 letters.
    write_script("scroll", std::string(30 * 12, 'y').replace(0, 0, "top\r\n") + "\r\nline\r\nline\r\n");
    write_script("exit_3", "A\xF5\x03");
    // The literal is split because a hex escape takes in all hex digits that follow: "\xF5B" would
    // be read as one oversized escape. The other split literals keep letters and digits apart from
    // an escape in the same way.
    write_script("exit_escape",
                 "\xF5\xF5"
                 "B");
    write_script("exit_at_eof", "\xF5");
    write_script("exit_crlf_operand", "\xF5\r\n");
    write_script("label_in_sequence",
                 "\xF6Lx"
                 "after");
    write_script("label_escape", "\xF6\xF6z");
    write_script("menu",
                 "choose 1-3\xF7"
                 "13"
                 "\xF6"
                 "1\r\none\xF5\x01"
                 "\xF6"
                 "2\r\ntwo\xF5\x02"
                 "\xF6"
                 "3\r\nthree\xF5\x03",
                 "x42");
    // 121 keys, 120 times 1 and then a 2, which fits the one-byte key count of with_keys.
    write_script("menu_loop",
                 "\xF6"
                 "1\r\nagain \xF7"
                 "12"
                 "\xF6"
                 "2\r\ndone",
                 std::string(120, '1') + "2");
    write_script("menu_function_key",
                 literal("\xF7\x00\x3B"
                         "x\xF6\x3B"
                         "F1"),
                 literal("\x00\x3B"));
    write_script("menu_empty_range",
                 "\xF7"
                 "31"
                 "goes on");
    write_script("menu_at_eof",
                 "\xF7"
                 "1");
    write_script("menu_escape",
                 "\xF7\xF7"
                 "x");
    write_script("goto_forward", "\xF8Zskipped\xF6Z\r\nshown");
    write_script("goto_back_once",
                 "\xF6"
                 "A\r\n"
                 "x"
                 "\xF8"
                 "B"
                 "\xF6"
                 "B\r\n"
                 "\xF5\x07");
    write_script("goto_missing", "\xF8Qtext");
    write_script("goto_at_eof", "\xF8");
    write_script("goto_escape",
                 "\xF8\xF8"
                 "x");
    write_script("goto_self_loop", "\xF6L\r\nx\xF8L");
    write_script("goto_escaped_label",
                 "\xF8\xF6"
                 "after\xF6\xF6");
    write_script("clear_then_text",
                 "abc\xF9"
                 "A");
    write_script("clear_then_exit", "\xF9\xF5\x02");
    write_script("clear_escape",
                 "\xF9\xF9"
                 "x");
    write_script("locate", literal("\xFA\x05\x0AHere\xFA\x00\xC8X\xFA\xFAy\xFA\x19\x50Z"));
    write_script("locate_at_eof", "\xFA\x05");
    write_script("key_exit", "\xFBx", "y");
    write_script("key_exit_function_key", "\xFBx", literal("\x00\x3B"));
    write_script("key_exit_escape",
                 "\xFB\xFB"
                 "x");
    write_script("pause_prompt",
                 "one\xFC"
                 "a"
                 "two\xFCxthree",
                 "ab");
    write_script("pause_escape",
                 "\xFC\xFC"
                 "x");
    write_script("back_colors",
                 literal("\xFD\x01"
                         "a\xFD\x08"
                         "b\xFD\x00"
                         "c\xFD\x09"
                         "d\xFD\x41\xF9"
                         "e\xFD"));
    write_script("text_colors",
                 literal("\xFE\x10"
                         "a\xFE\x11"
                         "b\xFE\x00"
                         "c\xFE\x41\xFE\x20\xFE\x1F"
                         "d\xFE"));
    write_script("ctrl_z_ends",
                 "before\x1A\xF5\x05"
                 "after\xF6L");
}

// ---- keys ----------------------------------------------------------------------

// One chunk of terminal input and the milliseconds that pass after it.
struct chunk {
    // At most 255 bytes, since write_keys stores the length in one byte; longer input has to be
    // spread over several chunks.
    std::string bytes;
    // Also stored in one byte, so 0 to 255; the longest wait used is 200.
    int elapsed_ms;
};

// Write a key seed of chunks.
// reports_owed: 0..3 cursor position reports owed.
void write_keys(const std::string& name, const std::vector<chunk>& chunks, int reports_owed = 0)
{
    // The layout is the reports owed, then for each chunk its length, its wait and its bytes. The
    // chunk {"\xe2", 10} becomes 01 0A E2.
    bytes out;
    out.push_back(static_cast<uint8_t>(reports_owed));
    for (const chunk& c : chunks) {
        out.push_back(static_cast<uint8_t>(c.bytes.size()));
        out.push_back(static_cast<uint8_t>(c.elapsed_ms));
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    }
    write_seed("keys", name, out);
}

// Write the key seeds: the sequences of xterm, rxvt, the Linux console and
// tmux, and what else arrives from a terminal.
void write_key_seeds()
{
    write_keys("xterm_cursor", {{"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", 0}});
    write_keys("xterm_ss3", {{"\x1bOA\x1bOB\x1bOP\x1bOQ\x1bOR\x1bOS\x1bOH\x1bOF", 0}});
    write_keys("xterm_modifiers", {{"\x1b[1;5A\x1b[1;2P\x1b[1;3C\x1b[15;5~\x1b[3;2~\x1b[24;8~\x1b[Z", 0}});
    write_keys("xterm_old_ss3_modifier", {{"\x1bO5A\x1bO2P", 0}});
    write_keys("vt220_editing", {{"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", 0}});
    write_keys("function_keys", {{"\x1b[11~\x1b[12~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", 0}});
    write_keys("rxvt", {{"\x1b[2$\x1b[3^\x1b[5@\x1b[a\x1b[d\x1bOa\x1bOd\x1b[7~\x1b[8~\x1b[25~\x1b[34~", 0}});
    write_keys("rxvt_alt", {{"\x1b\x1b[A\x1b\x1bOP\x1b\x1b[11~", 0}});
    write_keys("linux_console", {{"\x1b[[A\x1b[[B\x1b[[E\x1b[1~\x1b[4~", 0}});
    write_keys("keypad", {{"\x1bOM\x1bOj\x1bOp\x1bOy\x1bOX", 0}});
    write_keys("alt_letters",
               {{"\x1b"
                 "a\x1bZ\x1b"
                 "1\x1b\r\x1b\x7f\x1b\t",
                 0}});
    write_keys("controls", {{literal("\x01\x03\x1a\x7f\x08\r\n\t\0 ~"), 0}});
    write_keys("utf8", {{"\xc3\xa9\xe2\x82\xac\xc3\x9f\xe2\x96\x91\xf0\x9f\x98\x80", 0}});
    write_keys("utf8_damaged", {{"\xff\xc3(\xe2\x82\xc0\x80\xed\xa0\x80", 0}});
    // One three-byte character arrives a byte at a time with 10 ms between, so the decoder has to
    // keep its partial state across chunks.
    write_keys("utf8_split",
               {{"\xe2", 10},
                {"\x96", 10},
                {"\x91"
                 "a",
                 0}});
    // The waits here are 50 ms or longer and those in the next seed 49 or shorter, so the two
    // seeds lie on either side of 50 ms. Keep that gap when changing either.
    write_keys("lone_esc", {{"\x1b", 60}, {"\x1b\x1b", 60}, {"\x1b[", 60}, {"\x1bO", 50}, {"\x1bP", 99}});
    write_keys("esc_before_timeout", {{"\x1b", 10}, {"[A", 0}, {"\x1b[1;", 49}, {"5A", 0}});
    write_keys("cut_sequence_expires", {{"\x1b[1;5", 200}, {"A", 0}});
    // Three position reports arrive while just one is owed, so the other two have no request to
    // answer.
    write_keys("position_reports", {{"\x1b[12;40R\x1b[1;5R\x1b[1;1R", 0}}, 1);
    write_keys("late_replies",
               {{"a\x1b[1;5R", 0},
                {"\x1b_Gi=31;OK\x1b\\\x1b[1;36R\x1b[6;20;10t\x1b[?2;0;1000;1000S\x1b[?62;4;22cb\x1b[1;5R", 0}},
               3);
    // No report is owed here, and ESC [ 1 ; 5 R is also what xterm sends for F3 with Ctrl. The
    // same bytes appear in the two seeds above with reports owed.
    write_keys("position_or_f3", {{"\x1b[1;5R\x1b[2;3R", 0}});
    write_keys("bracketed_paste", {{"\x1b[200~hello\x1b[201~", 0}});
    write_keys("focus_and_replies", {{"\x1b[I\x1b[O\x1b[?1;2c\x1b[<0;10;5M\x1b[97;5u", 0}});
    write_keys("control_strings", {{"\x1bP1$r0m\x1b\\\x1b]11;rgb:0000/0000/0000\x07\x1b_Gi=1;OK\x1b\\", 0}});
    write_keys("string_cut_by_esc", {{"\x1b]11;rgb\x1b[A", 0}});
    write_keys("runaway_csi", {{"\x1b[" + std::string(40, '1') + "Ab", 0}});
    // The string of 1100 letters is cut into chunks of about 200 because a chunk's length must fit
    // in one byte. The BEL that ends it comes in the last chunk, followed by an ordinary q.
    write_keys("runaway_string",
               {{"\x1b]" + std::string(200, 'x'), 0},
                {std::string(200, 'x'), 0},
                {std::string(200, 'x'), 0},
                {std::string(200, 'x'), 0},
                {std::string(200, 'x'), 0},
                {std::string(100, 'x') + "\x07q", 0}});
}

// ---- text ----------------------------------------------------------------------

// The text target's flags: its colours.
enum { COLORS_16 = 0, COLORS_24BIT = 1, COLORS_256 = 2 };

// The text target's input: rows - 1, columns - 1, flags (COLORS_*, or true
// for 24-bit colour), then text, each NUL followed by an operation byte and
// its operands.
bytes text_input(int rows, int columns, int colors, const std::string& body)
{
    bytes out;
    // fuzz_text reads these back as 1 + byte % 32 and 1 + byte % 96, so 25 x 80 is stored as 24
    // and 79 and comes back unchanged. Sizes above 32 rows or 96 columns would come back as
    // something else.
    out.push_back(static_cast<uint8_t>(rows - 1));
    out.push_back(static_cast<uint8_t>(columns - 1));
    out.push_back(static_cast<uint8_t>(colors));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// NUL, operation op and its operands.
std::string op(int code, std::initializer_list<int> operands = {})
{
    // The NUL both ends the text before it and announces the operation. It is made by count
    // because a literal "\0" would convert to an empty string. op(1, {21, 26}) gives 00 01 15 1A,
    // and text may follow directly after the operands.
    std::string s(1, '\0');
    s.push_back(static_cast<char>(code));
    for (int b : operands)
        s.push_back(static_cast<char>(b));
    return s;
}

enum {
    // These numbers are the cases of run_operation in fuzz_text.cpp and must stay in step with it,
    // as must the number of operands. The target takes 16 off both operands, so a byte can also
    // tell positions above and left of the screen: 21 is row 5, 0 is row -16.
    OP_POSITION = 1, // row + 16, column + 16
    OP_COLOR = 2,    // colour as a signed byte
    OP_BACKGROUND = 3,
    OP_CLEAR = 4,
    OP_MODE = 5, // index in the target's mode list: 0 text, 10 mode 19
    // Takes no operands. The target carries it out only in the text mode and passes over it in
    // graphics modes.
    OP_PUSH = 6,
    OP_RUN = 7, // count, glyph
};

// Write the text seeds.
void write_texts()
{
    // Starts at 1 because a NUL would begin an operation. LF and CR are included, so the text also
    // moves to other rows and columns.
    std::string all_glyphs;
    for (int b = 1; b < 256; b++)
        all_glyphs.push_back(static_cast<char>(b));
    write_seed("text", "hello_25x80", text_input(25, 80, false, "Hello\nWorld\rW"));
    write_seed("text", "all_glyphs_25x80", text_input(25, 80, false, all_glyphs));
    write_seed("text", "all_glyphs_truecolor", text_input(25, 80, true, all_glyphs));
    std::string colors;
    // Runs one step past both ends of 0..31. The -1 is stored as 0xFF and becomes -1 again when
    // the target casts the byte to int8_t.
    for (int c = -1; c < 33; c++)
        colors += op(OP_COLOR, {c}) + "a" + op(OP_BACKGROUND, {c}) + "b";
    write_seed("text", "colors", text_input(25, 80, false, colors + op(OP_CLEAR) + "after clear"));
    write_seed("text", "colors_truecolor", text_input(25, 80, true, colors + op(OP_CLEAR) + "after clear"));
    // One part of the colours changed at a time: the text colour alone, the
    // background alone, blink on and off, with and without another part.
    std::string parts = "a" + op(OP_COLOR, {14}) + "b" + op(OP_BACKGROUND, {1}) + "c" + op(OP_COLOR, {30}) + "d" +
                        op(OP_COLOR, {14}) + "e" + op(OP_COLOR, {20}) + op(OP_BACKGROUND, {5}) + "f" +
                        op(OP_COLOR, {4}) + "g" + op(OP_COLOR, {4}) + "h\n" + op(OP_COLOR, {17}) + "i" +
                        op(OP_COLOR, {1}) + op(OP_BACKGROUND, {0}) + "j";
    write_seed("text", "color_parts", text_input(25, 80, false, parts));
    write_seed("text", "color_parts_truecolor", text_input(25, 80, true, parts));
    write_seed("text", "colors_256", text_input(25, 80, COLORS_256, colors + op(OP_CLEAR) + "after clear"));
    write_seed("text", "color_parts_256", text_input(25, 80, COLORS_256, parts));
    // A picture's mode, then the start-up mode cleared in its own colours,
    // and text after.
    write_seed("text",
               "clear_after_a_picture",
               text_input(25, 80, COLORS_256, "x" + op(OP_MODE, {10}) + op(OP_MODE, {0}) + op(OP_CLEAR) + "y"));
    // The operands {0, 255} stand for row -16 and column 239, both off the screen. The last
    // position is 25, 80, the bottom right cell, where the X is drawn before the line feed.
    write_seed("text",
               "positions",
               text_input(25,
                          80,
                          false,
                          op(OP_POSITION, {16 + 5, 16 + 10}) + "five" + op(OP_POSITION, {0, 255}) + "corner" +
                              op(OP_POSITION, {16 + 25, 16 + 80}) + "X\nnext" + op(OP_PUSH)));
    write_seed("text", "one_cell", text_input(1, 1, false, "abc\nd\re" + op(OP_BACKGROUND, {4}) + "f"));
    write_seed("text",
               "scroll_bottom_right",
               text_input(3,
                          4,
                          false,
                          op(OP_BACKGROUND, {1}) + op(OP_POSITION, {16 + 3, 16 + 4}) + "X" +
                              op(OP_POSITION, {16 + 3, 16 + 1}) + "\n\n"));
    // 255 glyphs fill 36 rows of 7 and three cells more, so a screen of 5 rows scrolls many times
    // before the final dot.
    write_seed("text", "long_run", text_input(5, 7, false, op(OP_COLOR, {20}) + op(OP_RUN, {255, 0xDB}) + "."));
    write_seed("text",
               "graphics_mode_and_back",
               text_input(25,
                          80,
                          false,
                          "before" + op(OP_MODE, {10}) + "hidden" + op(OP_PUSH) + op(OP_MODE, {0}) + "after" +
                              op(OP_MODE, {11}) + "no mode"));
}

// ---- presenter -----------------------------------------------------------------

// Kinds of the presenter's first byte (bits 0-1), and bit 2: the kind from
// the replies instead.  Bits 3-4 choose the colour depth of symbols; bit 5
// takes rows and columns above 255, which presenter_input sets for them.
enum { KIND_SYMBOLS = 0, KIND_SIXELS = 1, KIND_KITTY = 2, KIND_ITERM2 = 3, KIND_FROM_REPLIES = 4 };
// Sets bits 3-4 to the value 2.
constexpr int FLAG_DEPTH_16 = 16;
constexpr int FLAG_LARGE_SIZES = 32;

// Index of each mode in the presenter target's mode list.
int mode_index(int mode)
{
    // The order must match the presenter target's list, as the seed stores the index and not the
    // mode: 13 is stored as 3. A mode that is not listed falls through to 9, the index of mode 19.
    const int modes[] = {4, 5, 6, 13, 14, 15, 16, 17, 18, 19};
    for (int i = 0; i < 10; i++)
        if (modes[i] == mode)
            return i;
    return 9;
}

// The presenter target's input: flags, rows and columns (16 bits each, low
// byte first), the mode, the largest sixel image (32 bits each), the
// replies' length and the replies, then framebuffer bytes.
bytes presenter_input(int flags, int rows, int columns, int mode, int32_t max_width, int32_t max_height,
                      const std::string& replies, const bytes& pixels = bytes())
{
    bytes out;
    // Sizes are written in 16 bits either way, low byte first: 170 becomes AA 00 and 32767 becomes
    // FF 7F. The flag is added only when rows or columns exceed 255, so callers need not pass it.
    out.push_back(static_cast<uint8_t>(flags | (rows > 255 || columns > 255 ? FLAG_LARGE_SIZES : 0)));
    for (int value : {rows, columns}) {
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    out.push_back(static_cast<uint8_t>(mode_index(mode)));
    // The cast to uint32_t makes the shifts well defined for negative values; -1 is written as
    // four FF bytes.
    for (int32_t value : {max_width, max_height})
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
    // One byte of length, so the replies may hold at most 255 bytes.
    out.push_back(static_cast<uint8_t>(replies.size()));
    out.insert(out.end(), replies.begin(), replies.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Write the presenter seeds: each kind at ordinary sizes, the terminals and
// replies that once broke it, and the largest sixel image told.
void write_presenter_seeds()
{
    const std::string da1_sixels = "\x1b[?62;4;22c", kitty_ok = "\x1b_Gi=31;OK\x1b\\";
    // 64 framebuffer bytes with the values 0 to 15, four pixels of each.
    bytes stripes;
    for (int i = 0; i < 64; i++)
        stripes.push_back(static_cast<uint8_t>(i / 4));
    write_seed("presenter", "symbols_80x25", presenter_input(KIND_SYMBOLS, 25, 80, 19, 0, 0, ""));
    write_seed("presenter",
               "symbols_16_colours",
               presenter_input(KIND_SYMBOLS | FLAG_DEPTH_16, 25, 80, 18, 0, 0, "", stripes));
    // The reply ESC [ 6 ; height ; width t tells the cell size with the height first, so 20;10
    // means cells 10 wide and 20 high. The seed names give the width first.
    write_seed(
        "presenter", "sixels_80x25_cells_10x20", presenter_input(KIND_SIXELS, 25, 80, 19, 0, 0, "\x1b[6;20;10t"));
    write_seed("presenter",
               "sixels_from_da1_xterm_170x60",
               presenter_input(KIND_FROM_REPLIES, 60, 170, 19, 0, 0, da1_sixels + "\x1b[6;13;6t", stripes));
    // 170 columns of 6 and 60 rows of 13 make 1020 x 780 pixels, more than the 800 x 600 told as
    // the largest image.
    write_seed("presenter", "sixels_told_800x600", presenter_input(KIND_SIXELS, 60, 170, 13, 800, 600, "\x1b[6;13;6t"));
    write_seed("presenter", "kitty_from_reply", presenter_input(KIND_FROM_REPLIES, 50, 160, 18, 0, 0, kitty_ok));
    write_seed("presenter", "iterm2_160x50", presenter_input(KIND_ITERM2, 50, 160, 6, 0, 0, "", stripes));
    write_seed("presenter", "symbols_32767x32767", presenter_input(KIND_SYMBOLS, 32767, 32767, 19, 0, 0, ""));
    write_seed("presenter", "sixels_65535x65535", presenter_input(KIND_SIXELS, 65535, 65535, 18, 0, 0, ""));
    // 3 columns of 21845 and 2 rows of 32767 make 65535 x 65534 pixels, the most that still fits
    // in 16 bits.
    write_seed("presenter",
               "sixels_2x3_cells_of_32767x21845",
               presenter_input(KIND_SIXELS, 2, 3, 19, 0, 0, "\x1b[6;32767;21845t"));
    write_seed("presenter",
               "sixels_reply_3000x3000",
               presenter_input(KIND_FROM_REPLIES, 25, 80, 19, 0, 0, da1_sixels + "\x1b[6;3000;3000t"));
    write_seed("presenter",
               "sixels_reply_2147483647",
               presenter_input(KIND_FROM_REPLIES, 25, 80, 19, 0, 0, da1_sixels + "\x1b[6;2147483647;2147483647t"));
    write_seed("presenter", "sixels_5x5_cells_of_1x1", presenter_input(KIND_SIXELS, 5, 5, 19, 0, 0, "\x1b[6;1;1t"));
    // 3 rows of 2 pixels make an image 6 pixels high, exactly one sixel band, and 80 wide.
    write_seed("presenter", "sixels_3x80_cells_of_1x2", presenter_input(KIND_SIXELS, 3, 80, 19, 0, 0, "\x1b[6;2;1t"));
    write_seed("presenter",
               "sixels_told_negative_and_huge",
               presenter_input(KIND_SIXELS, 60, 170, 19, -1, 2147483647, "\x1b[6;13;6t"));
    // 2000 columns of 64 and 2000 rows of 128 come to 128000 x 256000 pixels.
    write_seed("presenter",
               "kitty_2000x2000_cells_of_64x128",
               presenter_input(KIND_KITTY, 2000, 2000, 18, 0, 0, "\x1b[6;128;64t"));
    write_seed("presenter", "one_cell", presenter_input(KIND_SIXELS, 1, 1, 19, 0, 0, ""));
    write_seed("presenter", "no_size", presenter_input(KIND_ITERM2, 0, 0, 19, 0, 0, ""));
    // VTE: no cell size, its text area over the cells; iTerm2 naming itself
    // beside its sixels; an iTerm2 left over in the environment of a
    // terminal that says sixels.
    write_seed("presenter",
               "vte_text_area_80x25",
               presenter_input(KIND_FROM_REPLIES, 25, 80, 19, 0, 0, "\x1b[?65;1;9c\x1b[4;525;720t"));
    write_seed(
        "presenter",
        "iterm2_from_version",
        presenter_input(KIND_FROM_REPLIES, 50, 160, 13, 0, 0, "\x1bP>|iTerm2 3.5.0\x1b\\" + da1_sixels, stripes));
    // Both settings are in the first byte: the kind bits say iTerm2 while bit 2 asks for the kind
    // from the replies, which announce sixels. The text area of 1440 x 1050 over 160 x 50 cells
    // gives cells of 9 x 21.
    write_seed("presenter",
               "iterm2_left_over_sixels",
               presenter_input(KIND_FROM_REPLIES | KIND_ITERM2, 50, 160, 19, 0, 0, da1_sixels + "\x1b[4;1050;1440t"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIRECTORY\n");
        // Wrong usage gives exit status 2; a seed that cannot be encoded or written exits with 1
        // from where it failed.
        return 2;
    }
    // Must come before the calls below, as write_seed reads it. Their order is free, since
    // write_seed makes the directories it needs itself.
    g_root = argv[1];
    write_pictures();
    write_scripts();
    write_key_seeds();
    write_texts();
    write_presenter_seeds();
    write_images();
    return 0;
}
