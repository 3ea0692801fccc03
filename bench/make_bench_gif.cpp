// make_bench_gif WIDTH HEIGHT FILE: write a GIF87a picture of that size for
// the whole-run benchmarks, with giflib's encoder: smooth shades with a
// little noise in 256 colours, as a photograph, the same bytes on every run.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "gif_test_util.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: make_bench_gif WIDTH HEIGHT FILE\n");
        return 2;
    }
    gif_picture picture;
    picture.width = atoi(argv[1]);
    picture.height = atoi(argv[2]);
    if (picture.width < 1 || picture.width > 65535 || picture.height < 1 || picture.height > 65535) {
        fprintf(stderr, "make_bench_gif: a size is outside 1..65535\n");
        return 2;
    }
    picture.global_bits = 8;
    // Dark blue through red to pale yellow.
    for (int i = 0; i < 256; ++i) {
        picture.palette.push_back(GifColorType{
            GifByteType(i), GifByteType(i * i / 255), GifByteType(80 + 175 * std::fabs(std::sin(i / 40.0)))});
    }
    std::mt19937 random(11);
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
    // The shapes scale with the picture, so that each size shows the same.
    double sx = 1024.0 / picture.width, sy = 768.0 / picture.height;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            double u = x * sx, v = y * sy;
            double level = 128 + 60 * std::sin(u / 97.0) + 45 * std::cos(v / 71.0) + 20 * std::sin((u + 2 * v) / 33.0);
            int noisy = int(level) + int(random() % 9) - 4;
            picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)] = uint8_t(noisy < 0     ? 0
                                                                                    : noisy > 255 ? 255
                                                                                                  : noisy);
        }
    }
    std::vector<uint8_t> gif = encode_gif87a(picture);
    if (gif.empty()) {
        fprintf(stderr, "make_bench_gif: giflib refused the picture\n");
        return 1;
    }
    FILE* out = fopen(argv[3], "wb");
    if (out == nullptr || fwrite(gif.data(), 1, gif.size(), out) != gif.size() || fclose(out) != 0) {
        fprintf(stderr, "make_bench_gif: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
