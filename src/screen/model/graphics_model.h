// The graphics half of the adapter model: the BIOS graphics modes with their
// sizes and default palettes, the palette load, the drawing colour, the
// pixels of the framebuffer and the rows changed since they were last shown.
// Pure: each function works on the model it is given.
#pragma once

#include <cstdint>

#include "screen/model/adapter_model.h"

// A colour as the VGA's DAC takes it: (red, green, blue), each 0..63.
struct palette_rgb {
    uint8_t red;   // 0..63
    uint8_t green; // 0..63
    uint8_t blue;  // 0..63
};

// The 16 PC colours, in PC order: the 16-colour modes, the first 16 entries
// of mode 19 and the text colours.
extern const palette_rgb PALETTE_EGA[16];

// A 6-bit level of the DAC (0..63) in 8 bits (0..255): 0 stays black, 63
// becomes full 255, 2A gives AA and 15 gives 55.
inline uint8_t scale_dac_level(unsigned level)
{
    return static_cast<uint8_t>(level * 255 / 63);
}

// The 8-bit red, green and blue of a palette entry's 6-bit components.
inline void expand_palette_entry(palette_entry entry, uint8_t rgb[3])
{
    rgb[0] = scale_dac_level(entry & 0x3F);
    rgb[1] = scale_dac_level((entry >> 8) & 0x3F);
    rgb[2] = scale_dac_level((entry >> 16) & 0x3F);
}

// The 8-bit red, green and blue that text colour color (0..15, taken as
// color & 15) shows as.
inline void get_text_rgb(int color, uint8_t rgb[3])
{
    const palette_rgb& c = PALETTE_EGA[color & 15];
    rgb[0] = scale_dac_level(c.red);
    rgb[1] = scale_dac_level(c.green);
    rgb[2] = scale_dac_level(c.blue);
}

// Which default palette a mode loads.
enum graphics_palette_kind {
    GP_CGA_4,
    GP_CGA_5,
    GP_BLACK_WHITE,
    GP_MONOCHROME,
    GP_EGA,
    GP_VGA_256,
};

// One BIOS graphics mode.
struct graphics_mode {
    int16_t mode;           // BIOS number: 4, 5, 6, 13..19
    int16_t width;          // 320..640 pixels
    int16_t height;         // 200..480 pixels
    int16_t colors;         // 2, 4, 16 or 256 pixel values
    int16_t bits_per_pixel; // 1, 2, 4 or 8
    int16_t text_cols;      // 40 or 80 character cells across
    int16_t text_rows;      // 25 or 30 character cells down
    int16_t pages;          // 1..8 screens in 256 KiB
    graphics_palette_kind palette;
};

// The table row of a BIOS mode number; nullptr when it is not a graphics mode.
const graphics_mode* find_graphics_mode(int16_t mode);

// Enter a graphics mode: framebuffer all colour 0, the mode's default
// palette, the highest colour index to draw with (as the DOS graphics
// library starts), every row changed.
void enter_graphics_mode(adapter_model* m, const graphics_mode& mode);

// No framebuffer any more (the text mode is in force).
void leave_graphics_mode(adapter_model* m);

// Fill the framebuffer with colour 0 and mark it all changed.
void clear_graphics(adapter_model* m);

// Fill config for the current graphics mode; all zero in a mode not in the
// table, which does not happen while the model is in a graphics mode.
void get_graphics_config(const adapter_model& m, video_config* config);

// Load one entry per colour of the mode; PALETTE_KEEP leaves that colour.
// Returns nonzero when loaded; 0, with nothing changed, for an invalid
// entry, in mode 15 or in a text mode.
int16_t load_palette(adapter_model* m, const palette_entry* entries);

// Colour of later pixels; below 0 or above the highest index gives the highest.
inline void choose_draw_color(adapter_model* m, int16_t color)
{
    int16_t highest = static_cast<int16_t>(m->colors - 1);
    m->draw_color = static_cast<uint8_t>((color < 0 || color > highest) ? highest : color);
}

// Set one pixel to the drawing colour; off the screen nothing.  Called for
// every pixel of a picture, so it does no more than store and widen the
// changed rows.
inline void plot_pixel(adapter_model* m, int16_t x, int16_t y)
{
    // One unsigned compare per axis also refuses negative coordinates; the
    // text mode has no pixels (width and height 0).
    if (static_cast<uint16_t>(x) >= static_cast<uint16_t>(m->width) ||
        static_cast<uint16_t>(y) >= static_cast<uint16_t>(m->height))
        return;
    m->pixels[static_cast<size_t>(y) * static_cast<size_t>(m->width) + static_cast<size_t>(x)] = m->draw_color;
    if (y < m->dirty_top)
        m->dirty_top = y;
    if (y > m->dirty_bottom)
        m->dirty_bottom = y;
}

// One row's worth of pixels in one call, as choose_draw_color(colors[i]) then
// plot_pixel(x + i, y) make them one at a time, for i = 0 .. count - 1: a
// colour above the highest index is the highest, pixels off the screen
// (x + i counted without wrapping) are not drawn, the drawing colour ends as
// the last pixel's.  count 0..32767.
void plot_pixel_run(adapter_model* m, int16_t x, int16_t y, const uint8_t* colors, int16_t count);

// The same with pixel i at xs[i]: choose_draw_color(colors[i]) then
// plot_pixel(xs[i], y); where several land on one x the last stays.
void plot_pixels_at(adapter_model* m, const int16_t* xs, int16_t y, const uint8_t* colors, int16_t count);

// The pixel value at x, y; 0 off the screen and in the text mode.
uint8_t get_pixel(const adapter_model& m, int16_t x, int16_t y);

// Palette entry index of the current graphics mode; 0 outside 0..255.
palette_entry get_palette_entry(const adapter_model& m, int16_t index);

// True when rows changed since they were last shown.
bool has_graphics_changes(const adapter_model& m);

// Every row was just shown.
void mark_graphics_shown(adapter_model* m);
