// Tests of the LZW decoder: pictures made by giflib's encoder must decode to
// the rows giflib's decoder gives; hand-made code streams pin down what
// giflib never writes; damaged streams must decode exactly as the plain
// one-pixel-at-a-time algorithm (reference_decode below) does.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "gif_test_util.h"
#include "picture/lzw.h"
#include "status.h"

namespace {

typedef std::vector<uint8_t> bytes;
typedef std::vector<bytes> rows;

rows g_rows;             // what the sink was given, one entry per call
int g_rows_before_abort; // the sink reports a key once this many rows were drawn; -1 never

int16_t collect_row(const uint8_t* pixels, int16_t count)
{
    g_rows.emplace_back(pixels, pixels + count);
    if (g_rows_before_abort >= 0 && static_cast<int>(g_rows.size()) > g_rows_before_abort) {
        return STATUS_ABORTED;
    }
    return STATUS_OK;
}

struct decode_result {
    int16_t status;
    long position; // stream position after decode_lzw returned
};

// Run decode_lzw over bytes (the stream starts at the minimum code size).
decode_result decode_bytes(const bytes& data, int16_t width)
{
    FILE* stream = data.empty() ? tmpfile() : fmemopen(const_cast<uint8_t*>(data.data()), data.size(), "rb");
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) {
        return {STATUS_EOF, -1};
    }
    decode_result result;
    result.status = decode_lzw(width, stream);
    result.position = ftell(stream);
    fclose(stream);
    return result;
}

rows split_rows(const bytes& pixels, size_t width)
{
    rows out;
    for (size_t at = 0; at < pixels.size(); at += width) {
        out.emplace_back(pixels.begin() + static_cast<long>(at),
                         pixels.begin() + static_cast<long>(std::min(at + width, pixels.size())));
    }
    return out;
}

// Hand-made code streams: codes packed least significant bit first, either
// at a width given in the test or at the width the decoder will expect.
struct code_writer {
    int min_code_size;
    int code_size; // the width the decoder reads the next code with
    int next_free;
    bool after_clear; // the next data code only starts a string
    bytes data;
    uint32_t pending;
    int pending_bits;
    std::vector<long> code_ends; // bit count after each code
};

code_writer start_codes(int min_code_size)
{
    code_writer w{};
    w.min_code_size = min_code_size;
    w.code_size = min_code_size + 1;
    w.next_free = (1 << min_code_size) + 2;
    w.after_clear = true; // the data starts as after a clear code
    return w;
}

void put_bits(code_writer* w, int code, int size)
{
    w->pending |= static_cast<uint32_t>(code) << w->pending_bits;
    w->pending_bits += size;
    while (w->pending_bits >= 8) {
        w->data.push_back(static_cast<uint8_t>(w->pending));
        w->pending >>= 8;
        w->pending_bits -= 8;
    }
    long before = w->code_ends.empty() ? 0 : w->code_ends.back();
    w->code_ends.push_back(before + size);
}

// Write codes at the width the decoder reads them: every data code adds a
// table entry except the first one and the one right after a clear code.
void put_codes(code_writer* w, const std::vector<int>& codes)
{
    int clear_code = 1 << w->min_code_size;
    for (int code : codes) {
        put_bits(w, code, w->code_size);
        if (code == clear_code) {
            w->code_size = w->min_code_size + 1;
            w->next_free = clear_code + 2;
            w->after_clear = true;
        } else if (code == clear_code + 1) {
        } else if (w->after_clear) {
            w->after_clear = false;
        } else if (w->next_free < 4096) {
            ++w->next_free;
            if (w->next_free == (1 << w->code_size) && w->code_size < 12) {
                ++w->code_size;
            }
        }
    }
}

// The image data: minimum code size, the codes in sub-blocks of block_size
// bytes, and the zero-length terminator unless left out.
bytes image_data(const code_writer& w, size_t block_size = 255, bool terminator = true)
{
    bytes packed = w.data;
    if (w.pending_bits > 0) {
        packed.push_back(static_cast<uint8_t>(w.pending));
    }
    bytes out{static_cast<uint8_t>(w.min_code_size)};
    for (size_t at = 0; at < packed.size(); at += block_size) {
        size_t count = std::min(block_size, packed.size() - at);
        out.push_back(static_cast<uint8_t>(count));
        out.insert(out.end(), packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + count));
    }
    if (terminator) {
        out.push_back(0);
    }
    return out;
}

// The decoding algorithm in its plain form: one byte and one pixel at a
// time, a stack for every string.  The reference for damaged streams, which
// giflib refuses instead of decoding.  consumed is the count of bytes read.
// The first code of the data is read as after a clear code.
int16_t reference_decode(const bytes& data, int16_t width, rows* out, size_t* consumed)
{
    static uint16_t prefix[4096];
    static uint8_t suffix[4096];
    memset(prefix, 0, sizeof prefix);
    memset(suffix, 0, sizeof suffix);
    size_t at = 0;
    auto read_byte = [&]() -> int { return at < data.size() ? data[at++] : -1; };
    int min_code_size = read_byte();
    *consumed = at;
    if (min_code_size < 0) {
        return STATUS_EOF;
    }
    if (min_code_size < 2 || min_code_size > 9) {
        return STATUS_BAD_CODE_SIZE;
    }
    if (width < 1) {
        return STATUS_BAD_DATA;
    }
    uint8_t block[255];
    int pos = 0, bytes_left = 0, current = 0, bits_left = 0;
    int clear_code = 1 << min_code_size, end_code = clear_code + 1, first_free = clear_code + 2;
    int code_size = min_code_size + 1, code_limit = 1 << code_size, next_free = first_free;
    auto refill = [&]() -> bool {
        pos = 0;
        bytes_left = read_byte();
        if (bytes_left <= 0) {
            return false;
        }
        for (int i = 0; i < bytes_left; ++i) {
            int b = read_byte();
            if (b < 0) {
                return false;
            }
            block[i] = static_cast<uint8_t>(b);
        }
        return true;
    };
    auto next_code = [&]() -> int {
        if (bits_left == 0) {
            if (bytes_left <= 0 && !refill()) {
                return -1;
            }
            current = block[pos++];
            bits_left = 8;
            --bytes_left;
        }
        int code = current >> (8 - bits_left);
        while (code_size > bits_left) {
            if (bytes_left <= 0 && !refill()) {
                return -1;
            }
            current = block[pos++];
            code |= current << bits_left;
            bits_left += 8;
            --bytes_left;
        }
        bits_left -= code_size;
        return code & ((1 << code_size) - 1);
    };
    bytes row;
    auto put_pixel = [&](int pixel) {
        row.push_back(static_cast<uint8_t>(pixel));
        if (static_cast<int>(row.size()) == width) {
            out->push_back(row);
            row.clear();
        }
    };
    int old_code = 0, first_char = 0;
    std::vector<uint8_t> stack;
    for (bool first = true;; first = false) {
        int c = next_code();
        if (c == end_code) {
            break;
        }
        if (c < 0) {
            *consumed = at;
            return STATUS_OK;
        }
        if (c == clear_code || first) {
            code_size = min_code_size + 1;
            next_free = first_free;
            code_limit = 1 << code_size;
            while (c == clear_code) {
                c = next_code();
            }
            if (c == end_code) {
                break;
            }
            if (c < 0) {
                *consumed = at;
                return STATUS_OK;
            }
            if (c >= next_free) {
                c = 0;
            }
            old_code = c;
            first_char = c;
            put_pixel(c);
            continue;
        }
        int code = c;
        stack.clear();
        if (code >= next_free) {
            code = old_code;
            stack.push_back(static_cast<uint8_t>(first_char));
        }
        while (code >= first_free) {
            if (stack.size() == 4096) {
                *consumed = at;
                return STATUS_BAD_DATA;
            }
            stack.push_back(suffix[code]);
            code = prefix[code];
        }
        if (stack.size() == 4096) {
            *consumed = at;
            return STATUS_BAD_DATA;
        }
        stack.push_back(static_cast<uint8_t>(code));
        if (next_free < code_limit) {
            first_char = code;
            suffix[next_free] = static_cast<uint8_t>(code);
            prefix[next_free] = static_cast<uint16_t>(old_code);
            ++next_free;
            old_code = c;
        }
        if (next_free >= code_limit && code_size < 12) {
            code_limit <<= 1;
            ++code_size;
        }
        while (!stack.empty()) {
            put_pixel(stack.back());
            stack.pop_back();
        }
    }
    if (!row.empty()) {
        out->push_back(row);
    }
    *consumed = at;
    return STATUS_OK;
}

class LzwTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_sink_ = g_row_sink;
        g_row_sink = collect_row;
        g_rows.clear();
        g_rows_before_abort = -1;
    }
    void TearDown() override { g_row_sink = saved_sink_; }

private:
    row_sink saved_sink_ = nullptr;
};

// ---- Pictures from giflib's encoder --------------------------------------

enum picture_content { CONTENT_RANDOM, CONTENT_GRADIENT };

struct oracle_case {
    int width;
    int height;
    int colors; // 1..256 distinct values in the picture
    int global_bits;
    int local_bits; // 0: no local table
    bool interlaced;
    picture_content content;
};

gif_picture make_picture(const oracle_case& c, uint32_t seed)
{
    gif_picture picture;
    picture.width = c.width;
    picture.height = c.height;
    picture.global_bits = c.global_bits;
    picture.local_bits = c.local_bits;
    picture.interlaced = c.interlaced;
    if (c.content == CONTENT_RANDOM) {
        fill_random_pixels(&picture, c.colors, seed);
    } else {
        fill_gradient_pixels(&picture, c.colors);
    }
    return picture;
}

// Decode the image data of a GIF file with decode_lzw and with giflib; both
// must give the same rows, and decode_lzw must leave the stream at the
// terminator, having read nothing it did not need.
void expect_same_as_giflib(const bytes& gif)
{
    gif_layout layout;
    ASSERT_TRUE(find_gif_layout(gif, &layout));
    rows expected;
    ASSERT_TRUE(decode_rows_with_giflib(gif, &expected));
    int width = gif[layout.image_descriptor + 5] | gif[layout.image_descriptor + 6] << 8;

    g_rows.clear();
    bytes data(gif.begin() + static_cast<long>(layout.image_data), gif.end());
    decode_result result = decode_bytes(data, static_cast<int16_t>(width));
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.position, static_cast<long>(layout.terminator - layout.image_data));
    ASSERT_EQ(g_rows.size(), expected.size());
    for (size_t y = 0; y < expected.size(); ++y) {
        ASSERT_EQ(g_rows[y], expected[y]) << "row " << y;
    }
}

TEST_F(LzwTest, DecodesGiflibPicturesLikeGiflib)
{
    const oracle_case cases[] = {
        // width height colors global local interlaced content
        {1, 50, 2, 1, 0, false, CONTENT_RANDOM},
        {2, 33, 3, 2, 0, false, CONTENT_RANDOM},
        {7, 9, 4, 2, 0, true, CONTENT_GRADIENT},
        {255, 10, 16, 4, 0, false, CONTENT_RANDOM},
        {256, 64, 256, 8, 0, false, CONTENT_RANDOM}, // many full tables and clears
        {320, 200, 256, 8, 0, false, CONTENT_GRADIENT},
        {640, 48, 17, 5, 0, true, CONTENT_RANDOM},
        {1000, 37, 256, 1, 8, true, CONTENT_RANDOM}, // local table wider than the global one
        {333, 20, 2, 8, 1, false, CONTENT_RANDOM},   // local table narrower than the global one
        {3000, 5, 256, 8, 0, false, CONTENT_GRADIENT},
        {4000, 3, 200, 8, 0, false, CONTENT_RANDOM},
        {100, 100, 2, 1, 0, false, CONTENT_GRADIENT},   // long runs
        {1, 5000, 1, 1, 0, false, CONTENT_GRADIENT},    // one colour: strings span many rows
        {3000, 3000, 1, 2, 0, false, CONTENT_GRADIENT}, // one colour: strings up to 4091 pixels
    };
    uint32_t seed = 1;
    for (const oracle_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colors " << c.colors
                                        << (c.interlaced ? " interlaced" : "") << (c.local_bits ? " local table" : ""));
        bytes gif = encode_gif87a(make_picture(c, seed++));
        ASSERT_FALSE(gif.empty());
        ASSERT_EQ(memcmp(gif.data(), "GIF87a", 6), 0);
        expect_same_as_giflib(gif);
    }
}

TEST_F(LzwTest, SubBlockSizeDoesNotChangeThePixels)
{
    const oracle_case cases[] = {
        {97, 61, 256, 8, 0, false, CONTENT_RANDOM},
        {200, 150, 3, 2, 0, true, CONTENT_GRADIENT},
    };
    for (const oracle_case& c : cases) {
        bytes gif = encode_gif87a(make_picture(c, 7));
        for (int block_size : {1, 2, 7, 254}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " blocks of " << block_size);
            expect_same_as_giflib(rechunk_image_data(gif, block_size));
        }
    }
}

// ---- Streams giflib's encoder never writes, against giflib's decoder ------

// A plain LZW encoder: the codes of pixels (values below 1 << min_code_size,
// at least one pixel), with a clear code first only when leading_clear is
// set, and a clear code at a full table only when clear_when_full is set
// (else the table stays full to the end).  The end code last.
std::vector<int> encode_lzw(const bytes& pixels, int min_code_size, bool leading_clear, bool clear_when_full)
{
    const int clear_code = 1 << min_code_size;
    std::vector<int> codes;
    if (leading_clear) {
        codes.push_back(clear_code);
    }
    std::map<uint32_t, int> table; // (string's code << 8 | pixel) -> code
    int next_free = clear_code + 2;
    int current = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        uint32_t key = static_cast<uint32_t>(current) << 8 | pixels[i];
        auto known = table.find(key);
        if (known != table.end()) {
            current = known->second;
            continue;
        }
        codes.push_back(current);
        if (next_free < 4096) {
            table[key] = next_free++;
        }
        if (next_free == 4096 && clear_when_full) {
            codes.push_back(clear_code);
            table.clear();
            next_free = clear_code + 2;
        }
        current = pixels[i];
    }
    codes.push_back(current);
    codes.push_back(clear_code + 1);
    return codes;
}

// The GIF file of gif (made by giflib) with its image data replaced by data.
bytes with_image_data(const bytes& gif, const gif_layout& layout, const bytes& data)
{
    bytes out(gif.begin(), gif.begin() + static_cast<long>(layout.image_data));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x3B);
    return out;
}

TEST_F(LzwTest, StreamsWithoutALeadingClearCodeDecodeLikeGiflib)
{
    // The smallest case: 3 x 1, codes 1, 6, 5 at minimum code size 2.
    const bytes three_by_one{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x03, 0x00, 0x01, 0x00, 0x81, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x2c, 0x00, 0x00,
                             0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x71, 0x01, 0x00, 0x3b};
    expect_same_as_giflib(three_by_one);
    EXPECT_EQ(g_rows, rows({{1, 1, 1}}));

    // Whole pictures, with and without the leading clear code (the first
    // shows the encoder agrees with giflib at all), and with a full table
    // cleared or kept.
    const oracle_case cases[] = {
        {30, 20, 256, 8, 0, false, CONTENT_RANDOM},
        {97, 61, 4, 2, 0, false, CONTENT_GRADIENT},
        {256, 64, 256, 8, 0, true, CONTENT_RANDOM}, // many full tables
        {300, 200, 1, 1, 0, false, CONTENT_GRADIENT},
        {1, 40, 2, 1, 0, false, CONTENT_RANDOM},
    };
    uint32_t seed = 11;
    for (const oracle_case& c : cases) {
        gif_picture picture = make_picture(c, seed++);
        bytes gif = encode_gif87a(picture);
        gif_layout layout;
        ASSERT_TRUE(find_gif_layout(gif, &layout));
        int min_code_size = gif[layout.image_data];
        bytes stream_order; // the pixels in the order the data holds them
        for (int y : gif_stream_row_order(c.height, c.interlaced)) {
            stream_order.insert(stream_order.end(),
                                picture.pixels.begin() + static_cast<long>(y) * c.width,
                                picture.pixels.begin() + static_cast<long>(y + 1) * c.width);
        }
        for (bool leading_clear : {true, false}) {
            for (bool clear_when_full : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colors " << c.colors
                                                << (leading_clear ? "" : " no leading clear")
                                                << (clear_when_full ? "" : " full table kept"));
                code_writer w = start_codes(min_code_size);
                put_codes(&w, encode_lzw(stream_order, min_code_size, leading_clear, clear_when_full));
                expect_same_as_giflib(with_image_data(gif, layout, image_data(w)));
            }
        }
    }
}

// ---- Hand-made code streams ----------------------------------------------

// With minimum code size 2: pixel values 0..3, clear code 4, end code 5,
// first table entry 6.
constexpr int C2 = 4;
constexpr int E2 = 5;

TEST_F(LzwTest, MinimumCodeSizeMustBeTwoToNine)
{
    struct {
        int min_code_size;
        int16_t status;
    } cases[] = {{0, STATUS_BAD_CODE_SIZE},
                 {1, STATUS_BAD_CODE_SIZE},
                 {2, STATUS_OK},
                 {9, STATUS_OK},
                 {10, STATUS_BAD_CODE_SIZE},
                 {255, STATUS_BAD_CODE_SIZE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min_code_size);
        g_rows.clear();
        bytes data{static_cast<uint8_t>(c.min_code_size), 1, 0xFF, 0};
        if (c.status == STATUS_OK) {
            int clear_code = 1 << c.min_code_size;
            code_writer w = start_codes(c.min_code_size);
            put_codes(&w, {clear_code, 3, 1, clear_code + 1});
            data = image_data(w);
        }
        decode_result result = decode_bytes(data, 8);
        EXPECT_EQ(result.status, c.status);
        if (c.status == STATUS_OK) {
            EXPECT_EQ(g_rows, rows({{3, 1}}));
        } else {
            EXPECT_TRUE(g_rows.empty());
            EXPECT_EQ(result.position, 1);
        }
    }
}

TEST_F(LzwTest, PixelValuesAboveByteRangeKeepTheirLowByte)
{
    // Minimum code size 9 allows codes 256..511 as pixel values; a row holds
    // bytes, also when such a value comes through an entry (514 = "300 7")
    // or as the first pixel repeated at the end (516 = "300 7 300").
    code_writer w = start_codes(9);
    put_codes(&w, {512, 300, 7, 514, 516, 513});
    EXPECT_EQ(decode_bytes(image_data(w), 8).status, STATUS_OK);
    const uint8_t low = 300 & 0xFF;
    EXPECT_EQ(g_rows, rows({{low, 7, low, 7, low, 7, low}}));
}

// Streams whose codes are written at the width the decoder reads them.
struct code_case {
    const char* what;
    std::vector<int> codes; // minimum code size 2
    int16_t width;
    rows expected;
    int16_t status;
};

TEST_F(LzwTest, HandMadeCodeStreams)
{
    const code_case cases[] = {
        {"end code at a row boundary: no extra row", {C2, 0, 1, 2, 3, E2}, 4, {{0, 1, 2, 3}}, STATUS_OK},
        {"end code mid-row: the partial row with its own count",
         {C2, 0, 1, 2, 3, 0, 1, E2},
         4,
         {{0, 1, 2, 3}, {0, 1}},
         STATUS_OK},
        {"several clear codes read as one", {C2, C2, C2, 1, C2, C2, 2, E2}, 8, {{1, 2}}, STATUS_OK},
        // 6 = "1 2", 7 = "2 1", 8 = "1 2 1" is the next free code itself.
        {"code equal to the next free code: old string and its first pixel",
         {C2, 1, 2, 6, 8, E2},
         16,
         {{1, 2, 1, 2, 1, 2, 1}},
         STATUS_OK},
        {"code above the next free code reads as the next free one", {C2, 1, 7, E2}, 8, {{1, 1, 1}}, STATUS_OK},
        {"entry code right after a clear code reads as pixel 0", {C2, 7, 3, E2}, 8, {{0, 3}}, STATUS_OK},
        // Without a clear code the data starts as after one: 1 adds no
        // entry, so 6 is the next free code, "1 1".
        {"no leading clear code: the first code adds no entry", {1, 6, E2}, 8, {{1, 1, 1}}, STATUS_OK},
        {"no leading clear code: a first entry code reads as pixel 0", {7, 3, 6, E2}, 8, {{0, 3, 0, 3}}, STATUS_OK},
        {"no leading clear code: the end code first draws nothing", {E2, 1}, 8, {}, STATUS_OK},
        {"width 1: every pixel its own row", {C2, 2, 3, 6, 8, E2}, 1, {{2}, {3}, {2}, {3}, {2}, {3}, {2}}, STATUS_OK},
        {"string longer than the row is spread over rows",
         {C2, 3, 6, 7, 8, 9, E2},
         3,
         {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}},
         STATUS_OK},
        // 7 after pixel 0 makes entry 6 = "0 0" and the old code 7; the next
        // 7 makes entry 7 = string 7 followed by 0: a chain back to itself.
        {"chain that loops: runaway string", {C2, 0, 7, 7, 7, E2}, 4, {{0, 0, 0, 0}}, STATUS_BAD_DATA},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.what);
        g_rows.clear();
        code_writer w = start_codes(2);
        put_codes(&w, c.codes);
        bytes data = image_data(w);
        EXPECT_EQ(decode_bytes(data, c.width).status, c.status);
        EXPECT_EQ(g_rows, c.expected);
    }
}

TEST_F(LzwTest, CodesWidenRightAfterTheEntryThatFillsTheLimit)
{
    // 3-bit codes until entry 7 is added (next free code 8), then 4 bits
    // until entry 15, then 5 bits.
    code_writer w = start_codes(2);
    put_bits(&w, C2, 3);
    put_bits(&w, 0, 3); // first string, no entry
    put_bits(&w, 1, 3); // entry 6 = 0 1
    put_bits(&w, 2, 3); // entry 7 = 1 2: the limit 8 is reached
    put_bits(&w, 3, 4); // entry 8 = 2 3
    for (int code : {6, 7, 8, 0, 1, 2, 3}) {
        put_bits(&w, code, 4); // entries 9..15
    }
    put_bits(&w, 15, 5); // entry 15 = 2 3, added by the last 4-bit code
    put_bits(&w, E2, 5);
    EXPECT_EQ(decode_bytes(image_data(w), 64).status, STATUS_OK);
    EXPECT_EQ(g_rows, rows({{0, 1, 2, 3, 0, 1, 1, 2, 2, 3, 0, 1, 2, 3, 2, 3}}));
}

TEST_F(LzwTest, StringsFromFarBackInOneTableDecodeRight)
{
    // One table whose output runs far past what the decoder keeps at hand:
    // strings of ones up to 15 pixels (entries 6..19), a 2 (entry 20 = 15
    // ones and a 2), then 2s in ever longer strings (each code the next
    // free one) for some 600000 pixels, then the old strings of ones again,
    // each twice and short ones among them.
    code_writer w = start_codes(2);
    std::vector<int> codes{C2, 1};
    bytes pixels{1};
    for (int code = 6; code <= 19; ++code) {
        codes.push_back(code);
        pixels.insert(pixels.end(), static_cast<size_t>(code - 4), 1);
    }
    codes.push_back(2);
    pixels.push_back(2);
    for (int code = 21, length = 2; pixels.size() < 600000; ++code, ++length) {
        codes.push_back(code);
        pixels.insert(pixels.end(), static_cast<size_t>(length), 2);
    }
    for (int code : {19, 20, 19, 8, 20}) {
        codes.push_back(code);
        pixels.insert(pixels.end(), 15, 1);
        if (code == 8) {
            pixels.resize(pixels.size() - 11); // entry 8 is four ones
        }
        if (code == 20) {
            pixels.push_back(2);
        }
    }
    codes.push_back(E2);
    put_codes(&w, codes);
    ASSERT_LT(w.next_free, 4096);
    bytes data = image_data(w);
    for (int16_t width : {1000, 7}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(decode_bytes(data, width).status, STATUS_OK);
        EXPECT_EQ(g_rows, split_rows(pixels, static_cast<size_t>(width)));
        g_rows.clear();
    }
}

TEST_F(LzwTest, FullTableKeepsTwelveBitCodesAndAddsNothing)
{
    // After the clear code, 4091 pixel codes: the first starts a string and
    // each further one adds an entry, e = pixels[e - 6] pixels[e - 5], until
    // the next free code reaches 4096.
    code_writer w = start_codes(2);
    bytes pixels;
    std::vector<int> codes{C2};
    for (int i = 0; i < 4091; ++i) {
        codes.push_back(i * 7 % 4);
        pixels.push_back(static_cast<uint8_t>(i * 7 % 4));
    }
    put_codes(&w, codes);
    ASSERT_EQ(w.code_size, 12);
    ASSERT_EQ(w.next_free, 4096);
    // The table is full: these are still 12 bits and still the old entries.
    for (int code : {4095, 6, 2, 4000}) {
        put_bits(&w, code, 12);
    }
    for (int code : {4095, 6}) {
        pixels.push_back(pixels[code - 6]);
        pixels.push_back(pixels[code - 5]);
    }
    pixels.push_back(2);
    pixels.push_back(pixels[4000 - 6]);
    pixels.push_back(pixels[4000 - 5]);
    // A clear code brings back 3-bit codes.
    put_bits(&w, C2, 12);
    put_bits(&w, 1, 3);
    put_bits(&w, 6, 3); // the next free code again: "1 1"
    put_bits(&w, E2, 3);
    pixels.insert(pixels.end(), {1, 1, 1});

    EXPECT_EQ(decode_bytes(image_data(w), 100).status, STATUS_OK);
    EXPECT_EQ(g_rows, split_rows(pixels, 100));
}

TEST_F(LzwTest, EndOfDataWithoutEndCodeDropsTheUnfinishedRow)
{
    code_writer w = start_codes(2);
    put_codes(&w, {C2, 0, 1, 2, 3, 0, 1});
    struct {
        const char* what;
        bytes data;
    } cases[] = {
        {"terminator instead of the end code", image_data(w)},
        {"stream ends after the last block", image_data(w, 255, false)},
        {"stream ends after the minimum code size", bytes{2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_rows.clear();
        EXPECT_EQ(decode_bytes(c.data, 4).status, STATUS_OK);
        EXPECT_EQ(g_rows, c.data.size() > 1 ? rows({{0, 1, 2, 3}}) : rows());
    }
}

TEST_F(LzwTest, ZeroLengthSubBlockEndsTheData)
{
    // The first row's codes, a zero-length sub-block, then more data with
    // the end code: the decoder stops at the zero and reads nothing after it.
    code_writer w = start_codes(2);
    put_codes(&w, {C2, 0, 1, 2, 3, 0, 1});
    bytes data = image_data(w);
    size_t zero_at = data.size() - 1;
    code_writer more = start_codes(2);
    put_codes(&more, {2, 3, E2});
    bytes rest = image_data(more);
    data.insert(data.end(), rest.begin() + 1, rest.end());

    decode_result result = decode_bytes(data, 4);
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.position, static_cast<long>(zero_at + 1));
    EXPECT_EQ(g_rows, rows({{0, 1, 2, 3}}));
}

TEST_F(LzwTest, SubBlockCutShortIsDroppedWhole)
{
    // One block holds two complete rows, but the stream ends one byte before
    // the block's count is met: none of its codes is decoded.
    code_writer w = start_codes(2);
    put_codes(&w, {C2, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, E2});
    bytes data = image_data(w, 255, false);
    data.pop_back();
    EXPECT_EQ(decode_bytes(data, 4).status, STATUS_OK);
    EXPECT_TRUE(g_rows.empty());
}

TEST_F(LzwTest, SinkStatusStopsTheDecodingAtOnce)
{
    code_writer w = start_codes(2);
    put_codes(&w, {C2, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, E2});
    // With one-byte sub-blocks the position shows how much was read: up to
    // the block holding the last bit of the code that completed the row.
    bytes data = image_data(w, 1);
    g_rows_before_abort = 0;
    decode_result result = decode_bytes(data, 4);
    EXPECT_EQ(result.status, STATUS_ABORTED);
    EXPECT_EQ(g_rows, rows({{0, 1, 2, 3}}));
    long last_byte = (w.code_ends[4] - 1) / 8;
    EXPECT_EQ(result.position, 1 + 2 * (last_byte + 1));

    // The partial row at the end code gives the sink's status too.
    g_rows.clear();
    decode_result partial = decode_bytes(data, 20);
    EXPECT_EQ(partial.status, STATUS_ABORTED);
    EXPECT_EQ(g_rows, rows({{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}}));
}

TEST_F(LzwTest, WidthBelowOneIsBadDataAfterTheCodeSizeChecks)
{
    code_writer w = start_codes(2);
    put_codes(&w, {C2, 0, 1, E2});
    bytes good = image_data(w);
    bytes bad_size = good;
    bad_size[0] = 1;
    struct {
        bytes data;
        int16_t width;
        int16_t status;
    } cases[] = {
        {good, 0, STATUS_BAD_DATA},
        {good, -1, STATUS_BAD_DATA},
        {good, INT16_MIN, STATUS_BAD_DATA},
        {bad_size, 0, STATUS_BAD_CODE_SIZE},
        {bytes(), 0, STATUS_EOF},
        {bytes(), 10, STATUS_EOF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " status " << c.status);
        g_rows.clear();
        decode_result result = decode_bytes(c.data, c.width);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(g_rows.empty());
        EXPECT_EQ(result.position, c.data.empty() ? 0 : 1);
    }
}

// ---- Damaged streams against the plain algorithm --------------------------

void expect_same_as_reference(const bytes& data, int16_t width)
{
    rows expected;
    size_t consumed = 0;
    int16_t expected_status = reference_decode(data, width, &expected, &consumed);
    g_rows.clear();
    decode_result result = decode_bytes(data, width);
    ASSERT_EQ(result.status, expected_status);
    ASSERT_EQ(result.position, static_cast<long>(consumed));
    ASSERT_EQ(g_rows, expected);
}

TEST_F(LzwTest, DamagedPicturesDecodeAsThePlainAlgorithm)
{
    std::mt19937 random(12345);
    const oracle_case sources[] = {
        {61, 40, 256, 8, 0, false, CONTENT_RANDOM},
        {90, 70, 4, 2, 0, false, CONTENT_GRADIENT},
        {300, 200, 1, 1, 0, false, CONTENT_GRADIENT}, // long strings
    };
    for (const oracle_case& source : sources) {
        bytes gif = encode_gif87a(make_picture(source, 3));
        gif_layout layout;
        ASSERT_TRUE(find_gif_layout(gif, &layout));
        bytes clean(gif.begin() + static_cast<long>(layout.image_data),
                    gif.begin() + static_cast<long>(layout.trailer));
        for (int round = 0; round < 300; ++round) {
            bytes data = clean;
            int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i) {
                size_t at = 1 + random() % (data.size() - 1);
                data[at] = static_cast<uint8_t>(data[at] ^ (1u << (random() % 8)));
            }
            int16_t width = static_cast<int16_t>(round % 3 == 0 ? source.width : 1 + random() % 80);
            SCOPED_TRACE(testing::Message() << "source " << source.width << " round " << round);
            expect_same_as_reference(data, width);
        }
    }
}

TEST_F(LzwTest, RandomCodeStreamsDecodeAsThePlainAlgorithm)
{
    // Codes up to a little beyond the next free code, with clear codes now
    // and then: stale entries, codes above the table and loops.
    std::mt19937 random(777);
    for (int round = 0; round < 400; ++round) {
        int min_code_size = 2 + round % 8;
        int clear_code = 1 << min_code_size;
        code_writer w = start_codes(min_code_size);
        int count = 1 + static_cast<int>(random() % 3000);
        for (int i = 0; i < count; ++i) {
            int pick = static_cast<int>(random() % 100);
            int code;
            if (pick < 2) {
                code = clear_code;
            } else if (pick < 40) {
                code = static_cast<int>(random() % static_cast<uint32_t>(clear_code));
            } else {
                int limit = std::min(w.next_free + 3, (1 << w.code_size) - 1);
                code = static_cast<int>(random() % static_cast<uint32_t>(limit + 1));
                if (code == clear_code + 1) {
                    code = clear_code - 1;
                }
            }
            put_codes(&w, {code});
        }
        if (round % 2 == 0) {
            put_codes(&w, {clear_code + 1});
        }
        int16_t width = static_cast<int16_t>(1 + random() % 200);
        SCOPED_TRACE(testing::Message() << "round " << round);
        expect_same_as_reference(image_data(w, 1 + random() % 255), width);
    }
}

} // namespace
