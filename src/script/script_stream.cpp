// The script's reading rules over our own buffer: one read(2) per 64 KiB.
#include "script/script_stream.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BYTE_CR = 0x0D;
constexpr int BYTE_LF = 0x0A;
constexpr int BYTE_CTRL_Z = 0x1A;

bool refill(script_stream* s)
{
    if (s->file_ended || s->fd < 0)
        return false;
    for (;;) {
        ssize_t n = read(s->fd, s->buffer, SCRIPT_BUFFER_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            s->file_ended = true; // a read error reads as the end of the file
            return false;
        }
        s->position = 0;
        s->length = static_cast<size_t>(n);
        return true;
    }
}

// The next byte of the file as it stands, or SCRIPT_EOF.
inline int read_raw(script_stream* s)
{
    if (s->position >= s->length && !refill(s))
        return SCRIPT_EOF;
    return s->buffer[s->position++];
}

} // namespace

bool open_script_stream(script_stream* s, const char* file_name)
{
    s->fd = -1;
    s->position = 0;
    s->length = 0;
    s->file_ended = false;
    s->ended = false;
    s->put_back = -1;
    int fd = open(file_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    s->fd = fd;
    return true;
}

void close_script_stream(script_stream* s)
{
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
}

int read_script_byte_slowly(script_stream* s)
{
    if (s->put_back >= 0) {
        int b = s->put_back;
        s->put_back = -1;
        return b;
    }
    if (s->ended)
        return SCRIPT_EOF;
    int b = read_raw(s);
    if (b == BYTE_CR) {
        // The byte after a CR is always in the buffer once read, even when
        // the pair straddles a refill, so it can be stepped back over.
        int next = read_raw(s);
        if (next == BYTE_LF)
            return BYTE_LF;
        if (next != SCRIPT_EOF)
            --s->position;
        return BYTE_CR;
    }
    if (b == BYTE_CTRL_Z || b == SCRIPT_EOF) {
        s->ended = true;
        return SCRIPT_EOF;
    }
    return b;
}

void put_back_script_byte(script_stream* s, int b)
{
    if (b >= 0)
        s->put_back = b;
}
