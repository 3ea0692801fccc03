// Where a graphics mode goes on the terminal: the 4:3 area of a PC monitor,
// and the image drawn there, from sizes bounded first.  Every product is
// taken in long (64 bits), where the bounded factors cannot overflow it.
#include <algorithm>

#include "screen/present/monitor_area.h"

namespace {

constexpr int FALLBACK_COLUMNS = 80; // when the terminal does not say its size
constexpr int FALLBACK_ROWS = 25;
constexpr int FALLBACK_CELL_WIDTH = 10;  // pixels, when the terminal does not say
constexpr int FALLBACK_CELL_HEIGHT = 20; // (the shape of most terminal fonts)
constexpr int MODE_MAX_SIDE = 640;       // pixels: the largest BIOS mode is 640 x 480

// v within lo..hi.
long clamp_long(long v, long lo, long hi)
{
    return std::min(std::max(v, lo), hi);
}

// True when width x height pixels can be a real terminal's cell.
bool is_cell_size(long width, long height)
{
    return width >= 1 && width <= GEOMETRY_MAX_CELL_WIDTH && height >= 1 && height <= GEOMETRY_MAX_CELL_HEIGHT;
}

// The largest sixel image the terminal shows, one way: told (1..), and
// SIXEL_MAX_SIDE at most, which is also the limit when not told.
long sixel_limit(int told)
{
    return told >= 1 ? std::min(told, SIXEL_MAX_SIDE) : SIXEL_MAX_SIDE;
}

// The sixel image of place's area, capped at the terminal's largest.
// Returns false, with place's image unchanged, when not one band fits.
bool place_sixel_image(picture_place* place, const graphics_abilities& abilities)
{
    long full_width = static_cast<long>(place->area.columns) * place->cell_width;
    long full_height = static_cast<long>(place->area.rows) * place->cell_height;
    long limit_width = sixel_limit(abilities.sixel_max_width);
    long limit_height = sixel_limit(abilities.sixel_max_height);
    // Whole bands only: a part band would reach into the row below.
    long width = full_width;
    long height = full_height - full_height % SIXEL_BAND_HEIGHT;
    long left = place->area.left, top = place->area.top;
    if (width > limit_width || height > limit_height) {
        // The largest 4:3 image under both, centred in the area.
        long most_width = std::min(full_width, limit_width);
        height = std::min(std::min(full_height, limit_height), most_width * 3 / 4);
        height -= height % SIXEL_BAND_HEIGHT;
        width = std::min(most_width, (height * 4 + 1) / 3);
        left += (full_width - width) / 2 / place->cell_width;
        top += (full_height - height) / 2 / place->cell_height;
    }
    if (width < 1 || height < SIXEL_BAND_HEIGHT) {
        return false;
    }
    place->image_width = static_cast<int>(width);
    place->image_height = static_cast<int>(height);
    place->image_left = static_cast<int>(left);
    place->image_top = static_cast<int>(top);
    return true;
}

} // namespace

// Cells W x H of w x h pixels look 4:3 when 3 * W * w == 4 * H * h: take the
// full height if the width that needs fits, else the full width.
cell_area fit_monitor_area(int columns, int rows, int cell_width, int cell_height)
{
    long cw = clamp_long(cell_width, 1, GEOMETRY_MAX_CELL_WIDTH);
    long ch = clamp_long(cell_height, 1, GEOMETRY_MAX_CELL_HEIGHT);
    long all_columns = clamp_long(columns, 1, TEXT_MAX_COLUMNS);
    long all_rows = clamp_long(rows, 1, TEXT_MAX_ROWS);
    long width = (4 * all_rows * ch + (3 * cw) / 2) / (3 * cw);
    long height = all_rows;
    if (width > all_columns) {
        width = all_columns;
        height = (3 * all_columns * cw + (4 * ch) / 2) / (4 * ch);
    }
    width = clamp_long(width, 1, all_columns);
    height = clamp_long(height, 1, all_rows);
    cell_area area;
    area.columns = static_cast<int>(width);
    area.rows = static_cast<int>(height);
    area.left = static_cast<int>((all_columns - width) / 2);
    area.top = static_cast<int>((all_rows - height) / 2);
    return area;
}

picture_place place_picture(const graphics_abilities& abilities, int rows, int columns, int pixel_width,
                            int pixel_height, int mode_width, int mode_height)
{
    if (rows <= 0 || columns <= 0) {
        rows = FALLBACK_ROWS;
        columns = FALLBACK_COLUMNS;
        pixel_width = pixel_height = 0;
    }
    picture_place place = {};
    // The pixels over the cells as reported: a count cut to its bound would
    // give cells too large.
    long cell_width = pixel_width / columns, cell_height = pixel_height / rows;
    if (!is_cell_size(cell_width, cell_height)) {
        cell_width = abilities.cell_width;
        cell_height = abilities.cell_height;
    }
    if (!is_cell_size(cell_width, cell_height)) {
        cell_width = FALLBACK_CELL_WIDTH;
        cell_height = FALLBACK_CELL_HEIGHT;
    }
    place.cell_width = static_cast<int>(cell_width);
    place.cell_height = static_cast<int>(cell_height);
    rows = std::min<int>(rows, TEXT_MAX_ROWS);
    columns = std::min<int>(columns, TEXT_MAX_COLUMNS);
    mode_width = static_cast<int>(clamp_long(mode_width, 1, MODE_MAX_SIDE));
    mode_height = static_cast<int>(clamp_long(mode_height, 1, MODE_MAX_SIDE));
    int image_rows = rows > 1 ? rows - 1 : rows; // the bottom row kept free

    place.kind = abilities.kind;
    if (place.kind == GRAPHICS_SIXELS) {
        place.area = fit_monitor_area(columns, image_rows, place.cell_width, place.cell_height);
        if (place_sixel_image(&place, abilities)) {
            return place;
        }
        place.kind = GRAPHICS_SYMBOLS;
    }
    if (place.kind == GRAPHICS_SYMBOLS) {
        // Fitted within the mode's pixels as cells, centred on the terminal.
        place.area = fit_monitor_area(
            std::min(columns, mode_width), std::min(rows, mode_height), place.cell_width, place.cell_height);
        place.area.left = (columns - place.area.columns) / 2;
        place.area.top = (rows - place.area.rows) / 2;
        place.image_width = place.area.columns * SYMBOL_CELL_PIXELS;
        place.image_height = place.area.rows * SYMBOL_CELL_PIXELS;
    } else {
        place.area = fit_monitor_area(
            columns, place.kind == GRAPHICS_ITERM2 ? image_rows : rows, place.cell_width, place.cell_height);
        place.image_width = mode_width;
        place.image_height = mode_height;
    }
    place.image_left = place.area.left;
    place.image_top = place.area.top;
    return place;
}
