// Fuzz target: the graphics presenter on any terminal.  The terminal's size
// in cells, its kind, its replies (the cell size or text area, the device
// attributes, its version), its largest sixel image and the framebuffer all
// come from the input; one frame is drawn through the terminal writer and must be sound (see
// check_test_frame): it ends, is written whole, keeps its cursor moves on
// the terminal and its images within their caps.  The sanitizers and
// libFuzzer's memory limit catch what the checks do not see: an overflow,
// a division by zero in libchafa, a buffer sized from a hostile reply.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "graphics_test_util.h"

namespace {

constexpr const char* TARGET = "fuzz_presenter";

// The graphics modes, by the input's mode byte.
const int16_t MODES[] = {4, 5, 6, 13, 14, 15, 16, 17, 18, 19};

// Reads the input's fields in order; a field past the end reads 0.
struct field_reader {
    const uint8_t* data;
    size_t size; // bytes of data
    size_t at;   // 0..: the next field's offset, past size once the input ended

    // The next field of bytes 1..4, little-endian.
    uint32_t take(size_t bytes)
    {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; i++, at++)
            value |= static_cast<uint32_t>(at < size ? data[at] : 0) << (8 * i);
        return value;
    }
};

} // namespace

int fuzz_presenter(const uint8_t* data, size_t size)
{
    field_reader in = {data, size, 0};
    uint32_t flags = in.take(1);
    int rows = static_cast<int>(in.take(2));
    int columns = static_cast<int>(in.take(2));
    // Most runs on terminals below 256 x 256, where a frame is quick and the
    // small areas are; bit 5 takes the sizes whole.
    if ((flags & 32) == 0) {
        rows &= 0xFF;
        columns &= 0xFF;
    }
    int16_t mode = MODES[in.take(1) % (sizeof MODES / sizeof MODES[0])];
    graphics_abilities abilities = {};
    abilities.kind = static_cast<graphics_kind>(flags & 3);
    const int DEPTHS[] = {24, 256, 16, 24};
    abilities.color_depth = DEPTHS[(flags >> 3) & 3];
    uint32_t max_width = in.take(4), max_height = in.take(4);
    std::memcpy(&abilities.sixel_max_width, &max_width, sizeof max_width);
    std::memcpy(&abilities.sixel_max_height, &max_height, sizeof max_height);
    size_t reply_length = in.take(1);
    size_t reply_start = std::min(in.at, size);
    size_t reply_end = std::min(reply_start + reply_length, size);
    std::string replies;
    if (reply_end > reply_start)
        replies.assign(reinterpret_cast<const char*>(data) + reply_start, reply_end - reply_start);
    if (flags & 4)
        abilities.kind = choose_graphics_kind(true, abilities.kind, replies);
    if (!parse_cell_size(replies, &abilities.cell_width, &abilities.cell_height)) {
        int area_width, area_height;
        if (parse_text_area(replies, &area_width, &area_height))
            derive_cell_size(area_width, area_height, rows, columns, &abilities.cell_width, &abilities.cell_height);
    }

    // The framebuffer: the rest of the input over and over, or the helper's
    // squares when there is none.
    const graphics_mode* graphics = find_graphics_mode(mode);
    std::vector<uint8_t> pixels(static_cast<size_t>(graphics->width) * static_cast<size_t>(graphics->height));
    size_t rest_size = size - reply_end;
    const uint8_t* rest = rest_size > 0 ? data + reply_end : nullptr;
    for (size_t i = 0; rest_size > 0 && i < pixels.size(); i++)
        pixels[i] = rest[i % rest_size];

    std::string out = draw_test_frame(abilities, rows, columns, mode, rest_size > 0 ? pixels.data() : nullptr);
    if (out.empty())
        fail_fuzz_check(TARGET, "nothing drawn (no memory file?)");
    std::string problem = check_test_frame(out, abilities, rows, columns, mode);
    if (!problem.empty())
        fail_fuzz_check(TARGET, problem.c_str());
    return 0;
}
