// Test helpers for the graphics presenter: one frame of a mode's framebuffer
// drawn through it into a file, as a terminal of any size in cells that
// draws as the abilities say (what its replies told), and that frame read
// back: the images it declares and where its cursor moves go.
//
// Header-only; used by the unit tests and the presenter's fuzz target.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "screen/model/adapter_model.h"
#include "screen/model/graphics_model.h"
#include "screen/present/graphics_presenter.h"
#include "screen/present/monitor_area.h"
#include "screen/terminal/terminal.h"
#include "screen/terminal/terminal_abilities.h"

// The one model the helpers draw from: too large for the stack.
inline adapter_model& graphics_test_model()
{
    static adapter_model model;
    return model;
}

// Everything in a file, from its start.  Empty when it cannot be read.
inline std::string read_test_output(int fd)
{
    std::string out;
    if (lseek(fd, 0, SEEK_SET) != 0)
        return out;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Show graphics mode (a BIOS number) with its framebuffer filled from pixels
// (width * height values, masked to the mode's colours; a pattern of squares
// when null) on a terminal of rows x columns cells (0..65535 each, as the
// terminal reports them; no pixel size) that draws as abilities say, and
// return everything the presenter sent, from entering the alternate screen
// to leaving it.  Empty when the mode is not a graphics mode or no file can
// be made.
inline std::string draw_test_frame(const graphics_abilities& abilities, int rows, int columns, int16_t mode,
                                   const uint8_t* pixels)
{
    const graphics_mode* graphics = find_graphics_mode(mode);
    if (graphics == nullptr)
        return "";
    int fd = memfd_create("zorek-graphics-test", MFD_CLOEXEC);
    if (fd < 0)
        return "";
    adapter_model& m = graphics_test_model();
    enter_graphics_mode(&m, *graphics);
    uint8_t mask = static_cast<uint8_t>(m.colors - 1);
    for (int y = 0; y < m.height; y++) {
        for (int x = 0; x < m.width; x++) {
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(m.width) + static_cast<size_t>(x);
            uint8_t value = pixels != nullptr ? pixels[at] : static_cast<uint8_t>(x / 16 + y / 16 * 3);
            m.pixels[at] = static_cast<uint8_t>(value & mask);
        }
    }
    open_terminal_writer(fd, rows, columns);
    open_graphics_screen();
    begin_graphics_mode(abilities);
    show_graphics(m);
    close_graphics_screen();
    close_terminal();
    leave_graphics_mode(&m);
    std::string out = read_test_output(fd);
    close(fd);
    return out;
}

// The bytes of base64 text (RFC 4648, padded); stops at the first byte
// outside the alphabet.
inline std::string decode_test_base64(const std::string& text)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char* at = std::strchr(ALPHABET, c);
        if (c == '\0' || at == nullptr)
            break;
        bits = bits << 6 | static_cast<uint32_t>(at - ALPHABET);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// A PNG file read back with libpng.
struct test_png {
    bool ok = false; // a whole PNG
    int width = 0;   // pixels
    int height = 0;
    int color_type = -1;           // PNG_COLOR_TYPE_*
    int bit_depth = 0;             // bits a pixel (or a sample)
    std::vector<uint8_t> indices;  // width * height palette indices, one a byte
    std::vector<png_color> colors; // the palette
};

struct test_png_source {
    const std::string* bytes;
    size_t at;
};

inline void read_test_png_bytes(png_structp png, png_bytep out, png_size_t length)
{
    test_png_source* source = static_cast<test_png_source*>(png_get_io_ptr(png));
    if (source->at + length > source->bytes->size())
        png_error(png, "the file ends");
    std::memcpy(out, source->bytes->data() + source->at, length);
    source->at += length;
}

// Read an indexed PNG into result (plain data only between setjmp and
// longjmp); false when libpng fails.
inline bool read_test_png_into(png_structp png, png_infop info, test_png_source* source, test_png* result,
                               std::vector<png_bytep>* rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, source, read_test_png_bytes);
    png_read_info(png, info);
    result->width = static_cast<int>(png_get_image_width(png, info));
    result->height = static_cast<int>(png_get_image_height(png, info));
    result->color_type = png_get_color_type(png, info);
    result->bit_depth = png_get_bit_depth(png, info);
    if (result->color_type != PNG_COLOR_TYPE_PALETTE || result->width > 4096 || result->height > 4096)
        return true;
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    result->colors.assign(palette, palette + count);
    png_set_packing(png); // one index a byte
    png_read_update_info(png, info);
    result->indices.resize(static_cast<size_t>(result->width) * static_cast<size_t>(result->height));
    rows->resize(static_cast<size_t>(result->height));
    for (int y = 0; y < result->height; y++)
        (*rows)[static_cast<size_t>(y)] = result->indices.data() + static_cast<size_t>(y) * result->width;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return true;
}

// Read the PNG file bytes; ok is false when it is not a whole PNG.
inline test_png read_test_png(const std::string& bytes)
{
    test_png result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return result;
    }
    test_png_source source = {&bytes, 0};
    std::vector<png_bytep> rows;
    result.ok = read_test_png_into(png, info, &source, &result, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// The PNG file of the last iTerm2 image in a presenter's output: its base64
// after the arguments' colon, up to BEL.  Empty when there is none.
inline std::string find_iterm2_file(const std::string& out)
{
    size_t at = out.rfind("\x1b]1337;File=");
    if (at == std::string::npos)
        return "";
    size_t colon = out.find(':', at), end = out.find('\a', at);
    if (colon == std::string::npos || end == std::string::npos || end < colon)
        return "";
    return decode_test_base64(out.substr(colon + 1, end - colon - 1));
}

// What one frame declares, read from the presenter's output.
struct frame_facts {
    int frames = 0;             // synchronized output begun (CSI ? 2026 h) ...
    int frames_ended = 0;       // ... and ended (CSI ? 2026 l)
    int moves = 0;              // cursor moves CSI row ; column H
    int lowest_move_row = 0;    // the largest row and column moved to, from 1;
    int rightmost_move = 0;     // 0 without moves
    bool moves_from_one = true; // no move to row or column 0
    int last_move_row = 0;      // the move before the image, from 1
    int last_move_column = 0;
    int sixels = 0;      // sixel images (DCS ... q)
    int sixel_width = 0; // the raster size of the last, in pixels
    int sixel_height = 0;
    int kitty_images = 0; // kitty image headers a=T
    int kitty_width = 0;  // s, v: the image's pixels
    int kitty_height = 0;
    int kitty_columns = 0; // c, r: the cells it is shown over
    int kitty_rows = 0;
    int iterm_images = 0;  // iTerm2 inline images
    int iterm_columns = 0; // width, height: cells
    int iterm_rows = 0;
};

// Read the facts of a presenter's output (draw_test_frame's).
inline frame_facts read_frame_facts(const std::string& out)
{
    frame_facts f;
    const char* text = out.c_str();
    for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
        if (out.compare(at, 8, "\x1b[?2026h") == 0)
            f.frames++;
        if (out.compare(at, 8, "\x1b[?2026l") == 0)
            f.frames_ended++;
        long row = 0, column = 0;
        int used = 0;
        if (std::sscanf(text + at, "\x1b[%ld;%ldH%n", &row, &column, &used) == 2 && used > 0) {
            f.moves++;
            f.moves_from_one = f.moves_from_one && row >= 1 && column >= 1;
            f.lowest_move_row = std::max<int>(f.lowest_move_row, static_cast<int>(std::min(row, 1L << 30)));
            f.rightmost_move = std::max<int>(f.rightmost_move, static_cast<int>(std::min(column, 1L << 30)));
            f.last_move_row = static_cast<int>(std::min(row, 1L << 30));
            f.last_move_column = static_cast<int>(std::min(column, 1L << 30));
        }
    }
    for (size_t at = out.find("\x1bP"); at != std::string::npos; at = out.find("\x1bP", at + 1)) {
        size_t raster = out.find('"', at);
        int n = 0, d = 0, w = 0, h = 0;
        if (raster != std::string::npos && std::sscanf(text + raster, "\"%d;%d;%d;%d", &n, &d, &w, &h) == 4) {
            f.sixels++;
            f.sixel_width = w;
            f.sixel_height = h;
        }
    }
    for (size_t at = out.find("\x1b_Ga=T"); at != std::string::npos; at = out.find("\x1b_Ga=T", at + 1)) {
        if (std::sscanf(text + at,
                        "\x1b_Ga=T,q=2,C=1,i=%*d,f=32,s=%d,v=%d,c=%d,r=%d",
                        &f.kitty_width,
                        &f.kitty_height,
                        &f.kitty_columns,
                        &f.kitty_rows) == 4)
            f.kitty_images++;
    }
    for (size_t at = out.find("\x1b]1337;File="); at != std::string::npos; at = out.find("\x1b]1337;File=", at + 1)) {
        if (std::sscanf(text + at, "\x1b]1337;File=inline=1;width=%d;height=%d", &f.iterm_columns, &f.iterm_rows) == 2)
            f.iterm_images++;
    }
    return f;
}

// What is wrong with the frame out that draw_test_frame gave for mode on a
// terminal of rows x columns cells that draws as abilities say; "" when
// nothing is.  A frame is sound when it is one whole frame (synchronized
// output begun and ended once), places what it draws with cursor moves on
// the terminal, is 16 MiB at most, and draws the kind asked: symbols with
// no image and a row at most per terminal row; kitty the mode's own pixels
// and iTerm2 an image within the terminal; sixels one image of whole bands
// within the terminal's largest where told (SIXEL_MAX_SIDE at most), or
// symbols where none fits.
inline std::string check_test_frame(const std::string& out, const graphics_abilities& abilities, int rows, int columns,
                                    int16_t mode)
{
    const graphics_mode* graphics = find_graphics_mode(mode);
    if (graphics == nullptr)
        return "no graphics mode";
    if (rows <= 0 || columns <= 0) {
        rows = 25; // not told: 80 x 25
        columns = 80;
    }
    rows = std::min<int>(rows, TEXT_MAX_ROWS);
    columns = std::min<int>(columns, TEXT_MAX_COLUMNS);
    frame_facts f = read_frame_facts(out);
    if (f.frames != 1 || f.frames_ended != 1)
        return "not one whole frame in synchronized output";
    if (f.moves < 1)
        return "nothing placed with a cursor move";
    if (!f.moves_from_one || f.lowest_move_row > rows || f.rightmost_move > columns)
        return "a cursor move off the terminal";
    if (out.size() > (16u << 20))
        return "a frame of more than 16 MiB";
    long max_width = abilities.sixel_max_width > 0 ? abilities.sixel_max_width : SIXEL_MAX_SIDE;
    long max_height = abilities.sixel_max_height > 0 ? abilities.sixel_max_height : SIXEL_MAX_SIDE;
    bool symbols = f.sixels + f.kitty_images + f.iterm_images == 0;
    switch (abilities.kind) {
    case GRAPHICS_SIXELS:
        if (f.kitty_images + f.iterm_images != 0 || f.sixels > 1)
            return "sixels: other images, or more than one";
        if (f.sixels == 0)
            break; // symbols instead: checked below
        if (f.moves != 1)
            return "sixels: not one move before the image";
        if (f.sixel_width < 1 || f.sixel_height < 6 || f.sixel_height % 6 != 0)
            return "sixels: an image not of whole bands";
        if (f.sixel_width > std::min<long>(max_width, SIXEL_MAX_SIDE) ||
            f.sixel_height > std::min<long>(max_height, SIXEL_MAX_SIDE))
            return "sixels: an image larger than the terminal's largest";
        return "";
    case GRAPHICS_KITTY:
        if (f.kitty_images != 1 || f.sixels + f.iterm_images != 0)
            return "kitty: not one kitty image";
        if (f.kitty_width != graphics->width || f.kitty_height != graphics->height)
            return "kitty: the image is not at the mode's own resolution";
        if (f.kitty_columns < 1 || f.kitty_rows < 1 || f.last_move_column - 1 + f.kitty_columns > columns ||
            f.last_move_row - 1 + f.kitty_rows > rows)
            return "kitty: the image's cells off the terminal";
        return "";
    case GRAPHICS_ITERM2:
        if (f.iterm_images != 1 || f.sixels + f.kitty_images != 0)
            return "iTerm2: not one iTerm2 image";
        if (f.iterm_columns < 1 || f.iterm_rows < 1 || f.last_move_column - 1 + f.iterm_columns > columns ||
            f.last_move_row - 1 + f.iterm_rows > rows)
            return "iTerm2: the image's cells off the terminal";
        return "";
    case GRAPHICS_SYMBOLS:
        break;
    }
    if (!symbols)
        return "symbols: an image among them";
    if (f.moves > rows)
        return "symbols: more rows than the terminal has";
    return "";
}
