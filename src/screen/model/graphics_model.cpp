// The graphics half of the adapter model: the BIOS graphics modes with their
// sizes and default palettes, the palette load, the drawing colour and the
// pixels of the framebuffer.
//
// The adapter modelled is a VGA with 256 KiB of video memory.  Colours are
// the DAC's 6-bit components, 0..63 each.
#include "screen/model/graphics_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The 16 EGA colours of the 16-colour modes, of the first 16 entries of mode
// 19 and of the text mode: 00/2A/15/3F levels, with brown's green at 15
// rather than 2A.
const palette_rgb PALETTE_EGA[16] = {
    {0x00, 0x00, 0x00}, //  0 black
    {0x00, 0x00, 0x2A}, //  1 blue
    {0x00, 0x2A, 0x00}, //  2 green
    {0x00, 0x2A, 0x2A}, //  3 cyan
    {0x2A, 0x00, 0x00}, //  4 red
    {0x2A, 0x00, 0x2A}, //  5 magenta
    {0x2A, 0x15, 0x00}, //  6 brown
    {0x2A, 0x2A, 0x2A}, //  7 light grey
    {0x15, 0x15, 0x15}, //  8 dark grey
    {0x15, 0x15, 0x3F}, //  9 light blue
    {0x15, 0x3F, 0x15}, // 10 light green
    {0x15, 0x3F, 0x3F}, // 11 light cyan
    {0x3F, 0x15, 0x15}, // 12 light red
    {0x3F, 0x15, 0x3F}, // 13 light magenta
    {0x3F, 0x3F, 0x15}, // 14 yellow
    {0x3F, 0x3F, 0x3F}, // 15 white
};

namespace {

// Mode 4: CGA palette 1 at high intensity, the set a VGA BIOS shows for it.
const palette_rgb PALETTE_CGA_4[4] = {
    {0x00, 0x00, 0x00}, // 0 black
    {0x15, 0x3F, 0x3F}, // 1 light cyan
    {0x3F, 0x15, 0x3F}, // 2 light magenta
    {0x3F, 0x3F, 0x3F}, // 3 white
};

// Mode 5: the CGA's colour-burst-off set (cyan, red, white) at high intensity.
const palette_rgb PALETTE_CGA_5[4] = {
    {0x00, 0x00, 0x00}, // 0 black
    {0x15, 0x3F, 0x3F}, // 1 light cyan
    {0x3F, 0x15, 0x15}, // 2 light red
    {0x3F, 0x3F, 0x3F}, // 3 white
};

// Modes 6 and 17: black and white.
const palette_rgb PALETTE_BLACK_WHITE[2] = {
    {0x00, 0x00, 0x00}, // 0 black
    {0x3F, 0x3F, 0x3F}, // 1 white
};

// Mode 15: a monochrome monitor's dark and normal (not intense) video.
const palette_rgb PALETTE_MONOCHROME[2] = {
    {0x00, 0x00, 0x00}, // 0 dark
    {0x2A, 0x2A, 0x2A}, // 1 lit
};

// Mode 19, entries 16..31: a grey ramp.
const uint8_t PALETTE_VGA_GREYS[16] = {
    0x00,
    0x05,
    0x08,
    0x0B,
    0x0E,
    0x11,
    0x14,
    0x18,
    0x1C,
    0x20,
    0x24,
    0x28,
    0x2D,
    0x32,
    0x38,
    0x3F,
};

// Mode 19, entries 32..247: nine blocks of a 24-step hue circle, blue through
// magenta, red, yellow, green and cyan back towards blue.  Each block is one
// intensity and saturation; its components take one of five levels, the
// lowest (the saturation floor) to the highest (the intensity).
const uint8_t PALETTE_VGA_BLOCK_LEVELS[9][5] = {
    {0x00, 0x10, 0x1F, 0x2F, 0x3F}, // 32..55   high intensity, high saturation
    {0x1F, 0x27, 0x2F, 0x37, 0x3F}, // 56..79   high intensity, medium saturation
    {0x2D, 0x31, 0x36, 0x3A, 0x3F}, // 80..103  high intensity, low saturation
    {0x00, 0x07, 0x0E, 0x15, 0x1C}, // 104..127 medium intensity, high saturation
    {0x0E, 0x11, 0x15, 0x18, 0x1C}, // 128..151 medium intensity, medium saturation
    {0x14, 0x16, 0x18, 0x1A, 0x1C}, // 152..175 medium intensity, low saturation
    {0x00, 0x04, 0x08, 0x0C, 0x10}, // 176..199 low intensity, high saturation
    {0x08, 0x0A, 0x0C, 0x0E, 0x10}, // 200..223 low intensity, medium saturation
    {0x0B, 0x0C, 0x0D, 0x0F, 0x10}, // 224..247 low intensity, low saturation
};

// The hue circle of one block: the level (0..4) of red, green and blue.
const uint8_t PALETTE_VGA_HUES[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, //  0..3  blue to magenta
    {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1}, //  4..7  magenta to red
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, //  8..11 red to yellow
    {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, // 12..15 yellow to green
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, // 16..19 green to cyan
    {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}, // 20..23 cyan to blue
};
// Entries 248..255 of mode 19 are black.

// Mode 15 is a monochrome mode: its two usable pixel values are 0 (dark) and
// 1 (lit), and it takes no palette.
const graphics_mode GRAPHICS_MODES[] = {
    // mode width height colors bpp cols rows pages palette
    {4, 320, 200, 4, 2, 40, 25, 1, GP_CGA_4},
    {5, 320, 200, 4, 2, 40, 25, 1, GP_CGA_5},
    {6, 640, 200, 2, 1, 80, 25, 1, GP_BLACK_WHITE},
    {13, 320, 200, 16, 4, 40, 25, 8, GP_EGA},
    {14, 640, 200, 16, 4, 80, 25, 4, GP_EGA},
    {15, 640, 350, 2, 1, 80, 25, 2, GP_MONOCHROME},
    {16, 640, 350, 16, 4, 80, 25, 2, GP_EGA},
    {17, 640, 480, 2, 1, 80, 30, 1, GP_BLACK_WHITE},
    {18, 640, 480, 16, 4, 80, 30, 1, GP_EGA},
    {19, 320, 200, 256, 8, 40, 25, 1, GP_VGA_256},
};

constexpr int16_t GRAPHICS_MEMORY_KIB = 256;
constexpr int16_t GRAPHICS_MONOCHROME_MODE = 15;

// Components above 63 or any of bits 24-31 make a palette entry invalid.
constexpr palette_entry PALETTE_INVALID_BITS = 0xFFC0C0C0u;

// One palette_entry from its three 6-bit components.
palette_entry make_entry(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<palette_entry>(red) | (static_cast<palette_entry>(green) << 8) |
           (static_cast<palette_entry>(blue) << 16);
}

// Copy a short default table into the first entries of palette.
void load_table(palette_entry* palette, const palette_rgb* table, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        palette[i] = make_entry(table[i].red, table[i].green, table[i].blue);
    }
}

// Fill all 256 entries of palette with a mode's default; entries the mode has
// no pixel value for are black.
void load_default_palette(palette_entry* palette, graphics_palette_kind kind)
{
    std::fill(palette, palette + 256, static_cast<palette_entry>(0));
    switch (kind) {
    case GP_CGA_4:
        load_table(palette, PALETTE_CGA_4, 4);
        break;
    case GP_CGA_5:
        load_table(palette, PALETTE_CGA_5, 4);
        break;
    case GP_BLACK_WHITE:
        load_table(palette, PALETTE_BLACK_WHITE, 2);
        break;
    case GP_MONOCHROME:
        load_table(palette, PALETTE_MONOCHROME, 2);
        break;
    case GP_EGA:
        load_table(palette, PALETTE_EGA, 16);
        break;
    case GP_VGA_256:
        load_table(palette, PALETTE_EGA, 16);
        for (int i = 0; i < 16; i++) {
            uint8_t grey = PALETTE_VGA_GREYS[i];
            palette[16 + i] = make_entry(grey, grey, grey);
        }
        for (int block = 0; block < 9; block++) {
            const uint8_t* levels = PALETTE_VGA_BLOCK_LEVELS[block];
            for (int hue = 0; hue < 24; hue++) {
                const uint8_t* rgb = PALETTE_VGA_HUES[hue];
                palette[32 + block * 24 + hue] = make_entry(levels[rgb[0]], levels[rgb[1]], levels[rgb[2]]);
            }
        }
        break;
    }
}

// Mark every row of the framebuffer as changed.
void mark_all_dirty(adapter_model* m)
{
    m->dirty_top = 0;
    m->dirty_bottom = static_cast<int16_t>(m->height - 1);
}

} // namespace

const graphics_mode* find_graphics_mode(int16_t mode)
{
    for (const graphics_mode& m : GRAPHICS_MODES) {
        if (m.mode == mode) {
            return &m;
        }
    }
    return nullptr;
}

void enter_graphics_mode(adapter_model* m, const graphics_mode& mode)
{
    m->mode = mode.mode;
    m->width = mode.width;
    m->height = mode.height;
    m->colors = mode.colors;
    m->bits_per_pixel = mode.bits_per_pixel;
    std::fill(m->pixels,
              m->pixels + static_cast<size_t>(mode.width) * static_cast<size_t>(mode.height),
              static_cast<uint8_t>(0));
    load_default_palette(m->palette, mode.palette);
    m->draw_color = static_cast<uint8_t>(mode.colors - 1);
    mark_all_dirty(m);
}

void leave_graphics_mode(adapter_model* m)
{
    m->width = 0;
    m->height = 0;
}

void clear_graphics(adapter_model* m)
{
    std::fill(
        m->pixels, m->pixels + static_cast<size_t>(m->width) * static_cast<size_t>(m->height), static_cast<uint8_t>(0));
    mark_all_dirty(m);
}

void get_graphics_config(const adapter_model& m, video_config* config)
{
    *config = video_config{};
    const graphics_mode* g = find_graphics_mode(m.mode);
    if (g == nullptr) {
        return;
    }
    config->num_x_pixels = g->width;
    config->num_y_pixels = g->height;
    config->num_text_cols = g->text_cols;
    config->num_text_rows = g->text_rows;
    config->num_colors = g->colors;
    config->bits_per_pixel = g->bits_per_pixel;
    config->num_video_pages = g->pages;
    config->mode = g->mode;
    config->adapter = VIDEO_ADAPTER_VGA;
    config->monitor = VIDEO_MONITOR_COLOR;
    config->memory = GRAPHICS_MEMORY_KIB;
}

int16_t load_palette(adapter_model* m, const palette_entry* entries)
{
    if (find_graphics_mode(m->mode) == nullptr || m->mode == GRAPHICS_MONOCHROME_MODE) {
        return 0;
    }
    int16_t count = m->colors;
    // Check them all first: a refused load changes nothing.
    for (int16_t i = 0; i < count; i++) {
        if (entries[i] != PALETTE_KEEP && (entries[i] & PALETTE_INVALID_BITS) != 0) {
            return 0;
        }
    }
    for (int16_t i = 0; i < count; i++) {
        if (entries[i] != PALETTE_KEEP) {
            m->palette[i] = entries[i];
        }
    }
    mark_all_dirty(m);
    return 1;
}

namespace {

// The colour a pixel value is drawn in: the highest index above it.
inline uint8_t clamp_color(uint8_t color, uint8_t highest)
{
    return color > highest ? highest : color;
}

// Row y of the framebuffer; nullptr when y is off the screen (or in the text
// mode, which has no rows).
uint8_t* framebuffer_row(adapter_model* m, int16_t y)
{
    if (static_cast<uint16_t>(y) >= static_cast<uint16_t>(m->height))
        return nullptr;
    return m->pixels + static_cast<size_t>(y) * static_cast<size_t>(m->width);
}

// Row y was drawn on: it is among the rows changed since they were shown.
void mark_row_changed(adapter_model* m, int16_t y)
{
    if (y < m->dirty_top)
        m->dirty_top = y;
    if (y > m->dirty_bottom)
        m->dirty_bottom = y;
}

} // namespace

void plot_pixel_run(adapter_model* m, int16_t x, int16_t y, const uint8_t* colors, int16_t count)
{
    if (count <= 0)
        return;
    choose_draw_color(m, colors[count - 1]);
    // The pixels that land on the row: x + i in 0..width - 1.
    int first = x < 0 ? -x : 0;
    int end = m->width - x < count ? m->width - x : count;
    uint8_t* row = first < end ? framebuffer_row(m, y) : nullptr;
    if (row == nullptr)
        return;
    mark_row_changed(m, y);
    uint8_t* out = row + x;
    uint8_t highest = static_cast<uint8_t>(m->colors - 1);
    if (highest == 0xFF) {
        std::memcpy(out + first, colors + first, static_cast<size_t>(end - first)); // every value is a colour
        return;
    }
    int i = first;
#ifdef __SSE2__
    // Sixteen at a time in one minimum: -O2 leaves the loop below a byte at a
    // time, since out and colors might overlap for all it knows, and -O3's
    // own vector form of it took as long.
    const __m128i most = _mm_set1_epi8(static_cast<char>(highest));
    for (; i + 16 <= end; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_min_epu8(block, most));
    }
#endif
    for (; i < end; ++i)
        out[i] = clamp_color(colors[i], highest);
}

void plot_pixels_at(adapter_model* m, const int16_t* xs, int16_t y, const uint8_t* colors, int16_t count)
{
    if (count <= 0)
        return;
    choose_draw_color(m, colors[count - 1]);
    uint8_t* row = framebuffer_row(m, y);
    if (row == nullptr)
        return;
    uint8_t highest = static_cast<uint8_t>(m->colors - 1);
    uint16_t width = static_cast<uint16_t>(m->width);
    bool drawn = false;
    for (int16_t i = 0; i < count; ++i) {
        if (static_cast<uint16_t>(xs[i]) < width) {
            row[xs[i]] = clamp_color(colors[i], highest);
            drawn = true;
        }
    }
    if (drawn)
        mark_row_changed(m, y);
}

uint8_t get_pixel(const adapter_model& m, int16_t x, int16_t y)
{
    if (static_cast<uint16_t>(x) >= static_cast<uint16_t>(m.width) ||
        static_cast<uint16_t>(y) >= static_cast<uint16_t>(m.height) || m.mode == DEFAULT_MODE) {
        return 0;
    }
    return m.pixels[static_cast<size_t>(y) * static_cast<size_t>(m.width) + static_cast<size_t>(x)];
}

palette_entry get_palette_entry(const adapter_model& m, int16_t index)
{
    if (index < 0 || index > 255) {
        return 0;
    }
    return m.palette[index];
}

bool has_graphics_changes(const adapter_model& m)
{
    return m.dirty_top <= m.dirty_bottom;
}

void mark_graphics_shown(adapter_model* m)
{
    m->dirty_top = m->height;
    m->dirty_bottom = -1;
}
