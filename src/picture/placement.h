// Row placement (placement.cpp): each decoded row drawn at its place on the
// screen, and the placement state that view_gif sets up.
#pragma once

#include <cstdint>

// Draw one decoded row of count pixels at its place on the screen and move the
// placement on.  Returns STATUS_OK, or STATUS_ABORTED when a key was waiting
// (the key is taken).
int16_t put_row(const uint8_t* pixels, int16_t count);

// Where rows go.  One picture is shown per run; view_gif sets it up.
struct placement_state {
    int16_t current_row;     // next row: screen row, or the row that is scaled
    int16_t left_offset;     // added to every x
    int16_t row_step;        // 1, or 8/4/2 in the interlace passes
    int16_t pass;            // 0 not interlaced; 1..4 interlace pass
    int16_t next_screen_row; // used when the picture is taller than the screen
    int16_t picture_height;
    int16_t screen_width;
    int16_t screen_height;
    int16_t picture_top; // the image's top position, for the passes
};

extern placement_state g_placement;
