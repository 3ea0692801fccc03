// picture: a photo made into the GIF87a that zorek shows in a PC video mode.
//
// zorek chooses the mode from the colour count and the logical screen size,
// so the GIF is written at the mode's own size with the mode's colour count.
// The PC's monitor is 4:3 whatever the mode, so a mode's pixels are not
// square (320 x 200 fills the same glass as 640 x 480): the image is fitted
// into the 4:3 screen first and then sampled at the mode's pixels.
#include <fcntl.h>
#include <gif_lib.h>
#include <libimagequant.h>
#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// After <cstdio>, which it needs.
#include <jerror.h>
#include <jpeglib.h>

#include "authoring/authoring.h"

namespace {

struct pc_mode {
    int number;
    int width;  // pixels
    int height; // pixels
    int colors; // colour table entries: 2, 4, 16 or 256
};

// The modes zorek chooses, each with a size and a colour count that make it
// choose that mode.
const pc_mode PC_MODES[] = {
    {4, 320, 200, 4},
    {5, 320, 200, 2},
    {6, 640, 200, 2},
    {13, 320, 200, 16},
    {14, 640, 200, 16},
    {15, 640, 350, 2},
    {16, 640, 350, 16},
    {17, 640, 480, 2},
    {18, 640, 480, 16},
    {19, 320, 200, 256},
};
constexpr int MONOCHROME_MODE = 15; // takes no colours: pixel 0 dark, 1 lit, whatever the table says

// The reference the default modes are compared on: the 4:3 screen at
// 640 x 480 square pixels, seen at half that.
constexpr int REFERENCE_WIDTH = 640;
constexpr int REFERENCE_HEIGHT = 480;

// The images read.  The picture made is at most 640 x 480, so an image is
// made smaller as it is read and never held whole (peak memory is the same
// for any size); these bound the time a read takes, and keep every sum
// below overflow.
constexpr long long PICTURE_MAX_PIXELS = 1LL << 30; // 1073741824, as many as 32768 x 32768
constexpr long long PICTURE_MAX_SIDE = 65535;       // pixels, as many as a GIF can have (a JPEG 65500)
// stb_image (BMP and the rarer kinds) holds an image whole: 4 bytes a
// pixel, and 20 for an HDR while its floats are made bytes (160 MB at most).
constexpr long long PICTURE_MAX_WHOLE_PIXELS = 1LL << 23; // 8388608, as many as 4096 x 2048
// libjpeg holds a JPEG of more than one scan (progressive) whole as its DCT
// coefficients, 2 bytes a sample at the file's size whatever the scale it
// decodes at: about 53 million pixels of a photo's usual 4:2:0 at most.
constexpr long long PICTURE_MAX_JPEG_COEFFICIENT_BYTES = 160LL << 20;
// Each scan of a progressive JPEG passes over its coefficients again; the
// usual ones have ten or so, a damaged one may claim any number.
constexpr int PICTURE_MAX_JPEG_SCANS = 1000;

struct rgb_image {
    int width;
    int height;
    std::vector<uint8_t> rgb; // three bytes a pixel
};

// An image in a mode's colours.
struct mode_image {
    const pc_mode* mode;
    std::vector<uint8_t> pixels; // width * height colour indices
    std::vector<uint8_t> colors; // 3 * mode->colors, each 0..255 and exact in the VGA's 6 bits
};

// The mode of that number, or nullptr when zorek never chooses it.
const pc_mode* find_mode(int number)
{
    for (const pc_mode& m : PC_MODES)
        if (m.number == number)
            return &m;
    return nullptr;
}

// ---- reading an image, never whole --------------------------------------------------

// The sRGB components as linear light, 0..65535.
const uint16_t* linear_table()
{
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(256);
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            t[i] = static_cast<uint16_t>(std::lround(linear * 65535));
        }
        return t;
    }();
    return table.data();
}

// Linear light 0..65535 as the nearest sRGB component; linear_table's values
// come back as the components they were made from.
const uint8_t* srgb_table()
{
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(65536);
        for (int i = 0; i < 65536; ++i) {
            double linear = i / 65535.0;
            double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            t[i] = static_cast<uint8_t>(std::lround(c * 255));
        }
        return t;
    }();
    return table.data();
}

// An image made smaller as it is read, so that it is never held whole: each
// block of factor x factor pixels becomes its average, in linear light as the
// resampler that fits the screen averages.  The factor keeps the result at
// least twice the size the image has on the 640 x 480 screen, so that the
// resampler still has the detail it would have had.  Pixels may come in any
// order (interlaced rows, a GIF's frame within its screen); a pixel that never
// comes is black.
struct box_reducer {
    int source_width;  // 1..PICTURE_MAX_SIDE
    int source_height; // 1..PICTURE_MAX_SIDE
    int factor;        // 1..PICTURE_MAX_SIDE / (2 * REFERENCE_HEIGHT), that is 1..68
    rgb_image result;  // the source / factor, rounded up; with a factor of 1 the source itself
    // With a factor above 1: three sums of linear light for each pixel of the
    // result, each below 68 * 68 * 65536 (2^32 / 14).
    std::vector<uint32_t> sums;
};

// Start the reducer for an image of width x height pixels (each
// 1..PICTURE_MAX_SIDE).  Returns false when there is no memory for it.
bool start_reducer(int width, int height, box_reducer* r)
{
    r->source_width = width;
    r->source_height = height;
    r->factor = std::max({1, width / (2 * REFERENCE_WIDTH), height / (2 * REFERENCE_HEIGHT)});
    r->result.width = (width + r->factor - 1) / r->factor;
    r->result.height = (height + r->factor - 1) / r->factor;
    size_t count = static_cast<size_t>(r->result.width) * r->result.height * 3;
    try {
        r->result.rgb.assign(count, 0);
        if (r->factor > 1) {
            r->sums.assign(count, 0);
            linear_table();
            srgb_table();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Add count pixels of source row y, RGBA with straight alpha, laid over
// black, at columns x0, x0 + step, ...; all of them inside the source.
void add_row(box_reducer* r, int y, int x0, int step, const uint8_t* rgba, int count)
{
    if (r->factor == 1) {
        uint8_t* out = &r->result.rgb[(static_cast<size_t>(y) * r->result.width + x0) * 3];
        for (int i = 0; i < count; ++i, rgba += 4, out += 3 * step) {
            int alpha = rgba[3];
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<uint8_t>(alpha == 255 ? rgba[k] : rgba[k] * alpha / 255);
        }
        return;
    }
    const uint16_t* linear = linear_table();
    uint32_t* sums = &r->sums[static_cast<size_t>(y / r->factor) * r->result.width * 3];
    // A block's pixels of the row are summed apart, then added to its sums.
    for (int i = 0; i < count;) {
        int x = x0 + i * step, box = x / r->factor;
        int in_box = std::min(count - i, ((box + 1) * r->factor - x + step - 1) / step);
        uint32_t red = 0, green = 0, blue = 0;
        for (int end = i + in_box; i < end; ++i, rgba += 4) {
            int alpha = rgba[3];
            if (alpha == 255) {
                red += linear[rgba[0]];
                green += linear[rgba[1]];
                blue += linear[rgba[2]];
            } else {
                red += linear[rgba[0] * alpha / 255];
                green += linear[rgba[1] * alpha / 255];
                blue += linear[rgba[2] * alpha / 255];
            }
        }
        uint32_t* sum = sums + static_cast<size_t>(box) * 3;
        sum[0] += red;
        sum[1] += green;
        sum[2] += blue;
    }
}

// The reduced image in r->result: each block's average, back in sRGB.
void finish_reducer(box_reducer* r)
{
    if (r->factor == 1)
        return;
    const uint8_t* srgb = srgb_table();
    int f = r->factor;
    for (int by = 0; by < r->result.height; ++by) {
        // The last row and column of blocks may be cut short by the source's edge.
        uint32_t rows = static_cast<uint32_t>(std::min(f, r->source_height - by * f));
        for (int bx = 0; bx < r->result.width; ++bx) {
            uint32_t count = rows * static_cast<uint32_t>(std::min(f, r->source_width - bx * f));
            size_t i = (static_cast<size_t>(by) * r->result.width + bx) * 3;
            for (int k = 0; k < 3; ++k)
                r->result.rgb[i + k] = srgb[(r->sums[i + k] + count / 2) / count];
        }
    }
    std::vector<uint32_t>().swap(r->sums);
}

// Size a buffer; false when there is no memory for it.
bool size_buffer(std::vector<uint8_t>* buffer, size_t bytes)
{
    try {
        buffer->assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// An image file read once, from its first byte: a regular file, a pipe,
// standard input.  The decoders read it through this; its first bytes stay
// in the buffer until a decoder takes them, so that the kind of image is
// known from them before any decoder starts.
struct image_stream {
    const char* name; // as given, for the messages
    int fd;           // -1 when not open
    bool standard;    // "-": standard input, which is not closed here
    uint8_t buffer[1 << 16];
    size_t start, end; // the bytes not yet taken: buffer[start, end)
    bool at_end;       // no more bytes come
    int read_error;    // errno of the read that failed, else 0
    bool ran_out;      // a decoder wanted bytes after the end
};

// Read more into the buffer after its end: one read when it already holds
// bytes, until it is full or the file ends when told to fill it.
void read_more(image_stream* s, bool fill)
{
    while (!s->at_end && s->end < sizeof s->buffer) {
        ssize_t n = read(s->fd, s->buffer + s->end, sizeof s->buffer - s->end);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            s->at_end = true;
            s->read_error = n < 0 ? errno : 0;
            return;
        }
        s->end += static_cast<size_t>(n);
        if (!fill)
            return;
    }
}

// Close the image's file, unless it is standard input.
void close_stream(image_stream* s)
{
    if (s->fd >= 0 && !s->standard)
        close(s->fd);
    s->fd = -1;
}

// Open the image and read its first bytes.  Returns AUTHORING_OK, or
// AUTHORING_IO_ERROR with *error.
int open_stream(const char* name, image_stream* s, std::string* error)
{
    s->name = name;
    s->standard = std::strcmp(name, "-") == 0;
    s->fd = STDIN_FILENO;
    if (!s->standard)
        do
            s->fd = open(name, O_RDONLY | O_CLOEXEC);
        while (s->fd < 0 && errno == EINTR);
    s->start = s->end = 0;
    s->at_end = s->ran_out = false;
    s->read_error = 0;
    struct stat info;
    if (s->fd < 0 || fstat(s->fd, &info) != 0)
        s->read_error = errno;
    else if (S_ISDIR(info.st_mode))
        s->read_error = EISDIR;
    else
        read_more(s, true);
    if (s->read_error != 0) {
        close_stream(s);
        *error = std::string("cannot read ") + name + ": " + std::strerror(s->read_error);
        return AUTHORING_IO_ERROR;
    }
    return AUTHORING_OK;
}

// Take up to length bytes into out (nullptr: skip them).  Returns how many;
// fewer only at the end of the file, which sets ran_out.
size_t take_bytes(image_stream* s, void* out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        if (s->start == s->end) {
            s->start = s->end = 0;
            read_more(s, false);
            if (s->start == s->end) {
                s->ran_out = true;
                break;
            }
        }
        size_t n = std::min(length - done, s->end - s->start);
        if (out != nullptr)
            std::memcpy(static_cast<uint8_t*>(out) + done, s->buffer + s->start, n);
        s->start += n;
        done += n;
    }
    return done;
}

// Whether the first bytes not yet taken are these.
bool starts_with(const image_stream* s, const char* magic, size_t length)
{
    return s->end - s->start >= length && std::memcmp(s->buffer + s->start, magic, length) == 0;
}

// Why a decoder of the kind ("PNG", "JPEG", ...) stopped: the read that
// failed, the end of the file, no memory, or the damage that the decoder's
// own words (detail) describe.  Returns the status for it, with *error.
int describe_failure(const image_stream* s, const char* kind, const char* detail, std::string* error)
{
    std::string name = s->name;
    if (s->read_error != 0) {
        *error = "cannot read " + name + ": " + std::strerror(s->read_error);
        return AUTHORING_IO_ERROR;
    }
    if (s->ran_out) {
        *error = "cannot read " + name + ": the " + kind + " file ends before its image is complete";
        return AUTHORING_IO_ERROR;
    }
    std::string words = detail;
    std::string lower = words;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("memory") != std::string::npos) {
        *error = "cannot make a picture of " + name + ": out of memory";
        return AUTHORING_FAILED;
    }
    *error = "cannot read " + name + ": the " + kind + " file is damaged";
    if (!words.empty())
        *error += " (" + words + ")";
    return AUTHORING_IO_ERROR;
}

// Out of memory while reading the image.  Returns AUTHORING_FAILED with *error.
int fail_out_of_memory(const image_stream* s, std::string* error)
{
    *error = std::string("cannot make a picture of ") + s->name + ": out of memory";
    return AUTHORING_FAILED;
}

// Whether an image of width x height pixels is read: at least one pixel,
// at most PICTURE_MAX_SIDE a side and max_pixels in all (PICTURE_MAX_PIXELS,
// or PICTURE_MAX_WHOLE_PIXELS for an image that stb_image holds whole, of the
// kind named).  Returns AUTHORING_OK, or AUTHORING_FAILED with *error.
int check_image_size(const image_stream* s, long long width, long long height, const char* whole_kind,
                     std::string* error)
{
    std::string name = s->name;
    if (width < 1 || height < 1) {
        *error = name + " holds no pixels";
        return AUTHORING_FAILED;
    }
    long long most = whole_kind == nullptr ? PICTURE_MAX_PIXELS : PICTURE_MAX_WHOLE_PIXELS;
    if (width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE && width * height <= most)
        return AUTHORING_OK;
    *error = "cannot make a picture of " + name + ": it is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, and ";
    if (whole_kind == nullptr)
        *error += "zorek-script reads images of at most " + std::to_string(PICTURE_MAX_PIXELS) +
                  " pixels (as many as 32768 x 32768) and " + std::to_string(PICTURE_MAX_SIDE) + " pixels a side";
    else
        *error += std::string("a ") + whole_kind + " image is read whole, at most " +
                  std::to_string(PICTURE_MAX_WHOLE_PIXELS) +
                  " pixels of it (as many as 4096 x 2048); a PNG, JPEG or GIF may have " +
                  std::to_string(PICTURE_MAX_PIXELS);
    return AUTHORING_FAILED;
}

// ---- PNG through libpng

struct png_reading {
    png_structp png;
    png_infop info;
    char message[256];        // libpng's words for its last error
    std::vector<uint8_t> row; // one row as libpng hands it: RGBA, 8 bits each
};

void on_png_error(png_structp png, png_const_charp message)
{
    png_reading* p = static_cast<png_reading*>(png_get_error_ptr(png));
    std::snprintf(p->message, sizeof p->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings are of chunks it passes over; the picture needs none of them.
void on_png_warning(png_structp, png_const_charp) {}

void read_png_bytes(png_structp png, png_bytep data, size_t length)
{
    if (take_bytes(static_cast<image_stream*>(png_get_io_ptr(png)), data, length) < length)
        png_error(png, "the file ends");
}

// The rows of a PNG whose reading has started, into the reducer.  Without
// libpng's deinterlacing (which needs the whole image) an interlaced PNG's
// seven passes come as small images of their own, and each pass's pixels go
// to their places.  libpng's errors jump out of it: it holds nothing that
// needs freeing.  Returns AUTHORING_OK, or a refusal with *error.
int read_png_rows(image_stream* s, png_reading* p, box_reducer* r, std::string* error)
{
    png_set_read_fn(p->png, s, read_png_bytes);
    // The size is checked here, with its own reason.
    png_set_user_limits(p->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(p->png, p->info);
    png_uint_32 width = png_get_image_width(p->png, p->info), height = png_get_image_height(p->png, p->info);
    int status = check_image_size(s, width, height, nullptr, error);
    if (status != AUTHORING_OK)
        return status;
    if (!start_reducer(static_cast<int>(width), static_cast<int>(height), r) ||
        !size_buffer(&p->row, static_cast<size_t>(width) * 4))
        return fail_out_of_memory(s, error);
    // Every kind as RGBA, 8 bits each: palettes and grey expanded, a
    // transparent colour as alpha, 16 bits cut to their high byte.
    png_set_expand(p->png);
    png_set_strip_16(p->png);
    png_set_gray_to_rgb(p->png);
    png_set_add_alpha(p->png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(p->png, p->info);
    bool interlaced = png_get_interlace_type(p->png, p->info) == PNG_INTERLACE_ADAM7;
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (columns == 0 || rows == 0)
            continue; // libpng skips an empty pass too
        int x0 = interlaced ? PNG_PASS_START_COL(pass) : 0, step = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
        for (png_uint_32 i = 0; i < rows; ++i) {
            png_read_row(p->png, p->row.data(), nullptr);
            int y = static_cast<int>(interlaced ? PNG_ROW_FROM_PASS_ROW(i, pass) : i);
            add_row(r, y, x0, step, p->row.data(), static_cast<int>(columns));
        }
    }
    return AUTHORING_OK;
}

// A PNG into the reducer.  Returns AUTHORING_OK, or a failure with *error.
int read_png(image_stream* s, png_reading* p, box_reducer* r, std::string* error)
{
    // The size from the header chunk, which comes first: libpng would read
    // every chunk up to the image data before it tells.
    const uint8_t* header = s->buffer + s->start;
    if (s->end - s->start >= 24 && std::memcmp(header + 12, "IHDR", 4) == 0) {
        auto number = [](const uint8_t* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; };
        int status = check_image_size(s, number(header + 16), number(header + 20), nullptr, error);
        if (status != AUTHORING_OK)
            return status;
    }
    p->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, p, on_png_error, on_png_warning);
    p->info = p->png != nullptr ? png_create_info_struct(p->png) : nullptr;
    if (p->info == nullptr) {
        png_destroy_read_struct(&p->png, nullptr, nullptr);
        return fail_out_of_memory(s, error);
    }
    if (setjmp(png_jmpbuf(p->png))) {
        png_destroy_read_struct(&p->png, &p->info, nullptr);
        return describe_failure(s, "PNG", p->message, error);
    }
    int status = read_png_rows(s, p, r, error);
    png_destroy_read_struct(&p->png, &p->info, nullptr);
    return status;
}

// ---- JPEG through libjpeg

struct jpeg_fault {
    jpeg_error_mgr manager; // first, as libjpeg sees it
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX]; // libjpeg's words for its error
    bool too_many_scans;           // stopped after PICTURE_MAX_JPEG_SCANS
};

struct jpeg_stream_source {
    jpeg_source_mgr manager; // first, as libjpeg sees it
    image_stream* stream;
};

struct jpeg_reading {
    jpeg_decompress_struct info;
    jpeg_fault fault;
    jpeg_stream_source source;
    jpeg_progress_mgr progress; // counts the scans
    std::vector<uint8_t> row;   // one scanline as libjpeg gives it: RGB or CMYK
    std::vector<uint8_t> rgba;  // the scanline as the reducer takes it
};

void on_jpeg_error(j_common_ptr info)
{
    jpeg_fault* fault = reinterpret_cast<jpeg_fault*>(info->err);
    (*info->err->format_message)(info, fault->message);
    longjmp(fault->jump, 1);
}

// libjpeg's warnings are of damage it has mended ("extraneous bytes before
// marker"); the picture is made all the same.
void on_jpeg_message(j_common_ptr, int) {}

// Stop a JPEG of more than PICTURE_MAX_JPEG_SCANS scans.
void watch_jpeg_scans(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > PICTURE_MAX_JPEG_SCANS) {
        reinterpret_cast<jpeg_fault*>(info->err)->too_many_scans = true;
        (*info->err->error_exit)(info);
    }
}

void start_jpeg_source(j_decompress_ptr) {}

// Hand libjpeg the stream's buffer; at the end of the file, stop (rather than
// make up the rest of the image, as libjpeg would).
boolean fill_jpeg_source(j_decompress_ptr info)
{
    jpeg_stream_source* source = reinterpret_cast<jpeg_stream_source*>(info->src);
    image_stream* s = source->stream;
    if (s->start == s->end) {
        s->start = s->end = 0;
        read_more(s, false);
    }
    if (s->start == s->end) {
        s->ran_out = true;
        ERREXIT(info, JERR_INPUT_EOF);
    }
    source->manager.next_input_byte = s->buffer + s->start;
    source->manager.bytes_in_buffer = s->end - s->start;
    s->start = s->end;
    return TRUE;
}

void skip_jpeg_source(j_decompress_ptr info, long count)
{
    jpeg_source_mgr* source = info->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        source->bytes_in_buffer = 0;
        fill_jpeg_source(info);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void end_jpeg_source(j_decompress_ptr) {}

// The bytes of DCT coefficients that libjpeg holds for a JPEG of more than
// one scan (progressive): every block of every component, at the file's size.
long long jpeg_coefficient_bytes(const jpeg_decompress_struct* info)
{
    long long bytes = 0;
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& component = info->comp_info[c];
        long long across = component.width_in_blocks + component.h_samp_factor - 1;
        long long down = component.height_in_blocks + component.v_samp_factor - 1;
        bytes += across / component.h_samp_factor * component.h_samp_factor * (down / component.v_samp_factor) *
                 component.v_samp_factor * static_cast<long long>(sizeof(JBLOCK));
    }
    return bytes;
}

// The scanlines of a JPEG into the reducer, decoded at the eighths of its
// size (libjpeg's scaled decoding) that still give twice the size it has on
// the 640 x 480 screen.  libjpeg's errors jump out of it: it holds nothing
// that needs freeing.  Returns AUTHORING_OK, or a refusal with *error.
int read_jpeg_rows(image_stream* s, jpeg_reading* j, box_reducer* r, std::string* error)
{
    jpeg_create_decompress(&j->info);
    j->source.stream = s;
    j->source.manager.init_source = start_jpeg_source;
    j->source.manager.fill_input_buffer = fill_jpeg_source;
    j->source.manager.skip_input_data = skip_jpeg_source;
    j->source.manager.resync_to_restart = jpeg_resync_to_restart;
    j->source.manager.term_source = end_jpeg_source;
    j->info.src = &j->source.manager;
    j->progress.progress_monitor = watch_jpeg_scans;
    j->info.progress = &j->progress;
    jpeg_read_header(&j->info, TRUE);
    long long width = j->info.image_width, height = j->info.image_height;
    int status = check_image_size(s, width, height, nullptr, error);
    if (status != AUTHORING_OK)
        return status;
    if (jpeg_has_multiple_scans(&j->info) && jpeg_coefficient_bytes(&j->info) > PICTURE_MAX_JPEG_COEFFICIENT_BYTES) {
        *error = std::string("cannot make a picture of ") + s->name + ": it is a progressive JPEG of " +
                 std::to_string(width) + " x " + std::to_string(height) + " pixels, which libjpeg holds whole as " +
                 std::to_string((jpeg_coefficient_bytes(&j->info) + (1 << 20) - 1) >> 20) +
                 " MB of coefficients; zorek-script allows " +
                 std::to_string(PICTURE_MAX_JPEG_COEFFICIENT_BYTES >> 20) +
                 " MB (a baseline JPEG of this size would convert)";
        return AUTHORING_FAILED;
    }
    // libjpeg turns YCCK into CMYK and grey or YCbCr into RGB.
    bool cmyk = j->info.num_components == 4;
    j->info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The least m of m / 8 that keeps twice the screen's size in both directions.
    long long least =
        std::min((16LL * REFERENCE_WIDTH + width - 1) / width, (16LL * REFERENCE_HEIGHT + height - 1) / height);
    j->info.scale_num = static_cast<unsigned>(std::clamp(least, 1LL, 8LL));
    j->info.scale_denom = 8;
    jpeg_start_decompress(&j->info);
    int columns = static_cast<int>(j->info.output_width), rows = static_cast<int>(j->info.output_height);
    int components = j->info.output_components; // 3 or 4
    if (!start_reducer(columns, rows, r) || !size_buffer(&j->row, static_cast<size_t>(columns) * components) ||
        !size_buffer(&j->rgba, static_cast<size_t>(columns) * 4))
        return fail_out_of_memory(s, error);
    while (j->info.output_scanline < j->info.output_height) {
        int y = static_cast<int>(j->info.output_scanline);
        JSAMPROW line = j->row.data();
        if (jpeg_read_scanlines(&j->info, &line, 1) != 1)
            return describe_failure(s, "JPEG", "no scanline", error); // only a suspending source gives none
        const uint8_t* in = j->row.data();
        uint8_t* out = j->rgba.data();
        for (int x = 0; x < columns; ++x, in += components, out += 4) {
            if (cmyk) {
                // As Adobe writes CMYK, each ink inverted: 255 is none.
                for (int k = 0; k < 3; ++k) {
                    unsigned t = in[k] * in[3] + 128u;
                    out[k] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
                }
            } else {
                std::memcpy(out, in, 3);
            }
            out[3] = 255;
        }
        add_row(r, y, 0, 1, j->rgba.data(), columns);
    }
    return AUTHORING_OK;
}

// A JPEG into the reducer.  Returns AUTHORING_OK, or a failure with *error.
int read_jpeg(image_stream* s, jpeg_reading* j, box_reducer* r, std::string* error)
{
    j->info.err = jpeg_std_error(&j->fault.manager);
    j->fault.manager.error_exit = on_jpeg_error;
    j->fault.manager.emit_message = on_jpeg_message;
    if (setjmp(j->fault.jump)) {
        jpeg_destroy_decompress(&j->info);
        if (!j->fault.too_many_scans)
            return describe_failure(s, "JPEG", j->fault.message, error);
        *error = std::string("cannot make a picture of ") + s->name + ": it is a JPEG of more than " +
                 std::to_string(PICTURE_MAX_JPEG_SCANS) + " scans, where a progressive one has ten or so";
        return AUTHORING_FAILED;
    }
    int status = read_jpeg_rows(s, j, r, error);
    jpeg_destroy_decompress(&j->info);
    return status;
}

// ---- GIF through giflib

int read_gif_bytes(GifFileType* gif, GifByteType* data, int length)
{
    return static_cast<int>(take_bytes(static_cast<image_stream*>(gif->UserData), data, static_cast<size_t>(length)));
}

// Why giflib stopped with error code.  Returns the status, with *error.
int describe_gif_failure(const image_stream* s, int code, std::string* error)
{
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM)
        return fail_out_of_memory(s, error);
    const char* words = GifErrorString(code);
    return describe_failure(s, "GIF", code == D_GIF_ERR_READ_FAILED || words == nullptr ? "" : words, error);
}

// The row of the image that the i-th row of an interlaced GIF's data is, of
// height rows: the four passes take every eighth row from 0, every eighth
// from 4, every fourth from 2, every second from 1.
int interlaced_row(int i, int height)
{
    const int START[4] = {0, 4, 2, 1}, STEP[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        int rows = height > START[pass] ? (height - START[pass] + STEP[pass] - 1) / STEP[pass] : 0;
        if (i < rows)
            return START[pass] + i * STEP[pass];
        i -= rows;
    }
    return height;
}

// The rows of an open GIF's first image into the reducer, on its logical
// screen, transparent pixels black.  Returns AUTHORING_OK, or a failure with
// *error.
int read_gif_rows(image_stream* s, GifFileType* gif, box_reducer* r, std::string* error)
{
    if (gif->SWidth > 0 && gif->SHeight > 0) {
        int status = check_image_size(s, gif->SWidth, gif->SHeight, nullptr, error);
        if (status != AUTHORING_OK)
            return status;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    bool seen_control = false; // the first graphic control block before the image holds
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return describe_gif_failure(s, gif->Error, error);
        if (type == TERMINATE_RECORD_TYPE) {
            *error = std::string(s->name) + " holds no image";
            return AUTHORING_FAILED;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return describe_gif_failure(s, gif->Error, error);
        GraphicsControlBlock control;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && !seen_control &&
            DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            transparent = control.TransparentColor;
            seen_control = true;
        }
        while (block != nullptr)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return describe_gif_failure(s, gif->Error, error);
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return describe_gif_failure(s, gif->Error, error);
    const GifImageDesc& frame = gif->Image;
    int width = gif->SWidth > 0 ? gif->SWidth : frame.Width;
    int height = gif->SHeight > 0 ? gif->SHeight : frame.Height;
    int status = check_image_size(s, width, height, nullptr, error);
    if (status != AUTHORING_OK)
        return status;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr) {
        *error = std::string(s->name) + " has no colour table";
        return AUTHORING_FAILED;
    }
    std::vector<uint8_t> line, rgba;
    if (frame.Width < 1 || frame.Height < 1) {
        *error = std::string("cannot read ") + s->name + ": the GIF file is damaged (an image of no pixels)";
        return AUTHORING_IO_ERROR;
    }
    if (!start_reducer(width, height, r) || !size_buffer(&line, static_cast<size_t>(frame.Width)) ||
        !size_buffer(&rgba, static_cast<size_t>(frame.Width) * 4))
        return fail_out_of_memory(s, error);
    // The part of the frame on the screen.
    int left = frame.Left, count = std::min(frame.Width, width - frame.Left);
    for (int i = 0; i < frame.Height; ++i) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
            return describe_gif_failure(s, gif->Error, error);
        int y = frame.Top + (frame.Interlace ? interlaced_row(i, frame.Height) : i);
        if (y >= height || count < 1)
            continue;
        for (int x = 0; x < count; ++x) {
            int index = line[x];
            bool black = index == transparent || index >= map->ColorCount;
            rgba[x * 4] = black ? 0 : map->Colors[index].Red;
            rgba[x * 4 + 1] = black ? 0 : map->Colors[index].Green;
            rgba[x * 4 + 2] = black ? 0 : map->Colors[index].Blue;
            rgba[x * 4 + 3] = 255;
        }
        add_row(r, y, left, 1, rgba.data(), count);
    }
    return AUTHORING_OK;
}

// The first image of a GIF (87a or 89a) into the reducer.  Returns
// AUTHORING_OK, or a failure with *error.
int read_gif(image_stream* s, box_reducer* r, std::string* error)
{
    int code = 0;
    GifFileType* gif = DGifOpen(s, read_gif_bytes, &code);
    if (gif == nullptr)
        return describe_gif_failure(s, code, error);
    int status = read_gif_rows(s, gif, r, error);
    DGifCloseFile(gif, &code);
    return status;
}

// ---- BMP and the rest through stb_image, whole

int read_stb_bytes(void* user, char* data, int size)
{
    return static_cast<int>(take_bytes(static_cast<image_stream*>(user), data, static_cast<size_t>(size)));
}

void skip_stb_bytes(void* user, int n)
{
    if (n > 0)
        take_bytes(static_cast<image_stream*>(user), nullptr, static_cast<size_t>(n));
}

int stb_at_end(void* user)
{
    image_stream* s = static_cast<image_stream*>(user);
    if (s->start == s->end && !s->at_end) {
        s->start = s->end = 0;
        read_more(s, false);
    }
    return s->start == s->end ? 1 : 0;
}

// A BMP, or another kind that stb_image reads (TGA, PSD, PNM, HDR), into
// the reducer: stb_image holds it whole, so it is read only up to
// PICTURE_MAX_WHOLE_PIXELS.  Returns AUTHORING_OK, or a failure with *error.
int read_whole(image_stream* s, box_reducer* r, std::string* error)
{
    bool bmp = starts_with(s, "BM", 2);
    const char* kind = bmp ? "BMP" : "TGA, PSD, PNM or HDR";
    int width = 0, height = 0, channels = 0;
    // The size from the header, among the first bytes.
    if (stbi_info_from_memory(s->buffer + s->start, static_cast<int>(s->end - s->start), &width, &height, &channels) ==
        0) {
        *error = std::string("cannot read ") + s->name + ": " +
                 (bmp ? "the BMP file is damaged or of a kind not read"
                      : "not an image that zorek-script reads (PNG, JPEG, GIF or BMP)");
        return AUTHORING_IO_ERROR;
    }
    int status = check_image_size(s, width, height, kind, error);
    if (status != AUTHORING_OK)
        return status;
    stbi_io_callbacks callbacks = {read_stb_bytes, skip_stb_bytes, stb_at_end};
    unsigned char* data = stbi_load_from_callbacks(&callbacks, s, &width, &height, &channels, 4);
    if (data == nullptr) {
        if (std::strcmp(stbi_failure_reason(), "outofmem") == 0)
            return fail_out_of_memory(s, error);
        std::string detail = std::string("stb_image: ") + stbi_failure_reason();
        return describe_failure(s, bmp ? "BMP" : "image", detail.c_str(), error);
    }
    if (!start_reducer(width, height, r)) {
        stbi_image_free(data);
        return fail_out_of_memory(s, error);
    }
    for (int y = 0; y < height; ++y)
        add_row(r, y, 0, 1, data + static_cast<size_t>(y) * width * 4, width);
    stbi_image_free(data);
    return AUTHORING_OK;
}

// Read an image of any kind zorek-script reads, known by its first bytes,
// made smaller as it is read (to at most about four times the 640 x 480
// screen).  Returns AUTHORING_OK; AUTHORING_IO_ERROR for a file that cannot
// be read, is damaged or is no image; AUTHORING_FAILED for an image refused
// (too large, no pixels) or no memory; with *error.
int load_image(const char* path, rgb_image* image, std::string* error)
{
    std::unique_ptr<image_stream> s(new (std::nothrow) image_stream());
    if (s == nullptr) {
        *error = std::string("cannot make a picture of ") + path + ": out of memory";
        return AUTHORING_FAILED;
    }
    int status = open_stream(path, s.get(), error);
    if (status != AUTHORING_OK)
        return status;
    box_reducer reducer = {};
    if (s->end == s->start) {
        *error = std::string("cannot read ") + path + ": the file is empty";
        status = AUTHORING_IO_ERROR;
    } else if (starts_with(s.get(), "\x89PNG\r\n\x1a\n", 8)) {
        png_reading p = {};
        status = read_png(s.get(), &p, &reducer, error);
    } else if (starts_with(s.get(), "\xff\xd8\xff", 3)) {
        jpeg_reading j = {};
        status = read_jpeg(s.get(), &j, &reducer, error);
    } else if (starts_with(s.get(), "GIF8", 4)) {
        status = read_gif(s.get(), &reducer, error);
    } else {
        status = read_whole(s.get(), &reducer, error);
    }
    close_stream(s.get());
    if (status != AUTHORING_OK)
        return status;
    finish_reducer(&reducer);
    *image = std::move(reducer.result);
    return AUTHORING_OK;
}

// The image fitted into the 4:3 screen of width x height pixels, centred,
// black around it, into *screen.  Returns false when there is no memory.
bool fit_to_screen(const rgb_image& image, int width, int height, rgb_image* screen)
{
    // On the 4:3 glass a width x height mode shows the image W x H (square
    // pixels) at W / H = 4/3 * (w / width) / (h / height).
    long long w = image.width, h = image.height;
    int fit_width, fit_height;
    if (w * 3 >= h * 4) {
        fit_width = width;
        fit_height = static_cast<int>((static_cast<long long>(height) * 4 * h + 3 * w / 2) / (3 * w));
    } else {
        fit_height = height;
        fit_width = static_cast<int>((static_cast<long long>(width) * 3 * w + 2 * h) / (4 * h));
    }
    fit_width = fit_width < 1 ? 1 : fit_width > width ? width : fit_width;
    fit_height = fit_height < 1 ? 1 : fit_height > height ? height : fit_height;
    std::vector<uint8_t> scaled(static_cast<size_t>(fit_width) * fit_height * 3);
    if (stbir_resize_uint8_srgb(image.rgb.data(),
                                image.width,
                                image.height,
                                0,
                                scaled.data(),
                                fit_width,
                                fit_height,
                                0,
                                3,
                                STBIR_ALPHA_CHANNEL_NONE,
                                0) == 0)
        return false; // its working memory
    *screen = {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
    int left = (width - fit_width) / 2, top = (height - fit_height) / 2;
    for (int y = 0; y < fit_height; ++y)
        std::memcpy(&screen->rgb[(static_cast<size_t>(top + y) * width + left) * 3],
                    &scaled[static_cast<size_t>(y) * fit_width * 3],
                    static_cast<size_t>(fit_width) * 3);
    return true;
}

// A colour component as the 8-bit value that zorek's 6-bit conversion,
// 63 * c / 255 truncated, turns back into its nearest 6-bit level exactly.
uint8_t snap_to_vga(uint8_t c)
{
    int level = (c * 63 + 127) / 255;
    return static_cast<uint8_t>((255 * level + 62) / 63);
}

// The monochrome mode: the image's brightness, dithered to dark and lit by
// error diffusion (Floyd and Steinberg), so that flat areas of a colour show
// as their share of lit pixels.
void dither_monochrome(const rgb_image& screen, mode_image* out)
{
    size_t count = static_cast<size_t>(screen.width) * screen.height;
    std::vector<int> level(count);
    for (size_t i = 0; i < count; ++i)
        level[i] = (299 * screen.rgb[i * 3] + 587 * screen.rgb[i * 3 + 1] + 114 * screen.rgb[i * 3 + 2]) / 1000;
    out->pixels.assign(count, 0);
    int w = screen.width;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            int lit = level[i] >= 128 ? 255 : 0;
            out->pixels[i] = lit != 0 ? 1 : 0;
            int error = level[i] - lit;
            if (x + 1 < w)
                level[i + 1] += error * 7 / 16;
            if (y + 1 < screen.height) {
                if (x > 0)
                    level[i + w - 1] += error * 3 / 16;
                level[i + w] += error * 5 / 16;
                if (x + 1 < w)
                    level[i + w + 1] += error / 16;
            }
        }
    }
    out->colors = {0, 0, 0, 255, 255, 255};
}

// Quantise the screen-sized image to the mode's colours, with dithering.
bool quantise(const rgb_image& screen, const pc_mode* mode, mode_image* out, std::string* error)
{
    out->mode = mode;
    if (mode->number == MONOCHROME_MODE) {
        dither_monochrome(screen, out);
        return true;
    }
    size_t count = static_cast<size_t>(screen.width) * screen.height;
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(&rgba[i * 4], &screen.rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    if (attr == nullptr) {
        *error = "out of memory";
        return false;
    }
    liq_set_max_colors(attr, mode->colors);
    // The VGA's colour registers hold 6 bits a component.
    liq_set_min_posterization(attr, 2);
    liq_image* input = liq_image_create_rgba(attr, rgba.data(), screen.width, screen.height, 0);
    liq_result* result = nullptr;
    liq_error quantised = input == nullptr ? LIQ_OUT_OF_MEMORY : liq_image_quantize(input, attr, &result);
    out->pixels.resize(count);
    if (quantised == LIQ_OK) {
        liq_set_dithering_level(result, 1.0f);
        quantised = liq_write_remapped_image(result, input, out->pixels.data(), out->pixels.size());
    }
    if (quantised != LIQ_OK) {
        if (result != nullptr)
            liq_result_destroy(result);
        if (input != nullptr)
            liq_image_destroy(input);
        liq_attr_destroy(attr);
        *error = quantised == LIQ_OUT_OF_MEMORY ? "out of memory" : "the image could not be quantised";
        return false;
    }
    const liq_palette* palette = liq_get_palette(result);
    out->colors.assign(static_cast<size_t>(mode->colors) * 3, 0);
    for (unsigned i = 0; i < palette->count && i < static_cast<unsigned>(mode->colors); ++i) {
        out->colors[i * 3] = snap_to_vga(palette->entries[i].r);
        out->colors[i * 3 + 1] = snap_to_vga(palette->entries[i].g);
        out->colors[i * 3 + 2] = snap_to_vga(palette->entries[i].b);
    }
    liq_result_destroy(result);
    liq_image_destroy(input);
    liq_attr_destroy(attr);
    return true;
}

// The image fitted and quantised for one mode.  Returns false with *error.
bool make_mode_image(const rgb_image& image, const pc_mode* mode, mode_image* out, std::string* error)
{
    rgb_image screen;
    if (!fit_to_screen(image, mode->width, mode->height, &screen)) {
        *error = "out of memory";
        return false;
    }
    return quantise(screen, mode, out, error);
}

// An RGB image of REFERENCE_WIDTH x REFERENCE_HEIGHT averaged over 2 x 2
// blocks: at that scale dithering blends as the eye blends it, and a mode's
// extra pixels count only where the image has detail that fine.
std::vector<int> halve(const std::vector<uint8_t>& rgb)
{
    int width = REFERENCE_WIDTH / 2, height = REFERENCE_HEIGHT / 2;
    std::vector<int> out(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += rgb[(static_cast<size_t>(2 * y + dy) * REFERENCE_WIDTH + 2 * x + dx) * 3 + k];
                out[(static_cast<size_t>(y) * width + x) * 3 + k] = sum;
            }
    return out;
}

// How far a mode image, as the monitor shows it on the 4:3 screen, is from
// the reference: the mean squared difference of the halved pictures.
double measure_difference(const mode_image& m, const std::vector<int>& reference)
{
    std::vector<uint8_t> shown(static_cast<size_t>(REFERENCE_WIDTH) * REFERENCE_HEIGHT * 3);
    for (int y = 0; y < REFERENCE_HEIGHT; ++y) {
        int sy = y * m.mode->height / REFERENCE_HEIGHT;
        for (int x = 0; x < REFERENCE_WIDTH; ++x) {
            int sx = x * m.mode->width / REFERENCE_WIDTH;
            int index = m.pixels[static_cast<size_t>(sy) * m.mode->width + sx];
            std::memcpy(&shown[(static_cast<size_t>(y) * REFERENCE_WIDTH + x) * 3], &m.colors[index * 3], 3);
        }
    }
    std::vector<int> seen = halve(shown);
    double sum = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        double d = seen[i] - reference[i];
        sum += d * d;
    }
    return sum / static_cast<double>(seen.size());
}

// giflib's writer: the GIF's bytes into the string in UserData.
int collect_gif_bytes(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

// The mode image as a GIF87a: one image covering the logical screen.
bool encode_gif87a(const mode_image& m, std::string* bytes, std::string* error)
{
    int code = 0;
    GifFileType* gif = EGifOpen(bytes, collect_gif_bytes, &code);
    if (gif == nullptr) {
        *error = std::string("cannot make the GIF: ") + GifErrorString(code);
        return false;
    }
    std::vector<GifColorType> colors(static_cast<size_t>(m.mode->colors));
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = {m.colors[i * 3], m.colors[i * 3 + 1], m.colors[i * 3 + 2]};
    ColorMapObject* map = GifMakeMapObject(m.mode->colors, colors.data());
    EGifSetGifVersion(gif, false);
    bool good = map != nullptr && EGifPutScreenDesc(gif, m.mode->width, m.mode->height, 8, 0, map) == GIF_OK &&
                EGifPutImageDesc(gif, 0, 0, m.mode->width, m.mode->height, false, nullptr) == GIF_OK;
    for (int y = 0; good && y < m.mode->height; ++y)
        good = EGifPutLine(gif,
                           const_cast<GifPixelType*>(&m.pixels[static_cast<size_t>(y) * m.mode->width]),
                           m.mode->width) == GIF_OK;
    int error_code = gif->Error;
    if (EGifCloseFile(gif, &code) != GIF_OK && good) {
        good = false;
        error_code = code;
    }
    GifFreeMapObject(map);
    if (!good)
        *error = std::string("cannot make the GIF: ") + GifErrorString(error_code);
    return good;
}

// The GIF87a of the image for the mode wanted (nullptr: the better of 19 and
// 18), into *bytes and the mode into *chosen.  Returns AUTHORING_OK, or the
// status of the failure with *error.
int make_picture_bytes(const char* image_path, const pc_mode* wanted, std::string* bytes, int* chosen,
                       std::string* error)
{
    rgb_image image;
    int status = load_image(image_path, &image, error);
    if (status != AUTHORING_OK)
        return status;
    mode_image best;
    std::string why;
    if (wanted != nullptr) {
        if (!make_mode_image(image, wanted, &best, &why)) {
            *error = std::string("cannot make a picture of ") + image_path + ": " + why;
            return AUTHORING_FAILED;
        }
    } else {
        // The better of 256 colours at 320 x 200 and 16 colours at 640 x 480:
        // the one closer to the image as the monitor shows it.
        rgb_image reference;
        mode_image mode19, mode18;
        if (!fit_to_screen(image, REFERENCE_WIDTH, REFERENCE_HEIGHT, &reference))
            why = "out of memory";
        else if (make_mode_image(image, find_mode(19), &mode19, &why) &&
                 make_mode_image(image, find_mode(18), &mode18, &why)) {
            std::vector<int> seen = halve(reference.rgb);
            best = measure_difference(mode18, seen) < measure_difference(mode19, seen) ? mode18 : mode19;
        }
        if (!why.empty()) {
            *error = std::string("cannot make a picture of ") + image_path + ": " + why;
            return AUTHORING_FAILED;
        }
    }
    if (!encode_gif87a(best, bytes, error))
        return AUTHORING_FAILED;
    *chosen = best.mode->number;
    return AUTHORING_OK;
}

} // namespace

int make_picture(const char* image_path, const char* gif_path, int mode, int* chosen, std::string* error)
{
    const pc_mode* wanted = nullptr;
    if (mode != 0) {
        wanted = find_mode(mode);
        if (wanted == nullptr) {
            *error = "mode " + std::to_string(mode) + " is not one zorek shows pictures in (4, 5, 6, 13 to 19)";
            return AUTHORING_FAILED;
        }
    }
    std::string bytes;
    int status = AUTHORING_OK;
    // The standard library's containers report no memory by std::bad_alloc;
    // here it becomes a status, as every other failure is.
    try {
        status = make_picture_bytes(image_path, wanted, &bytes, chosen, error);
    } catch (const std::bad_alloc&) {
        *error = std::string("cannot make a picture of ") + image_path + ": out of memory";
        status = AUTHORING_FAILED;
    }
    if (status != AUTHORING_OK)
        return status;
    return write_whole_file(gif_path, bytes, error);
}
