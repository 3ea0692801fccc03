// The GIF87a viewer: the logical screen descriptor and colour tables, the
// choice of video mode, the image descriptor, and the wait for a key once the
// picture is drawn.
//
// Only the first image is read, up to its image data; what follows it (the
// block terminator, further blocks, the trailer) is left unread.

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "picture/gif.h"
#include "picture/lzw.h"
#include "picture/picture.h"
#include "picture/placement.h"
#include "screen/screen.h"
#include "status.h"

namespace {

// The graphics modes to choose from, by colour class and width; the first row
// whose colour count and width fit, for a height up to 480, gives the mode by
// height.  Every colour class covers widths up to 640 and heights up to 480,
// so a class that does not fit falls through to mode 19.
struct mode_choice {
    int16_t max_colors; // 2, 4 or 16
    int16_t max_width;  // 320 or 640
    int16_t mode_200;   // height up to 200
    int16_t mode_350;   // height 201..350
    int16_t mode_480;   // height 351..480
};
const mode_choice MODE_CHOICES[] = {
    {2, 320, 5, 15, 17},
    {2, 640, 6, 15, 17},
    {4, 320, 4, 16, 18},
    {4, 640, 14, 16, 18},
    {16, 320, 13, 16, 18},
    {16, 640, 14, 16, 18},
};
constexpr int16_t MODE_CHOICE_OTHER = 19; // more colours, or larger than 640 x 480

// Image flags of the image descriptor.
constexpr int GIF_FLAG_LOCAL_TABLE = 128; // bit 7: a local colour table follows
constexpr int GIF_FLAGS_TABLE_SIZE = 7;   // bits 0-2: n, 2^(n+1) table entries

// Read a colour table of count entries (3 bytes each: red, green, blue) into
// palette, converted to 6-bit components; entries count..255 become black.
void read_color_table(FILE* stream, palette_entry* palette, int16_t count)
{
    for (int i = 0; i < 256; i++) {
        palette[i] = 0;
    }
    for (int16_t i = 0; i < count; i++) {
        palette_entry entry = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            // A byte past the end reads as -1, which converts to 0.
            int component = read_picture_byte(stream);
            entry |= palette_entry((63 * component) / 255) << shift;
        }
        palette[i] = entry;
    }
}

} // namespace

int read_picture_byte(FILE* stream)
{
    for (;;) {
        errno = 0;
        int b = getc(stream);
        if (b != EOF || !ferror(stream) || errno != EINTR)
            return b;
        clearerr(stream); // cut short by a signal: read again
    }
}

size_t read_picture_bytes(uint8_t* bytes, size_t count, FILE* stream)
{
    size_t got = 0;
    while (got < count) {
        errno = 0;
        got += fread(bytes + got, 1, count - got, stream);
        if (got == count || !ferror(stream) || errno != EINTR)
            break;
        clearerr(stream);
    }
    return got;
}

// low + (high << 8) of the next two bytes, as a signed 16-bit value; each
// byte past the end reads as -1.
int16_t read_word_le(FILE* stream)
{
    int low = read_picture_byte(stream);
    int high = read_picture_byte(stream);
    return static_cast<int16_t>(low + high * 256);
}

// base raised to exponent in 16-bit arithmetic; 1 for exponent 0, the base for
// a negative exponent.
int16_t int_power(int16_t base, int16_t exponent)
{
    if (exponent == 0) {
        return 1;
    }
    int16_t result = base;
    for (int16_t i = 1; i < exponent; i++) {
        result = static_cast<int16_t>(result * base);
    }
    return result;
}

// The video mode for the colour count and logical screen size; sizes are
// signed, so a width or height of 32768 or more counts as small.
int16_t choose_video_mode(int16_t color_count, int16_t height, int16_t width)
{
    if (height <= 480) {
        for (const mode_choice& choice : MODE_CHOICES) {
            if (color_count <= choice.max_colors && width <= choice.max_width) {
                if (height <= 200) {
                    return choice.mode_200;
                }
                return height <= 350 ? choice.mode_350 : choice.mode_480;
            }
        }
    }
    return MODE_CHOICE_OTHER;
}

// Show the picture until a key is pressed, then return to the start-up mode.
// Returns STATUS_NO_MODE, with nothing read further and nothing drawn, when
// the chosen mode cannot be set; otherwise the decoder's status.
int16_t view_gif(FILE* stream)
{
    // Logical screen descriptor.
    int16_t screen_width = read_word_le(stream);
    int16_t screen_height = read_word_le(stream);
    int screen_flags = read_picture_byte(stream);
    int16_t color_count = int_power(2, static_cast<int16_t>((screen_flags & GIF_FLAGS_TABLE_SIZE) + 1));

    int16_t mode = choose_video_mode(color_count, screen_height, screen_width);
    if (set_video_mode(mode) == 0) {
        return STATUS_NO_MODE;
    }
    clear_screen(0);
    video_config config;
    get_video_config(&config);

    read_picture_byte(stream); // background colour index, not used
    read_picture_byte(stream); // reserved

    // The global colour table is always read, whatever the flag says.  Its
    // load may be refused (mode 15 takes no colours): the mode's own palette
    // stays and the picture is drawn all the same.
    palette_entry palette[256];
    read_color_table(stream, palette, color_count);
    remap_all_palette(palette);

    // Image descriptor.
    read_picture_byte(stream); // image separator, not tested
    int16_t image_left = read_word_le(stream);
    int16_t image_top = read_word_le(stream);
    int16_t image_width = read_word_le(stream);
    int16_t image_height = read_word_le(stream);
    int image_flags = read_picture_byte(stream);

    // The flag tests are on the whole value, so -1 at the end of the file
    // means neither a local table nor interlace.
    if ((image_flags >> 7) == 1) {
        // A local table has its own size, which is how many bytes stand
        // before the image data.
        int16_t local_count = int_power(2, static_cast<int16_t>((image_flags & GIF_FLAGS_TABLE_SIZE) + 1));
        read_color_table(stream, palette, local_count);
        remap_all_palette(palette);
        image_flags -= GIF_FLAG_LOCAL_TABLE;
    }
    bool interlaced = (image_flags >> 6) == 1;

    // Every field is set, also those a run's one picture finds at their
    // initial values, so that each call starts the placement alike.
    g_placement.current_row = image_top;
    g_placement.left_offset = image_left;
    g_placement.row_step = interlaced ? 8 : 1;
    g_placement.pass = interlaced ? 1 : 0;
    g_placement.next_screen_row = 0;
    g_placement.picture_height = image_height;
    g_placement.screen_width = config.num_x_pixels;
    g_placement.screen_height = config.num_y_pixels;
    g_placement.picture_top = image_top;

    int16_t status = decode_lzw(image_width, stream);

    // Whatever the decoder returned: the bell, then one key to leave.  A key
    // that stopped the drawing was taken already, so this waits for another.
    write_message("\a");
    get_key();
    set_video_mode(DEFAULT_MODE);
    clear_screen(0);
    return status;
}
