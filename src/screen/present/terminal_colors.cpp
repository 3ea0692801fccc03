// The nearest colours of the terminal's colour sets, worked out directly:
// a symbol frame asks for two of them for every cell.
#include "screen/present/terminal_colors.h"

#include <cstring>

#include "screen/model/graphics_model.h"
#include "screen/terminal/escapes.h"

const uint8_t PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

// The levels of the 6 x 6 x 6 colour cube, entries 16..231 of the standard
// 256-colour palette; entries 232..255 are greys from 8 to 238 by 10.
const uint8_t CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};
constexpr int PALETTE_CUBE_FIRST = 16;
constexpr int PALETTE_GREY_FIRST = 232;
constexpr int PALETTE_GREYS = 24;

// The index 0..5 of the cube level nearest to value; the lower on a tie.
int find_nearest_cube_level(int value)
{
    int level = 0;
    while (level < 5 && value * 2 > CUBE_LEVELS[level] + CUBE_LEVELS[level + 1])
        ++level;
    return level;
}

long squared_distance(const uint8_t rgb[3], int r, int g, int b)
{
    long dr = r - rgb[0], dg = g - rgb[1], db = b - rgb[2];
    return dr * dr + dg * dg + db * db;
}

} // namespace

// The distance adds one term per channel, so the nearest entry of the cube
// takes the nearest level in each channel; the distance to a grey g is
// 3 (g - mean)^2 plus what g does not change, so the nearest grey is the
// one nearest the mean.  Of the two, the nearer; the cube's on a tie, as
// its entries come first.
uint8_t find_nearest_palette_entry(const uint8_t rgb[3])
{
    int r = find_nearest_cube_level(rgb[0]);
    int g = find_nearest_cube_level(rgb[1]);
    int b = find_nearest_cube_level(rgb[2]);
    long cube = squared_distance(rgb, CUBE_LEVELS[r], CUBE_LEVELS[g], CUBE_LEVELS[b]);
    // The grey k (8 + 10 k) nearest to the mean: 30 k + 24 nearest the sum.
    // Rounded half down: the lower grey on a tie.
    int above = rgb[0] + rgb[1] + rgb[2] - 24;
    int k = above <= 0 ? 0 : (above + 14) / 30;
    if (k > PALETTE_GREYS - 1)
        k = PALETTE_GREYS - 1;
    int level = 8 + 10 * k;
    long grey = squared_distance(rgb, level, level, level);
    if (grey < cube)
        return static_cast<uint8_t>(PALETTE_GREY_FIRST + k);
    return static_cast<uint8_t>(PALETTE_CUBE_FIRST + 36 * r + 6 * g + b);
}

int find_nearest_text_color(const uint8_t rgb[3])
{
    int best = 0;
    long best_distance = -1;
    for (int color = 0; color < 16; ++color) {
        uint8_t shown[3];
        get_text_rgb(color, shown);
        long distance = squared_distance(rgb, shown[0], shown[1], shown[2]);
        if (best_distance < 0 || distance < best_distance) {
            best_distance = distance;
            best = color;
        }
    }
    return best;
}

uint32_t choose_terminal_color(const uint8_t rgb[3], int color_depth)
{
    if (color_depth == 24)
        return 0x1000000u | static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
    if (color_depth == 256)
        return find_nearest_palette_entry(rgb);
    return static_cast<uint32_t>(find_nearest_text_color(rgb));
}

char* put_terminal_color(char* p, uint32_t color, bool foreground, int color_depth)
{
    if (color_depth == 24) {
        std::memcpy(p, foreground ? "38;2;" : "48;2;", 5);
        p = put_decimal(p + 5, (color >> 16) & 0xFF);
        *p++ = ';';
        p = put_decimal(p, (color >> 8) & 0xFF);
        *p++ = ';';
        return put_decimal(p, color & 0xFF);
    }
    if (color_depth == 256) {
        std::memcpy(p, foreground ? "38;5;" : "48;5;", 5);
        return put_decimal(p + 5, color);
    }
    // 30-37 and 40-47 the dark colours, 90-97 and 100-107 the bright ones.
    unsigned base = foreground ? (color < 8 ? 30u : 90u) : (color < 8 ? 40u : 100u);
    return put_decimal(p, base + PC_TO_ANSI[color & 7]);
}
