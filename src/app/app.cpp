// The entry and the RAW refusal.
#include "app/app.h"

#include <sys/stat.h>

#include "picture/picture.h"
#include "screen/screen.h"
#include "script/script.h"
#include "status.h"

namespace {

// Open the file for binary reading; a directory does not open.
FILE* open_named_file(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr)
        return nullptr;
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

} // namespace

int16_t refuse_raw(FILE* /*stream*/)
{
    write_message("\a");
    write_message(RAW_REFUSED_TEXT);
    get_key();
    set_video_mode(DEFAULT_MODE);
    clear_screen(0);
    return STATUS_OK;
}

int16_t run_entry(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : nullptr;
    write_message(BANNER_TEXT);
    FILE* stream = open_named_file(name);
    if (stream == nullptr) {
        write_message(HELP_TEXT);
        return STATUS_EOF;
    }

    // All six reads are made; the end of the file matches no byte.
    int16_t raw_count = 0, gif_count = 0;
    for (int i = 0; i < 6; ++i) {
        int b = std::getc(stream);
        if (b == RAW_SIGNATURE[i])
            ++raw_count;
        if (b == GIF_SIGNATURE[i])
            ++gif_count;
    }

    int16_t status;
    if (raw_count == 6) {
        status = refuse_raw(stream);
    } else if (gif_count == 6) {
        status = view_gif(stream);
        if (status == STATUS_NO_MODE)
            write_message(NO_MODE_TEXT);
    } else {
        std::fclose(stream);
        return play_script(name);
    }
    std::fclose(stream);
    return status;
}
