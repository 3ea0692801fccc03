// Where a graphics mode goes on the terminal: the 4:3 area of a PC monitor.
#include <algorithm>

#include "screen/monitor_area.h"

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
    area.columns = int(width);
    area.rows = int(height);
    area.left = (columns - area.columns) / 2;
    area.top = (rows - area.rows) / 2;
    return area;
}
