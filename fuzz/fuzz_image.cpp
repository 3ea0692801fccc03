// Fuzz target: zorek-script picture's image readers (PNG through libpng, JPEG
// through libjpeg, GIF through giflib, the rest through stb_image) and the
// reduction of the image as it is read.
//
// make_picture reads its image by name, so the input is written to a file in
// a private directory first; the picture is made for mode 4, the cheapest to
// quantise, into another file there.
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "authoring/authoring.h"
#include "fuzz_targets.h"

namespace {

constexpr const char* TARGET = "fuzz_image";

std::string g_directory;  // made once, removed at exit
std::string g_image_name; // the input, in it
std::string g_gif_name;   // the picture made, in it

// Remove the files and their directory; at exit.
void remove_image_directory()
{
    unlink(g_image_name.c_str());
    unlink(g_gif_name.c_str());
    rmdir(g_directory.c_str());
}

// Make the private directory under TMPDIR (or /tmp) and name the files in it.
void make_image_directory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zorek-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        fail_fuzz_check(TARGET, "mkdtemp");
    g_directory = pattern;
    g_image_name = g_directory + "/image";
    g_gif_name = g_directory + "/picture.gif";
    std::atexit(remove_image_directory);
}

} // namespace

// The input as an image file; checks: make_picture gives one of its three
// statuses; a failure says why and writes nothing; a success writes a GIF87a
// of mode 4's 320 x 200 pixels and 4 colours.
int fuzz_image(const uint8_t* data, size_t size)
{
    if (g_directory.empty())
        make_image_directory();
    FILE* f = std::fopen(g_image_name.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        fail_fuzz_check(TARGET, "cannot write the image file");
    unlink(g_gif_name.c_str());
    std::string error;
    int chosen = 0;
    int status = make_picture(g_image_name.c_str(), g_gif_name.c_str(), 4, &chosen, &error);
    if (status != AUTHORING_OK) {
        if (status != AUTHORING_FAILED && status != AUTHORING_IO_ERROR)
            fail_fuzz_check(TARGET, "a status that make_picture does not give");
        if (error.empty())
            fail_fuzz_check(TARGET, "a failure without its reason");
        if (access(g_gif_name.c_str(), F_OK) == 0)
            fail_fuzz_check(TARGET, "a failure that wrote a picture");
        return 0;
    }
    int code = 0;
    GifFileType* gif = DGifOpenFileName(g_gif_name.c_str(), &code);
    if (gif == nullptr)
        fail_fuzz_check(TARGET, "a picture that giflib cannot open");
    bool good = chosen == 4 && gif->SWidth == 320 && gif->SHeight == 200 && gif->SColorMap != nullptr &&
                gif->SColorMap->ColorCount == 4;
    DGifCloseFile(gif, &code);
    if (!good)
        fail_fuzz_check(TARGET, "a picture not of mode 4's size and colours");
    return 0;
}
