// Where a graphics mode goes on the terminal: the 4:3 area of a PC monitor.
#include <algorithm>

#include "screen/monitor_area.h"

namespace {

constexpr int FALLBACK_COLUMNS = 80; // when the terminal does not say its size
constexpr int FALLBACK_ROWS = 25;
constexpr int FALLBACK_CELL_WIDTH = 10;  // pixels, when the terminal does not say
constexpr int FALLBACK_CELL_HEIGHT = 20; // (the shape of most terminal fonts)

} // namespace

// Cells W x H of w x h pixels look 4:3 when 3 * W * w == 4 * H * h: take the
// full height if the width that needs fits, else the full width.
cell_area fit_monitor_area(int columns, int rows, int cell_width, int cell_height)
{
    long cw = std::max(cell_width, 1), ch = std::max(cell_height, 1);
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    long width = (4L * rows * ch + (3 * cw) / 2) / (3 * cw);
    long height = rows;
    if (width > columns) {
        width = columns;
        height = (3L * columns * cw + (4 * ch) / 2) / (4 * ch);
    }
    width = std::min<long>(std::max<long>(width, 1), columns);
    height = std::min<long>(std::max<long>(height, 1), rows);
    cell_area area;
    area.columns = static_cast<int>(width);
    area.rows = static_cast<int>(height);
    area.left = (columns - area.columns) / 2;
    area.top = (rows - area.rows) / 2;
    return area;
}

picture_place place_picture(graphics_kind kind, int rows, int columns, int pixel_width, int pixel_height,
                            int asked_cell_width, int asked_cell_height)
{
    if (rows <= 0 || columns <= 0) {
        rows = FALLBACK_ROWS;
        columns = FALLBACK_COLUMNS;
        pixel_width = pixel_height = 0;
    }
    picture_place place;
    place.cell_width = pixel_width / columns;
    place.cell_height = pixel_height / rows;
    if (place.cell_width <= 0 || place.cell_height <= 0) {
        place.cell_width = asked_cell_width;
        place.cell_height = asked_cell_height;
    }
    if (place.cell_width <= 0 || place.cell_height <= 0) {
        place.cell_width = FALLBACK_CELL_WIDTH;
        place.cell_height = FALLBACK_CELL_HEIGHT;
    }
    int usable_rows = rows;
    if ((kind == GRAPHICS_SIXELS || kind == GRAPHICS_ITERM2) && rows > 1) {
        usable_rows = rows - 1;
    }
    place.area = fit_monitor_area(columns, usable_rows, place.cell_width, place.cell_height);
    return place;
}
