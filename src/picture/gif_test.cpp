// Tests of the GIF87a viewer: the mode choice, the header helpers, the colour
// tables and whole small pictures shown on the adapter model.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gif_test_util.h"
#include "picture/gif.h"
#include "picture/lzw.h"
#include "picture/picture.h"
#include "picture/placement.h"
#include "screen/screen.h"
#include "status.h"

namespace {

// ---- a minimal GIF87a writer -------------------------------------------------

// One picture to write: logical screen, colour tables and one image.
struct test_gif {
    int16_t screen_width = 320;
    int16_t screen_height = 200;
    uint8_t screen_flags = 0x80;       // bits 0-2: 2^(n+1) global entries
    std::vector<uint8_t> global_table; // red, green, blue per entry
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t image_flags = 0; // 0x80 local table, 0x40 interlaced
    std::vector<uint8_t> local_table;
    std::vector<uint8_t> pixels; // in stream order
    int min_code_size = 2;       // 2..8, above every pixel value's bits
};

// Append a 16-bit value, low byte first.
void put_word(std::string* out, uint16_t value)
{
    out->push_back(char(value & 0xFF));
    out->push_back(char(value >> 8));
}

// LZW data without compression: every pixel a literal code of min + 1 bits,
// and a clear code before the table would grow the code size.
std::string encode_pixels(const std::vector<uint8_t>& pixels, int min_code_size)
{
    const int clear = 1 << min_code_size;
    const int bits = min_code_size + 1;
    const int literals_per_clear = clear - 2;
    std::string packed;
    uint32_t buffer = 0;
    int count = 0;
    auto put_code = [&](int code) {
        buffer |= uint32_t(code) << count;
        count += bits;
        while (count >= 8) {
            packed.push_back(char(buffer & 0xFF));
            buffer >>= 8;
            count -= 8;
        }
    };
    for (size_t i = 0; i < pixels.size(); i++) {
        if (i % literals_per_clear == 0) {
            put_code(clear);
        }
        put_code(pixels[i]);
    }
    put_code(clear + 1);
    if (count > 0) {
        packed.push_back(char(buffer & 0xFF));
    }
    std::string out(1, char(min_code_size));
    for (size_t at = 0; at < packed.size(); at += 255) {
        std::string block = packed.substr(at, 255);
        out.push_back(char(block.size()));
        out += block;
    }
    out.push_back(0);
    return out;
}

// The whole file: signature, screen descriptor, tables, image, trailer.
std::string encode_gif(const test_gif& gif)
{
    std::string out = "GIF87a";
    put_word(&out, uint16_t(gif.screen_width));
    put_word(&out, uint16_t(gif.screen_height));
    out.push_back(char(gif.screen_flags));
    out.push_back(0); // background colour
    out.push_back(0); // reserved
    out.append(gif.global_table.begin(), gif.global_table.end());
    out.push_back(',');
    put_word(&out, gif.left);
    put_word(&out, gif.top);
    put_word(&out, gif.width);
    put_word(&out, gif.height);
    out.push_back(char(gif.image_flags));
    out.append(gif.local_table.begin(), gif.local_table.end());
    out += encode_pixels(gif.pixels, gif.min_code_size);
    out.push_back(';');
    return out;
}

// A colour table of count entries, entry i = (i, 2i, 3i) scaled by step.
std::vector<uint8_t> ramp_table(int count, int step)
{
    std::vector<uint8_t> table;
    for (int i = 0; i < count; i++) {
        table.push_back(uint8_t(i * step));
        table.push_back(uint8_t(2 * i * step));
        table.push_back(uint8_t(3 * i * step));
    }
    return table;
}

// A stream over bytes, standing after the six signature bytes.
FILE* open_bytes(const std::string& bytes)
{
    FILE* stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fseek(stream, 6, SEEK_SET);
    return stream;
}

// What run_view returns when the key wait found no key in the queue.
constexpr int16_t VIEW_WAITING = 1000;

// Run view_gif on the file's bytes with standard output captured into output.
// Returns its status, or VIEW_WAITING when it waited for a key that the
// queue did not hold: the picture is then still shown.
int16_t run_view(const std::string& bytes, std::string* output)
{
    FILE* stream = open_bytes(bytes);
    testing::internal::CaptureStdout();
    int16_t status;
    try {
        status = view_gif(stream);
    } catch (const screen_break&) {
        status = VIEW_WAITING;
    }
    *output = testing::internal::GetCapturedStdout();
    std::fclose(stream);
    return status;
}

// Show the picture with no key to leave it, so that its mode, palette and
// pixels can be read as they are shown.  Returns what went to standard output.
std::string show_until_key_wait(const test_gif& gif)
{
    start_screen_model(25, 80);
    std::string output;
    EXPECT_EQ(run_view(encode_gif(gif), &output), VIEW_WAITING);
    return output;
}

// Rows still to come before a key is typed, for the row sink below.
int g_rows_before_key = 0;

// Hands each row on to put_row, then types a key once the last row is drawn,
// as a user who waits for the picture does.
int16_t put_row_then_type(const uint8_t* pixels, int16_t count)
{
    int16_t status = put_row(pixels, count);
    if (--g_rows_before_key == 0) {
        push_keys("x", 1);
    }
    return status;
}

// 6-bit red, green and blue as one palette_entry.
constexpr palette_entry rgb(uint32_t red, uint32_t green, uint32_t blue)
{
    return red | (green << 8) | (blue << 16);
}

// ---- mode choice and header helpers ------------------------------------------

TEST(ChooseVideoMode, ByColoursThenWidthThenHeight)
{
    struct {
        int16_t colors;
        int16_t height;
        int16_t width;
        int16_t mode;
    } const rows[] = {
        {2, 200, 320, 5},
        {2, 201, 320, 15},
        {2, 350, 640, 15},
        {2, 351, 320, 17},
        {2, 480, 640, 17},
        {2, 200, 321, 6},
        {2, 200, 641, 19},
        {2, 481, 320, 19},
        {4, 200, 320, 4},
        {4, 200, 640, 14},
        {4, 350, 320, 16},
        {4, 480, 640, 18},
        {8, 200, 320, 13},
        {16, 200, 640, 14},
        {16, 350, 640, 16},
        {16, 480, 320, 18},
        {32, 200, 320, 19},
        {256, 480, 640, 19},
        {4, 768, 1024, 19},
        {16, 481, 640, 19},
        // 32768 and more are negative as signed 16-bit values: small.
        {2, 200, -32768, 5},
        {2, -1, -1, 5},
        {256, -2, 320, 19},
        {16, -32768, 640, 14},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(choose_video_mode(row.colors, row.height, row.width), row.mode)
            << row.colors << " colours, " << row.width << " x " << row.height;
    }
}

TEST(IntPower, SixteenBitPowers)
{
    struct {
        int16_t base;
        int16_t exponent;
        int16_t result;
    } const rows[] = {
        {2, 1, 2},
        {2, 8, 256},
        {2, 0, 1},
        {2, -3, 2},
        {5, -1, 5},
        {2, 15, -32768},
        {2, 16, 0},
        {3, 10, -6487},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(int_power(row.base, row.exponent), row.result) << row.base << "^" << row.exponent;
    }
}

TEST(ReadWordLe, LowByteFirstAndMinusOnePastTheEnd)
{
    struct {
        std::string bytes;
        int16_t word;
    } const rows[] = {
        {std::string("\x34\x12", 2), 0x1234},
        {std::string("\x00\x80", 2), -32768},
        {std::string("\xFF\xFF", 2), -1},
        {std::string("\x41", 1), int16_t(0x41 - 256)}, // high byte -1
        {std::string(), -257},                         // both -1
    };
    for (const auto& row : rows) {
        FILE* stream = std::tmpfile();
        std::fwrite(row.bytes.data(), 1, row.bytes.size(), stream);
        std::rewind(stream);
        EXPECT_EQ(read_word_le(stream), row.word) << row.bytes.size() << " bytes";
        std::fclose(stream);
    }
}

void on_test_signal(int) {}

// A signal that cuts into a read waiting on a pipe whose writer pauses, with
// a handler that does not restart the read: the read goes on.
TEST(ReadPictureBytes, GoOnAfterASignalCutsAReadShort)
{
    struct sigaction action, old_action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_test_signal; // no SA_RESTART: read(2) fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "read_picture_bytes" : "read_picture_byte");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        FILE* stream = fdopen(fds[0], "rb");
        ASSERT_NE(stream, nullptr);
        pthread_t reader = pthread_self();
        std::thread writer([&] {
            EXPECT_EQ(write(fds[1], "AB", 2), 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pthread_kill(reader, SIGUSR1); // the reader waits for C
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(write(fds[1], "CD", 2), 2);
            close(fds[1]);
        });
        std::string read;
        if (whole) {
            uint8_t bytes[5] = {};
            size_t got = read_picture_bytes(bytes, 5, stream);
            read.assign(reinterpret_cast<const char*>(bytes), got);
        } else {
            for (int b = read_picture_byte(stream); b != EOF; b = read_picture_byte(stream))
                read.push_back(static_cast<char>(b));
        }
        writer.join();
        EXPECT_EQ(read, "ABCD");
        std::fclose(stream);
    }
    sigaction(SIGUSR1, &old_action, nullptr);
}

// ---- whole pictures ----------------------------------------------------------

// A 4 x 3 picture with 4 colours at left 3, top 2 of a 320 x 200 screen.
test_gif small_picture()
{
    test_gif gif;
    gif.screen_flags = 0x81;
    gif.global_table = ramp_table(4, 10);
    gif.left = 3;
    gif.top = 2;
    gif.width = 4;
    gif.height = 3;
    gif.pixels = {1, 2, 3, 0, 3, 2, 1, 1, 0, 0, 2, 3};
    return gif;
}

TEST(ViewGif, DrawsThePictureInTheChosenModeAndRingsTheBell)
{
    test_gif gif = small_picture();
    std::string output = show_until_key_wait(gif);
    EXPECT_EQ(output, "\a");
    EXPECT_EQ(get_video_mode(), 4);
    for (int16_t y = 0; y < 3; y++) {
        for (int16_t x = 0; x < 4; x++) {
            EXPECT_EQ(read_pixel(int16_t(x + 3), int16_t(y + 2)), gif.pixels[size_t(y * 4 + x)])
                << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(read_pixel(2, 2), 0);
    EXPECT_EQ(read_pixel(3, 1), 0);
    EXPECT_EQ(read_pixel(5, 3), 1); // values of 1 stand out from the cleared screen
}

TEST(ViewGif, ColourTableBecomesTheSixBitPalette)
{
    test_gif gif = small_picture();
    gif.global_table = {0, 4, 5, 128, 255, 0, 255, 0, 0, 1, 2, 3};
    show_until_key_wait(gif);
    EXPECT_EQ(read_palette(0), rgb(0, 0, 1));
    EXPECT_EQ(read_palette(1), rgb(31, 63, 0));
    EXPECT_EQ(read_palette(2), palette_entry(63)); // full red
    EXPECT_EQ(read_palette(3), rgb(0, 0, 0));
}

TEST(ViewGif, PaletteEntriesPastTheTableAreBlack)
{
    // 2 colours on a 700-pixel screen: mode 19, whose 256 entries are all
    // loaded; the mode's default colours past the table do not stay.
    test_gif gif;
    gif.screen_width = 700;
    gif.screen_flags = 0x80;
    gif.global_table = {255, 255, 255, 0, 0, 63};
    gif.pixels = {1};
    show_until_key_wait(gif);
    EXPECT_EQ(get_video_mode(), 19);
    EXPECT_EQ(read_palette(0), rgb(63, 63, 63));
    EXPECT_EQ(read_palette(1), rgb(0, 0, 15));
    for (int16_t i = 2; i < 256; i++) {
        EXPECT_EQ(read_palette(i), palette_entry(0)) << "entry " << i;
    }
}

TEST(ViewGif, LocalTableIsReadWithItsOwnSize)
{
    // 2 global colours, 4 local ones, interlaced (flags 0xC1): the local table
    // replaces the global one, and the interlace bit is seen past bit 7.
    test_gif gif;
    gif.screen_flags = 0x80;
    gif.global_table = ramp_table(2, 40);
    gif.image_flags = 0xC1;
    gif.local_table = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    gif.width = 2;
    gif.height = 4;
    gif.pixels = {1, 1, 2, 2, 3, 3, 0, 1}; // interlaced: rows 0, 2, 1, 3
    show_until_key_wait(gif);
    EXPECT_EQ(get_video_mode(), 5);
    EXPECT_EQ(read_palette(0), rgb(63, 0, 0));
    EXPECT_EQ(read_palette(1), rgb(0, 63, 0));
    EXPECT_EQ(read_palette(2), rgb(0, 0, 63));
    EXPECT_EQ(read_palette(3), rgb(63, 63, 63));
    const uint8_t column0[4] = {1, 3, 2, 0};
    for (int16_t y = 0; y < 4; y++) {
        EXPECT_EQ(read_pixel(0, y), column0[y]) << "row " << y;
    }
    EXPECT_EQ(read_pixel(1, 3), 1);
}

TEST(ViewGif, MonochromeModeKeepsItsOwnColours)
{
    test_gif gif;
    gif.screen_width = 640;
    gif.screen_height = 350;
    gif.screen_flags = 0x80;
    gif.global_table = {0, 0, 255, 255, 0, 0};
    gif.width = 3;
    gif.pixels = {1, 0, 1};
    show_until_key_wait(gif);
    EXPECT_EQ(get_video_mode(), 15);
    EXPECT_EQ(read_palette(1), rgb(0x2A, 0x2A, 0x2A)); // lit, not the table's red
    EXPECT_EQ(read_pixel(0, 0), 1);
    EXPECT_EQ(read_pixel(1, 0), 0);
    EXPECT_EQ(read_pixel(2, 0), 1);
}

TEST(ViewGif, CompressedPicturesInTheirModes)
{
    // giflib's encoder, with real LZW strings: a 320 x 200 picture of 256
    // colours one pixel per pixel in mode 19; 640 x 480 of 16 colours in
    // mode 18; 640 x 480 of 256 colours in mode 19, squeezed to 320 across,
    // the odd pixel of each pair staying.
    struct {
        int width;
        int height;
        int bits;
        int16_t mode;
        int x_step; // picture pixels per screen pixel across
    } const rows[] = {{320, 200, 8, 19, 1}, {640, 480, 4, 18, 1}, {640, 480, 8, 19, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.width << " x " << row.height << ", " << row.bits << " bits");
        gif_picture picture;
        picture.width = row.width;
        picture.height = row.height;
        picture.global_bits = row.bits;
        fill_random_pixels(&picture, 1 << row.bits, 7);
        std::vector<uint8_t> bytes = encode_gif87a(picture);
        ASSERT_FALSE(bytes.empty());

        start_screen_model(25, 80);
        std::string output;
        ASSERT_EQ(run_view(std::string(bytes.begin(), bytes.end()), &output), VIEW_WAITING);
        EXPECT_EQ(get_video_mode(), row.mode);
        int16_t screen_width = int16_t(row.width / row.x_step);
        int16_t screen_rows = row.x_step == 1 ? int16_t(row.height) : 1;
        int wrong = 0;
        for (int16_t y = 0; y < screen_rows; y++) {
            for (int16_t x = 0; x < screen_width; x++) {
                size_t at = size_t(y) * size_t(row.width) + size_t(x * row.x_step + row.x_step - 1);
                wrong += read_pixel(x, y) != picture.pixels[at];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ViewGif, OneKeyLeavesThePictureForTheStartMode)
{
    start_screen_model(25, 80);
    g_rows_before_key = 3;
    g_row_sink = put_row_then_type;
    std::string output;
    int16_t status = run_view(encode_gif(small_picture()), &output);
    g_row_sink = put_row;
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(output, "\a");
    EXPECT_EQ(count_waiting_keys(), 0u);
    EXPECT_EQ(get_video_mode(), DEFAULT_MODE);
}

TEST(ViewGif, KeyDuringDrawingStopsItAndASecondKeyLeaves)
{
    start_screen_model(25, 80);
    push_keys("ab", 2);
    std::string output;
    EXPECT_EQ(run_view(encode_gif(small_picture()), &output), STATUS_ABORTED);
    EXPECT_EQ(output, "\a");
    EXPECT_EQ(count_waiting_keys(), 0u);
    EXPECT_EQ(get_video_mode(), DEFAULT_MODE);
}

TEST(ViewGif, KeyDuringDrawingLeavesOnlyTheFirstRow)
{
    start_screen_model(25, 80);
    push_keys("a", 1); // taken by the drawing; the wait that follows has none
    std::string output;
    EXPECT_EQ(run_view(encode_gif(small_picture()), &output), VIEW_WAITING);
    EXPECT_EQ(output, "\a");
    EXPECT_EQ(read_pixel(3, 2), 1);
    EXPECT_EQ(read_pixel(3, 3), 0);
}

TEST(ViewGif, EmptyStreamStillWaitsForAKey)
{
    // Every byte reads as -1: 256 colours on a -257 x -257 screen, mode 19;
    // the decoder finds no code size, and the viewer still rings and waits.
    start_screen_model(25, 80);
    push_keys("x", 1);
    std::string output;
    EXPECT_EQ(run_view("GIF87a", &output), STATUS_EOF);
    EXPECT_EQ(output, "\a");
    EXPECT_EQ(count_waiting_keys(), 0u);
    EXPECT_EQ(get_video_mode(), DEFAULT_MODE);
}

} // namespace
