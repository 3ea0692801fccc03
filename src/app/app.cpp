// The entry and the RAW refusal.
#include "app/app.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "picture/picture.h"
#include "screen/screen.h"
#include "script/script.h"
#include "status.h"

namespace {

constexpr size_t SIGNATURE_SIZE = 6;

// Open the file for reading; a directory does not open.  Returns its
// descriptor, or -1 with errno saying why (EISDIR for a directory).
int open_named_file(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    // The open of a FIFO waits for its writer: a signal meanwhile that the
    // program survives (a resize, a stop) does not end the wait.
    int fd;
    do
        fd = open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info;
    int reason = EISDIR;
    if (fstat(fd, &info) != 0)
        reason = errno;
    else if (!S_ISDIR(info.st_mode))
        return fd;
    close(fd);
    errno = reason;
    return -1;
}

// Read count bytes into bytes, fewer only where the file ends or a read
// fails (a pipe may give them a few at a time).  Returns the number read.
size_t read_signature(int fd, uint8_t* bytes, size_t count)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Say on standard error why the file did not open, after everything
// standard output holds, so that both read in order where they share a
// terminal.  reason is an errno value.
void report_open_failure(const char* name, int reason)
{
    if (name == nullptr || name[0] == '\0') {
        write_error_message("zorek: no file name given; try 'zorek --help'\n");
        return;
    }
    // A control byte in a name would reach the terminal as one: it shows
    // as '?' instead.
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    std::string line = "zorek: " + shown + ": " + std::strerror(reason) + "\n";
    write_error_message(line.c_str());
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
    int fd = open_named_file(name);
    if (fd < 0) {
        int reason = errno;
        write_message(HELP_TEXT);
        report_open_failure(name, reason);
        return STATUS_EOF;
    }

    // All six bytes are compared; the end of the file matches no byte.
    uint8_t signature[SIGNATURE_SIZE];
    size_t got = read_signature(fd, signature, SIGNATURE_SIZE);
    int16_t raw_count = 0, gif_count = 0;
    for (size_t i = 0; i < got; ++i) {
        if (signature[i] == RAW_SIGNATURE[i])
            ++raw_count;
        if (signature[i] == GIF_SIGNATURE[i])
            ++gif_count;
    }

    // Every other file is played from the descriptor opened here, with the
    // bytes read: its jumps search the file that was opened, whatever is
    // renamed over its name meanwhile, and a pipe is never opened twice.
    if (raw_count != 6 && gif_count != 6)
        return play_opened_script(name, fd, signature, got);
    // The pictures read on from byte 6 of the same descriptor.
    FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        int reason = errno;
        close(fd);
        write_message(HELP_TEXT);
        report_open_failure(name, reason);
        return STATUS_EOF;
    }
    int16_t status;
    if (raw_count == 6) {
        status = refuse_raw(stream);
    } else {
        status = view_gif(stream);
        if (status == STATUS_NO_MODE)
            write_message(NO_MODE_TEXT);
    }
    std::fclose(stream);
    return status;
}
