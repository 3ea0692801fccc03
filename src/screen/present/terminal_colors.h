// The terminal's colour sets that the presenters write an RGB colour in
// when the terminal has no direct colour: the standard 256-colour palette
// and the 16 ANSI colours.
#pragma once

#include <cstdint>

// ANSI colour number (0..7) of each PC colour 0..7: the PC puts blue at 1,
// ANSI puts red there.
extern const uint8_t PC_TO_ANSI[8];

// The entry 16..255 of the standard 256-colour palette nearest to rgb, by
// the squared distance of red, green and blue; the first on a tie.  The
// entries 0..15 are left out: themes change them, the others they keep.
uint8_t find_nearest_palette_entry(const uint8_t rgb[3]);

// The PC text colour 0..15 nearest to rgb, by the squared distance of red,
// green and blue; the first on a tie.  A terminal of 16 colours shows it as
// its ANSI colour (PC_TO_ANSI, bright from 8).
int find_nearest_text_color(const uint8_t rgb[3]);

// rgb as a terminal of color_depth colours is sent it: at 24 the RGB itself
// (0x1RRGGBB), at 256 find_nearest_palette_entry, else (16)
// find_nearest_text_color.  Equal values show alike.
uint32_t choose_terminal_color(const uint8_t rgb[3], int color_depth);

// The most bytes put_terminal_color writes.
constexpr int TERMINAL_COLOR_PARAM_MAX = 16;

// Write at p the SGR parameters that select color (choose_terminal_color at
// color_depth) as the text colour (foreground) or the background, with no
// separator: "38;2;170;85;0", "48;5;19", "94" or "101".  Returns the end.
char* put_terminal_color(char* p, uint32_t color, bool foreground, int color_depth);
