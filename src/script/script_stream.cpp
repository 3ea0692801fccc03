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

constexpr int BYTE_CR = 0x0D;
constexpr int BYTE_LF = 0x0A;
constexpr int BYTE_CTRL_Z = 0x1A;

// The spool never fills its filesystem: it is given up where less than a
// twentieth of it, and no less than 64 MiB, would be left for everyone else.
// The room is looked at each time another 16 MiB have been kept, so the
// spool overshoots by at most that.
constexpr uint64_t SPOOL_CHECK_BYTES = uint64_t{16} << 20;
constexpr uint64_t SPOOL_RESERVE_MIN = uint64_t{64} << 20;
constexpr uint64_t SPOOL_RESERVE_PART = 20;

// Every field but the buffer as a closed stream has them.
void reset_stream(script_stream* s)
{
    s->fd = -1;
    s->position = 0;
    s->length = 0;
    s->file_ended = false;
    s->ended = false;
    s->put_back = -1;
    s->read_once = false;
    s->fd_ended = false;
    s->spool_fd = -1;
    s->spool_size = 0;
    s->spool_next = 0;
    s->base = 0;
}

// An unlinked temporary file in $TMPDIR or /tmp, read and written at
// offsets; -1 when none can be made.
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
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -1;
    fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
        return -1;
    unlink(path);
    return fd;
}

// Give up the spool: later rewinds fail, reading on is unchanged.
void lose_spool(script_stream* s)
{
    if (s->spool_fd >= 0)
        close(s->spool_fd);
    s->spool_fd = -1;
}

// Whether the spool's filesystem can take count more bytes and keep its
// reserve; true when that cannot be known.
bool spool_has_room(int spool_fd, size_t count)
{
    struct statvfs fs;
    if (fstatvfs(spool_fd, &fs) != 0)
        return true;
    uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    uint64_t reserve = total / SPOOL_RESERVE_PART > SPOOL_RESERVE_MIN ? total / SPOOL_RESERVE_PART : SPOOL_RESERVE_MIN;
    return free >= reserve + count;
}

// Append count bytes just read from fd to the spool; a failed write (the
// disk full) or a filesystem near its reserve loses the spool.
void keep_in_spool(script_stream* s, const uint8_t* bytes, size_t count)
{
    uint64_t at = s->spool_size;
    s->spool_size += count;
    s->spool_next = s->spool_size;
    if (s->spool_fd >= 0 && (at == 0 || at / SPOOL_CHECK_BYTES != s->spool_size / SPOOL_CHECK_BYTES) &&
        !spool_has_room(s->spool_fd, SPOOL_CHECK_BYTES)) {
        lose_spool(s);
        return;
    }
    while (count > 0 && s->spool_fd >= 0) {
        ssize_t n = pwrite(s->spool_fd, bytes, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lose_spool(s);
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
                lose_spool(s);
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

bool open_script_stream(script_stream* s, const char* file_name)
{
    reset_stream(s);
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

void open_script_descriptor(script_stream* s, int fd, const uint8_t* head, size_t head_count)
{
    reset_stream(s);
    s->fd = fd;
    s->read_once = true;
    s->spool_fd = make_spool();
    if (head_count > SCRIPT_BUFFER_SIZE)
        head_count = SCRIPT_BUFFER_SIZE;
    if (head_count > 0)
        std::memcpy(s->buffer, head, head_count);
    s->length = head_count;
    keep_in_spool(s, s->buffer, head_count);
}

bool rewind_script_stream(script_stream* s)
{
    if (!s->read_once || s->spool_fd < 0)
        return false;
    s->position = 0;
    s->length = 0;
    s->file_ended = false;
    s->ended = false;
    s->put_back = -1;
    s->spool_next = 0;
    s->base = 0;
    return true;
}

void close_script_stream(script_stream* s)
{
    if (s->fd >= 0)
        close(s->fd);
    lose_spool(s);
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
