// The plain types of the display adapter, part of the services' interface
// (screen.h includes them) and shared with the adapter model: video mode
// numbers, the video_config record, palette entries and text cells.
#pragma once

#include <cstdint>

// BIOS video mode numbers; DEFAULT_MODE is the terminal as found at start.
constexpr int16_t DEFAULT_MODE = -1;

// Filled by get_video_config.  Only the first two fields are read by the
// program; the others describe the mode for completeness.
struct video_config {
    int16_t num_x_pixels; // text mode: columns
    int16_t num_y_pixels; // text mode: rows
    int16_t num_text_cols;
    int16_t num_text_rows;
    int16_t num_colors;     // 2..256; 16 in text modes
    int16_t bits_per_pixel; // 1..8
    int16_t num_video_pages;
    int16_t mode;    // BIOS number, or DEFAULT_MODE
    int16_t adapter; // always VIDEO_ADAPTER_VGA
    int16_t monitor; // always VIDEO_MONITOR_COLOR
    int16_t memory;  // video memory in KiB
};
constexpr int16_t VIDEO_ADAPTER_VGA = 8;
constexpr int16_t VIDEO_MONITOR_COLOR = 2;

// Red in bits 0-7, green 8-15, blue 16-23, each 0..63; bits 24-31 zero.
typedef uint32_t palette_entry;
constexpr palette_entry PALETTE_KEEP = 0xFFFFFFFFu; // leaves a colour unchanged

// One text cell: a code page 437 character and a PC attribute byte
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct text_cell {
    uint8_t glyph;
    uint8_t attr;
};
