// Tests of the nearest colours of the terminal's colour sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "screen/model/graphics_model.h"
#include "screen/present/terminal_colors.h"

namespace {

// The standard palette's entry 16..255 nearest rgb, the first on a tie,
// found by weighing every entry.
int find_nearest_entry_by_every_entry(const uint8_t rgb[3])
{
    const int levels[6] = {0, 95, 135, 175, 215, 255};
    long best = -1;
    int best_entry = 16;
    for (int entry = 16; entry < 256; ++entry) {
        int r, g, b;
        if (entry < 232) {
            r = levels[(entry - 16) / 36];
            g = levels[(entry - 16) / 6 % 6];
            b = levels[(entry - 16) % 6];
        } else {
            r = g = b = 8 + 10 * (entry - 232);
        }
        long distance = (r - rgb[0]) * (r - rgb[0]) + (g - rgb[1]) * (g - rgb[1]) + (b - rgb[2]) * (b - rgb[2]);
        if (best < 0 || distance < best) {
            best = distance;
            best_entry = entry;
        }
    }
    return best_entry;
}

TEST(TerminalColors, TheNearestPaletteEntryIsTheOneEveryEntryWeighedFinds)
{
    // Levels in steps of 15, with the values halfway between two cube levels
    // (ties) and those beside them, and those around the greys and their
    // midpoints, in every combination.
    std::vector<int> values;
    for (int v = 0; v < 256; v += 15)
        values.push_back(v);
    for (int v : {47, 48, 114, 115, 116, 154, 155, 156, 194, 195, 196, 234, 235, 236, 3, 13, 238, 243, 246, 249, 254, 255})
        values.push_back(v);
    for (int r : values) {
        for (int g : values) {
            for (int b : values) {
                const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                ASSERT_EQ(find_nearest_palette_entry(rgb), find_nearest_entry_by_every_entry(rgb))
                    << r << "," << g << "," << b;
            }
        }
    }
    // Greys whose sum falls halfway between two greys of the palette.
    for (int sum = 0; sum <= 765; ++sum) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(sum / 3), static_cast<uint8_t>((sum + 1) / 3),
                                static_cast<uint8_t>((sum + 2) / 3)};
        ASSERT_EQ(find_nearest_palette_entry(rgb), find_nearest_entry_by_every_entry(rgb)) << sum;
    }
}

TEST(TerminalColors, EachTextColourIsItsOwnNearestAndOthersTheNearestOfThem)
{
    for (int color = 0; color < 16; ++color) {
        uint8_t rgb[3];
        get_text_rgb(color, rgb);
        EXPECT_EQ(find_nearest_text_color(rgb), color);
    }
    const struct {
        uint8_t rgb[3];
        int color;
    } CASES[] = {
        {{200, 10, 10}, 4},   // a red nearer the PC's red (170, 0, 0) than its light red
        {{250, 90, 90}, 12},  // and one nearer its light red (255, 85, 85)
        {{120, 120, 120}, 8}, // a grey nearer dark grey (85) than light grey (170)
        {{130, 130, 130}, 7}, // and one past the middle
    };
    for (const auto& c : CASES) {
        EXPECT_EQ(find_nearest_text_color(c.rgb), c.color) << c.color;
    }
}

} // namespace
