// The graphics presenter: shows the framebuffer of the model it is given on
// the terminal's alternate screen, as kitty images, sixels or Unicode block
// symbols through libchafa, or as iTerm2 images of PNG files, at the 4:3
// shape of a PC monitor.
// It keeps the frame clock: while a picture is being drawn, progress is
// shown at most every FRAME_INTERVAL_MS; a resize or a continue, or a push
// of the screen, draws it all now.
#pragma once

#include "screen/model/adapter_model.h"
#include "screen/terminal/terminal_abilities.h"

// Enter the alternate screen with the cursor hidden (or, from another
// graphics mode, delete its image), before the terminal is asked anything.
void open_graphics_screen();

// Start showing a graphics mode just entered, on a terminal that draws as
// abilities say: the screen cleared, the next frame drawn in full.  The
// first frame waits its interval like the rest.
void begin_graphics_mode(const graphics_abilities& abilities);

// A row was placed: draw what changed when the last frame is
// FRAME_INTERVAL_MS old, or all of it after a resize.  Returns true when a
// frame was drawn (the model's changes are then shown).
bool show_graphics_progress(const adapter_model& m);

// Draw what changed now, or all of it after a resize.  Returns true when a
// frame was drawn.
bool show_graphics(const adapter_model& m);

// Delete the image, leave the alternate screen, show the cursor.
void close_graphics_screen();
