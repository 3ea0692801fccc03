// Where a graphics mode goes on the terminal: the largest area of whole
// cells that shows the 4:3 shape of a PC monitor.  Pure.
#pragma once

#include "screen/terminal_abilities.h"

// A rectangle of character cells on the terminal, from its top-left cell.
struct cell_area {
    int left;    // 0..terminal columns - 1
    int top;     // 0..terminal rows - 1
    int columns; // 1..terminal columns
    int rows;    // 1..terminal rows
};

// The largest area of whole cells inside columns x rows that shows the 4:3
// shape of a PC monitor, centred.  cell_width and cell_height (both > 0) are
// a cell's size in pixels, or just its shape.
cell_area fit_monitor_area(int columns, int rows, int cell_width, int cell_height);

// Where a graphics mode goes on the terminal, and the cell size it is drawn
// with.
struct picture_place {
    cell_area area;
    int cell_width;  // 1.. pixels of a cell
    int cell_height; // 1.. pixels of a cell
};

// Place a graphics mode on a terminal of rows x columns cells (80 x 25 when
// either is 0, not told) and pixel_width x pixel_height pixels (0 when not
// told).  Without a pixel size a cell is asked_cell_width x
// asked_cell_height, else 10 x 20 (the shape of most terminal fonts).  After
// a sixel or iTerm2 image the terminal puts the cursor on the row below it,
// so those keep the bottom row free: there it would scroll the picture away.
picture_place place_picture(graphics_kind kind, int rows, int columns, int pixel_width, int pixel_height,
                            int asked_cell_width, int asked_cell_height);
