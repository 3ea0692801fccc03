// render: a script played on the adapter model, its screen drawn in a console
// font as the PC shows it, written as a PNG.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "cp437/cp437.h"
#include "screen/screen.h"
#include "script/script.h"

namespace {

constexpr size_t FONT_FILE_LIMIT = 1 << 22; // bytes; a console font is a few KiB

// Read a file through zlib, which reads gzipped and plain files alike.
bool read_gz_file(const char* path, std::string* bytes)
{
    gzFile f = gzopen(path, "rb");
    if (f == nullptr)
        return false;
    char chunk[8192];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0 && bytes->size() < FONT_FILE_LIMIT)
        bytes->append(chunk, static_cast<size_t>(n));
    int closed = gzclose(f);
    return n == 0 && closed == Z_OK;
}

// The little-endian 32-bit value at a byte offset (at + 4 <= size).
uint32_t read_le32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

// A font's glyphs and which code points each one draws.
struct psf_font {
    size_t glyph_count;
    size_t glyph_size;                              // bytes per glyph
    size_t glyph_offset;                            // where the glyphs start
    std::vector<std::vector<uint32_t>> code_points; // per glyph; empty lists when the font has no table
    bool has_table;
};

// Parse a PSF 1 or PSF 2 header and its Unicode table.
bool parse_psf(const std::string& b, psf_font* font, std::string* error)
{
    font->has_table = false;
    if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x36 && static_cast<unsigned char>(b[1]) == 0x04) {
        int mode = static_cast<unsigned char>(b[2]);
        font->glyph_size = static_cast<unsigned char>(b[3]);
        font->glyph_count = (mode & 1) ? 512 : 256;
        font->glyph_offset = 4;
        if (font->glyph_size != RENDER_CELL_HEIGHT) {
            *error = "not an 8 x 16 font";
            return false;
        }
        size_t table = font->glyph_offset + font->glyph_count * font->glyph_size;
        if (b.size() < table) {
            *error = "the font file is cut short";
            return false;
        }
        font->code_points.assign(font->glyph_count, {});
        if ((mode & 0x06) != 0) {
            font->has_table = true;
            size_t at = table;
            for (size_t g = 0; g < font->glyph_count && at + 1 < b.size(); ++g) {
                bool sequences = false; // code points after 0xFFFE are sequences, not single glyphs
                while (at + 1 < b.size()) {
                    uint32_t u = static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
                    at += 2;
                    if (u == 0xFFFF)
                        break;
                    if (u == 0xFFFE)
                        sequences = true;
                    else if (!sequences)
                        font->code_points[g].push_back(u);
                }
            }
        }
        return true;
    }
    if (b.size() >= 32 && read_le32(b, 0) == 0x864AB572u) {
        uint32_t header = read_le32(b, 8), flags = read_le32(b, 12), count = read_le32(b, 16);
        uint32_t size = read_le32(b, 20), height = read_le32(b, 24), width = read_le32(b, 28);
        if (width != RENDER_CELL_WIDTH || height != RENDER_CELL_HEIGHT || size != RENDER_CELL_HEIGHT) {
            *error = "not an 8 x 16 font";
            return false;
        }
        if (count < 256 || count > 65536 || header > b.size() || b.size() - header < size_t(count) * size) {
            *error = "the font file is damaged or cut short";
            return false;
        }
        font->glyph_count = count;
        font->glyph_size = size;
        font->glyph_offset = header;
        font->code_points.assign(count, {});
        if (flags & 1) {
            font->has_table = true;
            size_t at = header + size_t(count) * size;
            for (size_t g = 0; g < count && at < b.size(); ++g) {
                bool sequences = false;
                while (at < b.size()) {
                    unsigned char c = static_cast<unsigned char>(b[at]);
                    if (c == 0xFF) {
                        ++at;
                        break;
                    }
                    if (c == 0xFE) {
                        sequences = true;
                        ++at;
                        continue;
                    }
                    // One UTF-8 character.
                    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                    uint32_t u = length == 1 ? c : c & (0x3F >> (length - 1));
                    for (size_t k = 1; k < length && at + k < b.size(); ++k)
                        u = (u << 6) | (static_cast<unsigned char>(b[at + k]) & 0x3F);
                    at += length;
                    if (!sequences)
                        font->code_points[g].push_back(u);
                }
            }
        }
        return true;
    }
    *error = "not a PSF console font";
    return false;
}

struct png_buffer {
    std::string bytes;
};

// libpng's writer: the PNG's bytes into memory.
void append_png_data(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<png_buffer*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

void flush_png_data(png_structp) {}

// The output written to standard output while fn runs (the pause prompt goes
// there, as on the terminal).
template <typename F>
std::string capture_standard_output(F fn)
{
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE* sink = std::tmpfile();
    if (saved < 0 || sink == nullptr) {
        if (saved >= 0)
            close(saved);
        if (sink != nullptr)
            std::fclose(sink);
        fn();
        return "";
    }
    dup2(fileno(sink), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, n);
    std::fclose(sink);
    return text;
}

// Play the script with the keys.  *outcome tells how it stopped; returns what
// it wrote on standard output.  A script may loop for ever with no key wait
// ({label 1}{goto 1}, or a jump back over a long text): the play stops at
// its bounds, and the screen is drawn as it stands.
std::string play_with_keys(const char* script_path, const std::string& keys, int columns, int rows,
                           render_outcome* outcome)
{
    *outcome = {RENDER_ENDED, 0, 0, 0};
    return capture_standard_output([&] {
        start_screen_model(static_cast<int16_t>(rows), static_cast<int16_t>(columns));
        push_keys(keys.data(), keys.size());
        limit_script_jumps(RENDER_JUMP_LIMIT);
        limit_script_bytes(RENDER_BYTE_LIMIT);
        try {
            outcome->result = play_script(script_path) & 0xFF;
            script_bound bound = get_script_bound();
            if (bound == SCRIPT_JUMP_BOUND)
                outcome->stop = RENDER_JUMP_BOUND;
            else if (bound == SCRIPT_BYTE_BOUND)
                outcome->stop = RENDER_BYTE_BOUND;
        } catch (const screen_break&) {
            outcome->stop = RENDER_WAITING;
            outcome->wait_at = get_script_wait_offset();
        }
        outcome->keys_left = count_waiting_keys();
        limit_script_jumps(-1);
        limit_script_bytes(-1);
    });
}

} // namespace

void get_pc_color(int index, uint8_t rgb[3])
{
    read_text_rgb(static_cast<int16_t>(index & 15), rgb);
}

int load_console_font(const char* path, console_font* font, std::string* error)
{
    std::string bytes;
    errno = 0;
    if (!read_gz_file(path, &bytes)) {
        *error = std::string("cannot read the console font ") + path + ": " +
                 (errno != 0 ? std::strerror(errno) : "damaged");
        // Only the font of our own default comes with that package.
        if (std::strcmp(path, RENDER_FONT_PATH) == 0)
            *error += std::string(" (it comes with the Debian package ") + RENDER_FONT_PACKAGE + ")";
        return AUTHORING_NO_FONT;
    }
    psf_font psf;
    std::string why;
    if (!parse_psf(bytes, &psf, &why)) {
        *error = std::string("the console font ") + path + " cannot be used: " + why;
        return AUTHORING_NO_FONT;
    }
    // Each byte's glyph is the one the font's table gives for the byte's code
    // page 437 character; a font without a table is taken to be in code page
    // 437 order, as the PC's own fonts are.
    for (int b = 0; b < 256; ++b) {
        size_t glyph = static_cast<size_t>(b);
        if (psf.has_table) {
            for (size_t g = 0; g < psf.glyph_count; ++g) {
                bool found = false;
                for (uint32_t u : psf.code_points[g])
                    found = found || u == CP437_GLYPHS[b];
                if (found) {
                    glyph = g;
                    break;
                }
            }
        }
        std::memcpy(font->rows[b], bytes.data() + psf.glyph_offset + glyph * psf.glyph_size, RENDER_CELL_HEIGHT);
    }
    return AUTHORING_OK;
}

int render_script(const char* script_path, const std::string& keys, int columns, int rows, const console_font& font,
                  indexed_image* image, render_outcome* outcome, std::string* error)
{
    // The player reads the file again at every jump, and render plays it
    // twice: a pipe is read once into a file that can be.
    int fd = -1;
    if (open_input(script_path, true, &fd, error) != AUTHORING_OK)
        return AUTHORING_IO_ERROR;
    struct stat info;
    bool regular = std::strcmp(script_path, "-") != 0 && stat(script_path, &info) == 0 && S_ISREG(info.st_mode);
    std::string path = regular ? std::string(script_path) : "/dev/fd/" + std::to_string(fd);

    // The pause prompt is written where the text stops; it is drawn when the
    // script waits at that pause.  That wait wrote it if the play that stops
    // one key earlier wrote less.
    render_outcome before_outcome;
    std::string before;
    if (!keys.empty())
        before = play_with_keys(path.c_str(), keys.substr(0, keys.size() - 1), columns, rows, &before_outcome);
    std::string written = play_with_keys(path.c_str(), keys, columns, rows, outcome);
    close(fd);
    bool prompt = outcome->stop == RENDER_WAITING && written.size() > before.size();

    std::vector<text_cell> cells(static_cast<size_t>(columns) * rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            cells[static_cast<size_t>(r - 1) * columns + (c - 1)] =
                read_text_cell(static_cast<int16_t>(r), static_cast<int16_t>(c));
    if (prompt) {
        int16_t row, column;
        get_text_position(&row, &column);
        int fg = get_text_color();
        uint8_t attr = static_cast<uint8_t>(((get_bk_color() & 7) << 4) | (fg & 15) | (fg >= 16 ? 0x80 : 0));
        for (size_t k = 0; PAUSE_PROMPT_TEXT[k] != 0 && column + static_cast<int>(k) <= columns; ++k)
            cells[static_cast<size_t>(row - 1) * columns + (column - 1 + k)] = {
                static_cast<uint8_t>(PAUSE_PROMPT_TEXT[k]), attr};
    }

    image->width = columns * RENDER_CELL_WIDTH;
    image->height = rows * RENDER_CELL_HEIGHT;
    image->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            text_cell cell = cells[static_cast<size_t>(r) * columns + c];
            // Blink is drawn in its shown phase: the glyph in its colour.
            uint8_t fg = cell.attr & 15, bg = (cell.attr >> 4) & 7;
            for (int y = 0; y < RENDER_CELL_HEIGHT; ++y) {
                uint8_t bits = font.rows[cell.glyph][y];
                uint8_t* out = &image->pixels[static_cast<size_t>(r * RENDER_CELL_HEIGHT + y) * image->width +
                                              static_cast<size_t>(c) * RENDER_CELL_WIDTH];
                for (int x = 0; x < RENDER_CELL_WIDTH; ++x)
                    out[x] = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
    }
    return AUTHORING_OK;
}

namespace {

// Encode image into buffer through png, with row as room for one packed row;
// false when libpng fails.  Every libpng call after the setjmp is here, with
// nothing made before it that a longjmp could leave half changed.
bool encode_render_png(png_structp png, png_infop info, const indexed_image& image, png_buffer* buffer, uint8_t* row,
                       size_t row_bytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, buffer, append_png_data, flush_png_data);
    png_set_IHDR(png,
                 info,
                 static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height),
                 4,
                 PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        uint8_t rgb[3];
        read_text_rgb(static_cast<int16_t>(i), rgb);
        palette[i] = {rgb[0], rgb[1], rgb[2]};
    }
    png_set_PLTE(png, info, palette, 16);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* in = &image.pixels[static_cast<size_t>(y) * image.width];
        for (size_t k = 0; k < row_bytes; ++k) {
            uint8_t high = in[2 * k] & 15;
            uint8_t low = 2 * k + 1 < static_cast<size_t>(image.width) ? in[2 * k + 1] & 15 : 0;
            row[k] = static_cast<uint8_t>((high << 4) | low);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

int write_png(const char* path, const indexed_image& image, std::string* error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "no memory for the PNG writer";
        return AUTHORING_IO_ERROR;
    }
    png_buffer buffer;
    // Packed four bits to a pixel: two pixels to a byte.
    std::vector<uint8_t> row(static_cast<size_t>(image.width + 1) / 2);
    bool made = encode_render_png(png, info, image, &buffer, row.data(), row.size());
    png_destroy_write_struct(&png, &info);
    if (!made) {
        *error = "the PNG could not be made";
        return AUTHORING_IO_ERROR;
    }
    return write_whole_file(path, buffer.bytes, error);
}

int read_png_rgb(const char* path, int* width, int* height, std::vector<uint8_t>* rgb, std::string* error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        *error = std::string("cannot read the PNG ") + path + ": " + image.message;
        return AUTHORING_IO_ERROR;
    }
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        *error = std::string("cannot read the PNG ") + path + ": " + image.message;
        png_image_free(&image);
        return AUTHORING_IO_ERROR;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return AUTHORING_OK;
}
