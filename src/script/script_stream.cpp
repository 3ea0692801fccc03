// The script's reading rules over our own buffer: one read(2) per 64 KiB.
#include "script/script_stream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Every field but the buffer as a closed stream has them.
void reset_stream(script_stream* s)
{
    s->fd = -1;
    s->position = 0;
    s->length = 0;
    s->file_ended = false;
    s->ended = false;
    s->put_back = -1;
    s->read_error = 0;
    s->read_once = false;
    s->fd_ended = false;
    s->spool_fd = -1;
    s->keep_error = 0;
    s->spool_size = 0;
    s->spool_next = 0;
    s->spool_max = SCRIPT_SPOOL_MAX;
    s->base = 0;
}

// An unlinked temporary file in $TMPDIR or /tmp, read and written at
// offsets; -1, with errno saying why, when none can be made.
int make_spool()
{
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Filesystems without O_TMPFILE: a file of our own, unlinked at once so
    // that nothing is left behind whatever way the program ends.
    char path[PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s/zorek-spool-XXXXXX", dir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
        return -1;
    unlink(path);
    return fd;
}

// Give up the spool for reason (an errno value or SCRIPT_KEEP_TOO_LARGE):
// later rewinds fail, reading on is unchanged.  The first reason stays.
void lose_spool(script_stream* s, int reason)
{
    if (s->spool_fd >= 0)
        close(s->spool_fd);
    s->spool_fd = -1;
    if (s->keep_error == 0)
        s->keep_error = reason;
}

// Whether the spool's filesystem can take count more bytes and keep its
// reserve; true when that cannot be known.
bool spool_has_room(int spool_fd, size_t count)
{
    struct statvfs fs;
    if (fstatvfs(spool_fd, &fs) != 0)
        return true;
    return spool_keeps_reserve(
        static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize, static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, count);
}

// Append count bytes just read from fd to the spool; past spool_max, a
// filesystem at its reserve, or a failed write (the disk full) loses the
// spool.  The room is looked at before each write, which is one read of the
// file: the spool never passes the reserve.
void keep_in_spool(script_stream* s, const uint8_t* bytes, size_t count)
{
    uint64_t at = s->spool_size;
    s->spool_size += count;
    s->spool_next = s->spool_size;
    if (s->spool_fd < 0 || count == 0)
        return;
    if (s->spool_size > s->spool_max || !spool_has_room(s->spool_fd, count)) {
        lose_spool(s, SCRIPT_KEEP_TOO_LARGE);
        return;
    }
    while (count > 0 && s->spool_fd >= 0) {
        ssize_t n = pwrite(s->spool_fd, bytes, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lose_spool(s, n < 0 ? errno : ENOSPC);
            return;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
}

// Fill the buffer from the spool, where a rewind left bytes kept in it to be
// read again, else from the file.  Returns false at the end of the file or a
// read error, which reads as the end.
bool refill(script_stream* s)
{
    if (s->file_ended || s->fd < 0)
        return false;
    if (s->spool_next < s->spool_size) {
        uint64_t left = s->spool_size - s->spool_next;
        size_t want = left < SCRIPT_BUFFER_SIZE ? static_cast<size_t>(left) : SCRIPT_BUFFER_SIZE;
        for (;;) {
            ssize_t n = pread(s->spool_fd, s->buffer, want, static_cast<off_t>(s->spool_next));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // What was kept cannot be read: reading on from the file
                // would skip it, so this is the end of the file.
                s->read_error = n < 0 ? errno : EIO; // a spool shorter than what was kept
                lose_spool(s, s->read_error);
                s->file_ended = true;
                return false;
            }
            s->base = s->spool_next;
            s->spool_next += static_cast<uint64_t>(n);
            s->position = 0;
            s->length = static_cast<size_t>(n);
            return true;
        }
    }
    if (s->fd_ended) {
        s->file_ended = true;
        return false;
    }
    for (;;) {
        ssize_t n = read(s->fd, s->buffer, SCRIPT_BUFFER_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            s->file_ended = true; // a read error reads as the end of the file
            s->fd_ended = true;
            if (n < 0)
                s->read_error = errno;
            return false;
        }
        s->base = s->read_once ? s->spool_size : s->base + s->length;
        s->position = 0;
        s->length = static_cast<size_t>(n);
        if (s->read_once)
            keep_in_spool(s, s->buffer, s->length);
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

bool spool_keeps_reserve(uint64_t total, uint64_t free, uint64_t count)
{
    uint64_t part = total / SCRIPT_SPOOL_RESERVE_PART;
    uint64_t reserve = part < SCRIPT_SPOOL_RESERVE_MAX ? part : SCRIPT_SPOOL_RESERVE_MAX;
    return free >= count && free - count >= reserve;
}

bool open_script_stream(script_stream* s, const char* file_name)
{
    reset_stream(s);
    int fd;
    do
        fd = open(file_name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    open_script_descriptor(s, fd, nullptr, 0);
    return true;
}

void open_script_descriptor(script_stream* s, int fd, const uint8_t* head, size_t head_count)
{
    reset_stream(s);
    s->fd = fd;
    struct stat info;
    s->read_once = fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
    if (s->read_once) {
        s->spool_fd = make_spool();
        if (s->spool_fd < 0)
            s->keep_error = errno;
    }
    if (head_count > SCRIPT_BUFFER_SIZE)
        head_count = SCRIPT_BUFFER_SIZE;
    if (head_count > 0)
        std::memcpy(s->buffer, head, head_count);
    s->length = head_count;
    if (s->read_once)
        keep_in_spool(s, s->buffer, head_count);
}

bool rewind_script_stream(script_stream* s)
{
    if (s->fd < 0)
        return false;
    if (!s->read_once) {
        if (lseek(s->fd, 0, SEEK_SET) != 0) {
            s->read_error = errno;
            return false;
        }
        s->fd_ended = false;
    } else if (s->spool_fd < 0) {
        return false;
    }
    s->position = 0;
    s->length = 0;
    s->file_ended = false;
    s->ended = false;
    s->put_back = -1;
    s->read_error = 0;
    s->spool_next = 0;
    s->base = 0;
    return true;
}

void close_script_stream(script_stream* s)
{
    if (s->fd >= 0)
        close(s->fd);
    lose_spool(s, 0);
    reset_stream(s);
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
    if (b == SCRIPT_CR) {
        // The byte after a CR is always in the buffer once read, even when
        // the pair straddles a refill, so it can be stepped back over.
        int next = read_raw(s);
        if (is_line_end_pair(b, next))
            return SCRIPT_LF;
        if (next != SCRIPT_EOF)
            --s->position;
        return SCRIPT_CR;
    }
    if (b == SCRIPT_END_BYTE || b == SCRIPT_EOF) {
        // The bytes after the end leave the buffer and no refill comes, so
        // that the inline read and the peek see the end too.
        s->ended = true;
        s->file_ended = true;
        s->length = s->position;
        return SCRIPT_EOF;
    }
    return b;
}

void put_back_script_byte(script_stream* s, int b)
{
    if (b >= 0)
        s->put_back = b;
}
