// Where a graphics mode goes on the terminal: the largest area of whole
// cells that shows the 4:3 shape of a PC monitor.  Pure.
#pragma once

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
