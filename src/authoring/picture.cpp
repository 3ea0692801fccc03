// picture: a photo made into the GIF87a that zorek shows in a PC video mode.
//
// zorek chooses the mode from the colour count and the logical screen size,
// so the GIF is written at the mode's own size with the mode's colour count.
// The PC's monitor is 4:3 whatever the mode, so a mode's pixels are not
// square (320 x 200 fills the same glass as 640 x 480): the image is fitted
// into the 4:3 screen first and then sampled at the mode's pixels.
#include <gif_lib.h>
#include <libimagequant.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/authoring.h"

namespace {

struct pc_mode {
    int number;
    int width;  // pixels
    int height; // pixels
    int colors; // colour table entries: 2, 4, 16 or 256
};

// The modes zorek chooses, each with a size and a colour count that make it
// choose that mode.
const pc_mode PC_MODES[] = {
    {4, 320, 200, 4},
    {5, 320, 200, 2},
    {6, 640, 200, 2},
    {13, 320, 200, 16},
    {14, 640, 200, 16},
    {15, 640, 350, 2},
    {16, 640, 350, 16},
    {17, 640, 480, 2},
    {18, 640, 480, 16},
    {19, 320, 200, 256},
};
constexpr int MONOCHROME_MODE = 15; // takes no colours: pixel 0 dark, 1 lit, whatever the table says

// The reference the default modes are compared on: the 4:3 screen at
// 640 x 480 square pixels, seen at half that.
constexpr int REFERENCE_WIDTH = 640;
constexpr int REFERENCE_HEIGHT = 480;

struct rgb_image {
    int width;
    int height;
    std::vector<uint8_t> rgb; // three bytes a pixel
};

// An image in a mode's colours.
struct mode_image {
    const pc_mode* mode;
    std::vector<uint8_t> pixels; // width * height colour indices
    std::vector<uint8_t> colors; // 3 * mode->colors, each 0..255 and exact in the VGA's 6 bits
};

// The mode of that number, or nullptr when zorek never chooses it.
const pc_mode* find_mode(int number)
{
    for (const pc_mode& m : PC_MODES)
        if (m.number == number)
            return &m;
    return nullptr;
}

// The first image of a GIF (87a or 89a) on its logical screen, transparent
// pixels black.
bool load_gif(const char* path, rgb_image* image, std::string* error)
{
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path, &code);
    if (gif == nullptr) {
        *error = std::string("cannot read the GIF ") + path + ": " + GifErrorString(code);
        return false;
    }
    if (DGifSlurp(gif) != GIF_OK && gif->ImageCount < 1) {
        *error = std::string("cannot read the GIF ") + path + ": " + GifErrorString(gif->Error);
        DGifCloseFile(gif, &code);
        return false;
    }
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (map == nullptr) {
        *error = std::string(path) + " has no colour table";
        DGifCloseFile(gif, &code);
        return false;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK)
        transparent = control.TransparentColor;
    image->width = gif->SWidth > 0 ? gif->SWidth : frame.ImageDesc.Width;
    image->height = gif->SHeight > 0 ? gif->SHeight : frame.ImageDesc.Height;
    image->rgb.assign(static_cast<size_t>(image->width) * image->height * 3, 0);
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            int sx = d.Left + x, sy = d.Top + y;
            int index = frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
            if (sx >= image->width || sy >= image->height || index == transparent || index >= map->ColorCount)
                continue;
            uint8_t* out = &image->rgb[(static_cast<size_t>(sy) * image->width + sx) * 3];
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
        }
    }
    DGifCloseFile(gif, &code);
    return true;
}

// A PNG, JPEG or BMP, with any transparency laid over black.
bool load_other(const char* path, rgb_image* image, std::string* error)
{
    int channels = 0;
    unsigned char* data = stbi_load(path, &image->width, &image->height, &channels, 4);
    if (data == nullptr) {
        *error = std::string("cannot read the image ") + path + ": " + stbi_failure_reason();
        return false;
    }
    size_t count = static_cast<size_t>(image->width) * image->height;
    image->rgb.resize(count * 3);
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
            image->rgb[i * 3 + k] = static_cast<uint8_t>(data[i * 4 + k] * data[i * 4 + 3] / 255);
    stbi_image_free(data);
    return true;
}

// Load an image by its first bytes: GIF through giflib, the rest through
// stb_image.  Returns false with *error set.
bool load_image(const char* path, rgb_image* image, std::string* error)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    char magic[4] = {};
    size_t n = std::fread(magic, 1, 4, f);
    std::fclose(f);
    if (n == 4 && std::memcmp(magic, "GIF8", 4) == 0)
        return load_gif(path, image, error);
    return load_other(path, image, error);
}

// The image fitted into the 4:3 screen of width x height pixels, centred,
// black around it.
rgb_image fit_to_screen(const rgb_image& image, int width, int height)
{
    // On the 4:3 glass a width x height mode shows the image W x H (square
    // pixels) at W / H = 4/3 * (w / width) / (h / height).
    long long w = image.width, h = image.height;
    int fit_width, fit_height;
    if (w * 3 >= h * 4) {
        fit_width = width;
        fit_height = static_cast<int>((static_cast<long long>(height) * 4 * h + 3 * w / 2) / (3 * w));
    } else {
        fit_height = height;
        fit_width = static_cast<int>((static_cast<long long>(width) * 3 * w + 2 * h) / (4 * h));
    }
    fit_width = fit_width < 1 ? 1 : fit_width > width ? width : fit_width;
    fit_height = fit_height < 1 ? 1 : fit_height > height ? height : fit_height;
    std::vector<uint8_t> scaled(static_cast<size_t>(fit_width) * fit_height * 3);
    stbir_resize_uint8_srgb(image.rgb.data(),
                            image.width,
                            image.height,
                            0,
                            scaled.data(),
                            fit_width,
                            fit_height,
                            0,
                            3,
                            STBIR_ALPHA_CHANNEL_NONE,
                            0);
    rgb_image screen = {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
    int left = (width - fit_width) / 2, top = (height - fit_height) / 2;
    for (int y = 0; y < fit_height; ++y)
        std::memcpy(&screen.rgb[(static_cast<size_t>(top + y) * width + left) * 3],
                    &scaled[static_cast<size_t>(y) * fit_width * 3],
                    static_cast<size_t>(fit_width) * 3);
    return screen;
}

// A colour component as the 8-bit value that zorek's 6-bit conversion,
// 63 * c / 255 truncated, turns back into its nearest 6-bit level exactly.
uint8_t snap_to_vga(uint8_t c)
{
    int level = (c * 63 + 127) / 255;
    return static_cast<uint8_t>((255 * level + 62) / 63);
}

// The monochrome mode: the image's brightness, dithered to dark and lit by
// error diffusion (Floyd and Steinberg), so that flat areas of a colour show
// as their share of lit pixels.
void dither_monochrome(const rgb_image& screen, mode_image* out)
{
    size_t count = static_cast<size_t>(screen.width) * screen.height;
    std::vector<int> level(count);
    for (size_t i = 0; i < count; ++i)
        level[i] = (299 * screen.rgb[i * 3] + 587 * screen.rgb[i * 3 + 1] + 114 * screen.rgb[i * 3 + 2]) / 1000;
    out->pixels.assign(count, 0);
    int w = screen.width;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            int lit = level[i] >= 128 ? 255 : 0;
            out->pixels[i] = lit != 0 ? 1 : 0;
            int error = level[i] - lit;
            if (x + 1 < w)
                level[i + 1] += error * 7 / 16;
            if (y + 1 < screen.height) {
                if (x > 0)
                    level[i + w - 1] += error * 3 / 16;
                level[i + w] += error * 5 / 16;
                if (x + 1 < w)
                    level[i + w + 1] += error / 16;
            }
        }
    }
    out->colors = {0, 0, 0, 255, 255, 255};
}

// Quantise the screen-sized image to the mode's colours, with dithering.
bool quantise(const rgb_image& screen, const pc_mode* mode, mode_image* out, std::string* error)
{
    out->mode = mode;
    if (mode->number == MONOCHROME_MODE) {
        dither_monochrome(screen, out);
        return true;
    }
    size_t count = static_cast<size_t>(screen.width) * screen.height;
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(&rgba[i * 4], &screen.rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, mode->colors);
    // The VGA's colour registers hold 6 bits a component.
    liq_set_min_posterization(attr, 2);
    liq_image* input = liq_image_create_rgba(attr, rgba.data(), screen.width, screen.height, 0);
    liq_result* result = nullptr;
    if (input == nullptr || liq_image_quantize(input, attr, &result) != LIQ_OK) {
        if (input != nullptr)
            liq_image_destroy(input);
        liq_attr_destroy(attr);
        *error = "the image could not be quantised";
        return false;
    }
    liq_set_dithering_level(result, 1.0f);
    out->pixels.resize(count);
    liq_write_remapped_image(result, input, out->pixels.data(), out->pixels.size());
    const liq_palette* palette = liq_get_palette(result);
    out->colors.assign(static_cast<size_t>(mode->colors) * 3, 0);
    for (unsigned i = 0; i < palette->count && i < static_cast<unsigned>(mode->colors); ++i) {
        out->colors[i * 3] = snap_to_vga(palette->entries[i].r);
        out->colors[i * 3 + 1] = snap_to_vga(palette->entries[i].g);
        out->colors[i * 3 + 2] = snap_to_vga(palette->entries[i].b);
    }
    liq_result_destroy(result);
    liq_image_destroy(input);
    liq_attr_destroy(attr);
    return true;
}

// The image fitted and quantised for one mode.  Returns false with *error.
bool make_mode_image(const rgb_image& image, const pc_mode* mode, mode_image* out, std::string* error)
{
    return quantise(fit_to_screen(image, mode->width, mode->height), mode, out, error);
}

// An RGB image of REFERENCE_WIDTH x REFERENCE_HEIGHT averaged over 2 x 2
// blocks: at that scale dithering blends as the eye blends it, and a mode's
// extra pixels count only where the image has detail that fine.
std::vector<int> halve(const std::vector<uint8_t>& rgb)
{
    int width = REFERENCE_WIDTH / 2, height = REFERENCE_HEIGHT / 2;
    std::vector<int> out(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += rgb[(static_cast<size_t>(2 * y + dy) * REFERENCE_WIDTH + 2 * x + dx) * 3 + k];
                out[(static_cast<size_t>(y) * width + x) * 3 + k] = sum;
            }
    return out;
}

// How far a mode image, as the monitor shows it on the 4:3 screen, is from
// the reference: the mean squared difference of the halved pictures.
double measure_difference(const mode_image& m, const std::vector<int>& reference)
{
    std::vector<uint8_t> shown(static_cast<size_t>(REFERENCE_WIDTH) * REFERENCE_HEIGHT * 3);
    for (int y = 0; y < REFERENCE_HEIGHT; ++y) {
        int sy = y * m.mode->height / REFERENCE_HEIGHT;
        for (int x = 0; x < REFERENCE_WIDTH; ++x) {
            int sx = x * m.mode->width / REFERENCE_WIDTH;
            int index = m.pixels[static_cast<size_t>(sy) * m.mode->width + sx];
            std::memcpy(&shown[(static_cast<size_t>(y) * REFERENCE_WIDTH + x) * 3], &m.colors[index * 3], 3);
        }
    }
    std::vector<int> seen = halve(shown);
    double sum = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        double d = seen[i] - reference[i];
        sum += d * d;
    }
    return sum / static_cast<double>(seen.size());
}

// giflib's writer: the GIF's bytes into the string in UserData.
int collect_gif_bytes(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

// The mode image as a GIF87a: one image covering the logical screen.
bool encode_gif87a(const mode_image& m, std::string* bytes, std::string* error)
{
    int code = 0;
    GifFileType* gif = EGifOpen(bytes, collect_gif_bytes, &code);
    if (gif == nullptr) {
        *error = std::string("cannot make the GIF: ") + GifErrorString(code);
        return false;
    }
    std::vector<GifColorType> colors(static_cast<size_t>(m.mode->colors));
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = {m.colors[i * 3], m.colors[i * 3 + 1], m.colors[i * 3 + 2]};
    ColorMapObject* map = GifMakeMapObject(m.mode->colors, colors.data());
    EGifSetGifVersion(gif, false);
    bool good = map != nullptr && EGifPutScreenDesc(gif, m.mode->width, m.mode->height, 8, 0, map) == GIF_OK &&
                EGifPutImageDesc(gif, 0, 0, m.mode->width, m.mode->height, false, nullptr) == GIF_OK;
    for (int y = 0; good && y < m.mode->height; ++y)
        good = EGifPutLine(gif,
                           const_cast<GifPixelType*>(&m.pixels[static_cast<size_t>(y) * m.mode->width]),
                           m.mode->width) == GIF_OK;
    int error_code = gif->Error;
    if (EGifCloseFile(gif, &code) != GIF_OK && good) {
        good = false;
        error_code = code;
    }
    GifFreeMapObject(map);
    if (!good)
        *error = std::string("cannot make the GIF: ") + GifErrorString(error_code);
    return good;
}

} // namespace

int make_picture(const char* image_path, const char* gif_path, int mode, int* chosen, std::string* error)
{
    const pc_mode* wanted = nullptr;
    if (mode != 0) {
        wanted = find_mode(mode);
        if (wanted == nullptr) {
            *error = "mode " + std::to_string(mode) + " is not one zorek shows pictures in (4, 5, 6, 13 to 19)";
            return AUTHORING_FAILED;
        }
    }
    rgb_image image;
    if (!load_image(image_path, &image, error))
        return AUTHORING_IO_ERROR;
    if (image.width < 1 || image.height < 1) {
        *error = std::string(image_path) + " holds no pixels";
        return AUTHORING_FAILED;
    }
    mode_image best;
    if (wanted != nullptr) {
        if (!make_mode_image(image, wanted, &best, error))
            return AUTHORING_FAILED;
    } else {
        // The better of 256 colours at 320 x 200 and 16 colours at 640 x 480:
        // the one closer to the image as the monitor shows it.
        rgb_image reference = fit_to_screen(image, REFERENCE_WIDTH, REFERENCE_HEIGHT);
        std::vector<int> seen = halve(reference.rgb);
        mode_image mode19, mode18;
        if (!make_mode_image(image, find_mode(19), &mode19, error) ||
            !make_mode_image(image, find_mode(18), &mode18, error))
            return AUTHORING_FAILED;
        best = measure_difference(mode18, seen) < measure_difference(mode19, seen) ? mode18 : mode19;
    }
    std::string bytes;
    if (!encode_gif87a(best, &bytes, error))
        return AUTHORING_FAILED;
    *chosen = best.mode->number;
    return write_whole_file(gif_path, bytes, error);
}
