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
