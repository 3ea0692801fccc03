// Where a graphics mode goes on the terminal: the largest area of whole
// cells that shows the 4:3 shape of a PC monitor, and the image drawn there.
// Every size the terminal reports is outside input: it is bounded here to
// what a real terminal can have before any buffer is sized from it.  Pure.
#pragma once

#include "screen/model/adapter_model.h"
#include "screen/terminal/terminal_abilities.h"

// The largest terminal believed in cells is TEXT_MAX_COLUMNS x
// TEXT_MAX_ROWS (adapter_model.h); a larger report is taken as that.
// The largest cell believed, in pixels: a 4K screen holds only 15 columns
// and 4 rows of it.  A cell size beyond it (or below 1) is taken as not told.
constexpr int GEOMETRY_MAX_CELL_WIDTH = 256;
constexpr int GEOMETRY_MAX_CELL_HEIGHT = 512;

// The pixels a cell of symbols is weighed at, each way: the eighths of its
// blocks.
constexpr int SYMBOL_CELL_PIXELS = 8;

// The largest sixel image sent whatever the terminal tells, in pixels each
// way: 4:3 at this height covers a 5K screen.  Where the terminal does not
// tell its own limit (mlterm answers the query with a failure) the image is
// as large as the window, up to this; xterm, which draws nothing of an image
// larger than its largest graphic, tells it.
constexpr int SIXEL_MAX_SIDE = 4096;
// A sixel image is drawn in bands of this many pixel rows; one band is the
// least that libchafa draws.
constexpr int SIXEL_BAND_HEIGHT = 6;

// A rectangle of character cells on the terminal, from its top-left cell.
struct cell_area {
    int left;    // 0..terminal columns - 1
    int top;     // 0..terminal rows - 1
    int columns; // 1..terminal columns
    int rows;    // 1..terminal rows
};

// The largest area of whole cells inside columns x rows that shows the 4:3
// shape of a PC monitor, centred.  cell_width x cell_height is a cell's size
// in pixels, or just its shape.  Each value is taken within 1 and its bound
// (TEXT_MAX_COLUMNS, TEXT_MAX_ROWS, GEOMETRY_MAX_CELL_WIDTH, ..._HEIGHT).
cell_area fit_monitor_area(int columns, int rows, int cell_width, int cell_height);

// Where a graphics mode goes on the terminal, and the image drawn there.
struct picture_place {
    graphics_kind kind; // as drawn: the terminal's, except symbols for sixels
                        // where the geometry cannot hold one band of them
    cell_area area;     // the 4:3 area of the picture
    int cell_width;     // 1..GEOMETRY_MAX_CELL_WIDTH pixels of a cell
    int cell_height;    // 1..GEOMETRY_MAX_CELL_HEIGHT
    int image_width;    // 1.. pixels of the image drawn: symbols SYMBOL_CELL_PIXELS per cell of
    int image_height;   // area, sixels at most SIXEL_MAX_SIDE each way, kitty and iTerm2 the mode's
    int image_left;     // 0..: the cell of the image's top-left corner: the area's, or for a
    int image_top;      // sixel image capped smaller than the area the cell that centres it
};

// Place a graphics mode of mode_width x mode_height pixels (1..) on a
// terminal that draws as abilities say (its kind, the cell size it replied,
// its largest sixel image), of rows x columns cells (80 x 25 when either is
// below 1, not told) and pixel_width x pixel_height pixels (0 when not
// told).  The cell size is the pixel size over the cells where that gives
// one within the bounds, else the replied one where that is, else 10 x 20
// (the shape of most terminal fonts).  After a sixel or iTerm2 image the
// terminal puts the cursor on the row below it, so those keep the bottom row
// free: there it would scroll the picture away.  Symbols take at most one
// cell per pixel of the mode each way: more shows nothing more.  A sixel
// image is as large as the area, but no larger than the terminal's largest
// where it tells it (SIXEL_MAX_SIDE at most),
// and where capped keeps 4:3, centred in the area.
picture_place place_picture(const graphics_abilities& abilities, int rows, int columns, int pixel_width,
                            int pixel_height, int mode_width, int mode_height);
