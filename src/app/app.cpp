// The entry and the RAW refusal.
#include "app.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "picture.h"
#include "screen.h"
#include "script.h"
#include "status.h"

namespace {

// Open the file for binary reading; a directory does not open.  On failure
// returns nullptr with errno saying why (EISDIR for a directory).
FILE* open_named_file(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr)
        return nullptr;
    struct stat info;
    int reason = EISDIR;
    if (fstat(fileno(stream), &info) != 0)
        reason = errno;
    else if (!S_ISDIR(info.st_mode))
        return stream;
    std::fclose(stream);
    errno = reason;
    return nullptr;
}

// Say on standard error why the file did not open, after everything
// standard output holds, so that both read in order where they share a
// terminal.  reason is an errno value.
void report_open_failure(const char* name, int reason)
{
    std::fflush(stdout);
    if (name == nullptr || name[0] == '\0') {
        std::fputs("zorek: no file name given; try 'zorek --help'\n", stderr);
        return;
    }
    // A control byte in a name would reach the terminal as one: it shows
    // as '?' instead.
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    std::fprintf(stderr, "zorek: %s: %s\n", shown.c_str(), std::strerror(reason));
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

int16_t read_option(int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return OPTION_NONE;
    if (std::strcmp(argv[1], "--help") == 0)
        return OPTION_HELP;
    if (std::strcmp(argv[1], "--version") == 0)
        return OPTION_VERSION;
    return OPTION_NONE;
}

int write_option_text(int16_t option)
{
    std::fputs(option == OPTION_HELP ? USAGE_TEXT : VERSION_TEXT, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zorek: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

const char* find_file_name(int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return nullptr;
    if (std::strcmp(argv[1], "--") == 0)
        return argc > 2 ? argv[2] : nullptr;
    return argv[1];
}

int16_t run_entry(int argc, char** argv)
{
    const char* name = find_file_name(argc, argv);
    write_message(BANNER_TEXT);
    FILE* stream = open_named_file(name);
    if (stream == nullptr) {
        int reason = errno;
        write_message(HELP_TEXT);
        report_open_failure(name, reason);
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
