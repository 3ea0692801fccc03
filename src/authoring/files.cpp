// Files in and out.  An output appears whole or not at all: a regular file is
// replaced through a temporary file beside it, renamed over it once complete;
// anything else (standard output, a device, a FIFO, a file with other names)
// is written in place, but only once every byte is made, so that a failure
// part way leaves it untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authoring/authoring.h"

namespace {

constexpr size_t OUTPUT_CHUNK = 1 << 16;        // bytes gathered before a write
constexpr size_t OUTPUT_MEMORY_LIMIT = 1 << 20; // bytes of an in-place output kept in memory; more go to a stage file
constexpr int LINK_HOPS = 40;                   // symbolic links followed at most, as the kernel does

// The temporary file being written beside an output, for the handlers of the
// signals that end the program to remove (one at a time).
char g_signal_temporary[PATH_MAX];
volatile sig_atomic_t g_signal_has_temporary = 0;

// Remove the temporary file, then end as the signal would have.
void remove_temporary_and_end(int signal_number)
{
    if (g_signal_has_temporary)
        unlink(g_signal_temporary);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Have the signals that end the program remove the temporary file first,
// but those its caller ignores stay ignored.
void keep_temporary_for_signals(const std::string& path)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            struct sigaction old;
            if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            struct sigaction action = {};
            action.sa_handler = remove_temporary_and_end;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    g_signal_has_temporary = 0;
    if (path.size() < sizeof g_signal_temporary) {
        std::memcpy(g_signal_temporary, path.c_str(), path.size() + 1);
        g_signal_has_temporary = 1;
    }
}

// The reason of errno, after "cannot VERB NAME: ".
std::string describe_failure(const char* verb, const std::string& name, int why)
{
    return std::string("cannot ") + verb + " " + name + ": " + std::strerror(why);
}

// Write every byte at the descriptor's place; false on an error (errno says which).
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Open, going on after a signal we survive.
int open_again(const char* path, int flags, mode_t mode = 0)
{
    for (;;) {
        int fd = open(path, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// Close; the file is done with whatever close says, except that its error
// is reported (errno) where the bytes may not have reached it.
bool close_checked(int fd)
{
    return close(fd) == 0 || errno == EINTR;
}

// fsync, going on after a signal.
bool sync_file(int fd)
{
    for (;;) {
        if (fsync(fd) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The name that writing through path creates or replaces: its symbolic links
// followed, a link that names no file yet included.  Returns false with
// errno set.
bool follow_links(const std::string& name, std::string* path)
{
    *path = name;
    for (int hop = 0; hop < LINK_HOPS; ++hop) {
        struct stat info;
        if (lstat(path->c_str(), &info) != 0)
            return errno == ENOENT; // a new name
        if (!S_ISLNK(info.st_mode))
            return true;
        char target[PATH_MAX];
        ssize_t n = readlink(path->c_str(), target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = 0;
        *path = target[0] == '/' ? std::string(target) : directory_of(*path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// Whether two stat records are one file.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An unlinked temporary file in $TMPDIR or /tmp, open for reading and
// writing; -1 with errno when none can be made.
int make_unlinked_temporary()
{
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = "/tmp";
#ifdef O_TMPFILE
    int fd = open_again(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string pattern = std::string(dir) + "/zorek-script-XXXXXX";
    int made = mkostemp(&pattern[0], O_CLOEXEC);
    if (made >= 0)
        unlink(pattern.c_str());
    return made;
}

// Copy the whole of from (read from its start) to the descriptor to.
// Returns false with errno set.
bool copy_file(int from, int to)
{
    static char chunk[OUTPUT_CHUNK];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(from, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!write_all(to, chunk, static_cast<size_t>(n)))
            return false;
        at += n;
    }
}

// Write what the output gathered: into the temporary file, or for an output
// written in place into its stage file once it holds more than memory keeps.
bool flush_gathered(output_file* out)
{
    bool in_place = out->temporary.empty();
    if (in_place && out->fd < 0) {
        if (out->gathered.size() <= OUTPUT_MEMORY_LIMIT)
            return true;
        out->fd = make_unlinked_temporary();
        if (out->fd < 0)
            return false;
    }
    if (!write_all(out->fd, out->gathered.data(), out->gathered.size()))
        return false;
    out->gathered.clear();
    return true;
}

// Open the output as written in place: standard output, or a file that is
// not replaced.
int open_in_place(output_file* out, const struct stat& info, bool standard, std::string* error)
{
    if (standard) {
        out->target_fd = STDOUT_FILENO;
        return AUTHORING_OK;
    }
    // No O_CREAT: the file is there; no O_TRUNC: a file with other names is
    // cut to size only once the bytes are made.  O_NOCTTY: a terminal named
    // here is written to, never taken as ours.
    int fd = open_again(out->name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = describe_failure("write", out->name, errno);
        return AUTHORING_IO_ERROR;
    }
    out->target_fd = fd;
    out->target_owned = true;
    out->target_regular = S_ISREG(info.st_mode);
    return AUTHORING_OK;
}

// The temporary file beside the file that path names, with the mode (and,
// where we may, the owner) of the file it replaces.
int open_replacement(output_file* out, const std::string& path, std::string* error)
{
    out->path = path;
    out->temporary = directory_of(path) + "/.zorek-script-XXXXXX";
    int fd = mkostemp(&out->temporary[0], O_CLOEXEC);
    if (fd < 0) {
        int why = errno;
        out->temporary.clear();
        *error = describe_failure("write", out->name, why);
        return AUTHORING_IO_ERROR;
    }
    out->fd = fd;
    keep_temporary_for_signals(out->temporary);
    struct stat old;
    if (stat(path.c_str(), &old) == 0) {
        // The owner first: a change of owner clears the set-id bits that
        // the mode then gives back.  Only root may give a file away, and a
        // file of another group stays ours where we are not in it.
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            (void)fchown(fd, old.st_uid, old.st_gid);
        out->mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        out->mode = 0666 & ~mask;
    }
    return AUTHORING_OK;
}

} // namespace

int open_input(const char* name, bool seekable, int* fd, std::string* error)
{
    bool standard = std::strcmp(name, "-") == 0;
    const std::string shown = standard ? "standard input" : name;
    int opened = standard ? STDIN_FILENO : open_again(name, O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        *error = describe_failure("read", shown, errno);
        return AUTHORING_IO_ERROR;
    }
    struct stat info;
    bool known = fstat(opened, &info) == 0;
    if (!known || S_ISDIR(info.st_mode)) {
        int why = known ? EISDIR : errno;
        if (!standard)
            close(opened);
        *error = why == EISDIR ? shown + " is a directory, not a file" : describe_failure("read", shown, why);
        return AUTHORING_IO_ERROR;
    }
    if (!seekable || S_ISREG(info.st_mode)) {
        *fd = standard ? dup(STDIN_FILENO) : opened;
        if (*fd < 0) {
            *error = describe_failure("read", shown, errno);
            return AUTHORING_IO_ERROR;
        }
        return AUTHORING_OK;
    }
    // A pipe, a FIFO or a device, read once into a file that can be read again.
    int copy = make_unlinked_temporary();
    if (copy < 0) {
        int why = errno;
        if (!standard)
            close(opened);
        *error = "cannot keep a copy of " + shown + " to read it again: " + std::strerror(why);
        return AUTHORING_IO_ERROR;
    }
    static char chunk[OUTPUT_CHUNK];
    for (;;) {
        ssize_t n = read(opened, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        bool failed = n < 0;
        int why = errno;
        if (!failed && n > 0 && !write_all(copy, chunk, static_cast<size_t>(n))) {
            failed = true;
            why = errno;
        }
        if (failed) {
            *error = n < 0 ? describe_failure("read", shown, why)
                           : "cannot keep a copy of " + shown + " to read it again: " + std::strerror(why);
            close(copy);
            if (!standard)
                close(opened);
            return AUTHORING_IO_ERROR;
        }
        if (n == 0)
            break;
    }
    if (!standard)
        close(opened);
    *fd = copy;
    return AUTHORING_OK;
}

size_t read_source(input_source* source, char* buffer, size_t size)
{
    if (source->text != nullptr) {
        uint64_t length = source->text->size();
        size_t n = source->next >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(size, length - source->next));
        std::memcpy(buffer, source->text->data() + source->next, n);
        source->next += n;
        return n;
    }
    for (;;) {
        ssize_t n = read(source->fd, buffer, size);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR) {
            source->error = errno;
            return 0;
        }
    }
}

size_t read_source_at(input_source* source, uint64_t offset, char* buffer, size_t size)
{
    if (source->text != nullptr) {
        uint64_t length = source->text->size();
        size_t n = offset >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(size, length - offset));
        std::memcpy(buffer, source->text->data() + offset, n);
        return n;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(source->fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            source->error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int read_whole_file(const char* path, size_t limit, std::string* bytes, std::string* error)
{
    int fd = -1;
    if (open_input(path, false, &fd, error) != AUTHORING_OK)
        return AUTHORING_IO_ERROR;
    bytes->clear();
    char chunk[1 << 14];
    input_source source;
    source.fd = fd;
    for (;;) {
        size_t n = read_source(&source, chunk, sizeof chunk);
        if (source.error != 0) {
            *error = describe_failure("read", path, source.error);
            close(fd);
            return AUTHORING_IO_ERROR;
        }
        if (n == 0)
            break;
        if (bytes->size() + n > limit) {
            *error = std::string(path) + " is too large: more than " + std::to_string(limit) + " bytes";
            close(fd);
            return AUTHORING_IO_ERROR;
        }
        bytes->append(chunk, n);
    }
    close(fd);
    return AUTHORING_OK;
}

int read_whole_file(const char* path, std::string* bytes, std::string* error)
{
    return read_whole_file(path, SIZE_MAX, bytes, error);
}

int check_output_is_not_input(const char* input, const char* output, std::string* error)
{
    struct stat in, out;
    bool in_known = std::strcmp(input, "-") == 0 ? fstat(STDIN_FILENO, &in) == 0 : stat(input, &in) == 0;
    bool out_known = std::strcmp(output, "-") == 0 ? fstat(STDOUT_FILENO, &out) == 0 : stat(output, &out) == 0;
    // Only a regular file is lost by writing it: a terminal or a device may
    // well be read and written at once.
    if (!in_known || !out_known || !S_ISREG(out.st_mode) || !same_file(in, out))
        return AUTHORING_OK;
    std::string shown = std::strcmp(output, "-") == 0 ? "standard output" : output;
    std::string read = std::strcmp(input, "-") == 0 ? "standard input" : input;
    *error = "cannot write " + shown + ": it is the input " + read + " itself, which writing would destroy";
    return AUTHORING_IO_ERROR;
}

int open_output(const char* name, output_file* out, std::string* error)
{
    *out = output_file();
    bool standard = std::strcmp(name, "-") == 0;
    out->name = standard ? "standard output" : name;
    struct stat info, standard_info;
    bool exists = !standard && stat(name, &info) == 0;
    if (!standard && !exists && errno != ENOENT) {
        *error = describe_failure("write", out->name, errno);
        return AUTHORING_IO_ERROR;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        *error = "cannot write " + out->name + ": it is a directory";
        return AUTHORING_IO_ERROR;
    }
    // A name of standard output (/dev/stdout, /dev/fd/1) writes it, as -.
    if (exists && fstat(STDOUT_FILENO, &standard_info) == 0 && same_file(info, standard_info))
        standard = true;
    if (standard) {
        if (fstat(STDOUT_FILENO, &info) != 0) {
            *error = describe_failure("write", out->name, errno);
            return AUTHORING_IO_ERROR;
        }
        return open_in_place(out, info, true, error);
    }
    // A device, a FIFO, a socket or a terminal is never replaced; nor is a
    // file with other names (hard links), which they would no longer share.
    if (exists && (!S_ISREG(info.st_mode) || info.st_nlink > 1))
        return open_in_place(out, info, false, error);
    std::string path;
    if (!follow_links(name, &path)) {
        *error = describe_failure("write", out->name, errno);
        return AUTHORING_IO_ERROR;
    }
    return open_replacement(out, path, error);
}

void open_memory_output(std::string* into, output_file* out)
{
    *out = output_file();
    out->name = "memory";
    out->memory = into;
}

void open_descriptor_output(int fd, output_file* out)
{
    *out = output_file();
    out->name = "a temporary file";
    out->target_fd = fd;
    out->direct = true;
}

int write_output(output_file* out, const char* data, size_t size, std::string* error)
{
    if (out->direct) {
        out->size += size;
        if (write_all(out->target_fd, data, size))
            return AUTHORING_OK;
        *error = describe_failure("write", out->name, errno);
        return AUTHORING_IO_ERROR;
    }
    if (out->memory != nullptr) {
        out->memory->append(data, size);
        out->size += size;
        return AUTHORING_OK;
    }
    out->gathered.append(data, size);
    out->size += size;
    if (out->gathered.size() < OUTPUT_CHUNK)
        return AUTHORING_OK;
    if (flush_gathered(out))
        return AUTHORING_OK;
    *error = out->temporary.empty() && out->fd < 0
                 ? "cannot keep the output for " + out->name + ": " + std::strerror(errno)
                 : describe_failure("write", out->name, errno);
    return AUTHORING_IO_ERROR;
}

int finish_output(output_file* out, std::string* error)
{
    if (out->memory != nullptr || out->direct)
        return AUTHORING_OK;
    if (!out->temporary.empty()) {
        // Written, synced and given its mode before it takes the name, so
        // that the name never shows a part of the bytes.  A filesystem
        // without modes (or without fsync) takes the file as it can.
        int why = 0;
        if (!write_all(out->fd, out->gathered.data(), out->gathered.size()))
            why = errno;
        (void)fchmod(out->fd, out->mode);
        if (why == 0 && !sync_file(out->fd) && errno != EINVAL && errno != ENOTSUP)
            why = errno;
        if (!close_checked(out->fd) && why == 0)
            why = errno;
        out->fd = -1;
        if (why == 0 && rename(out->temporary.c_str(), out->path.c_str()) != 0)
            why = errno;
        if (why == 0)
            g_signal_has_temporary = 0;
        if (why != 0) {
            *error = describe_failure("write", out->name, why);
            abandon_output(out);
            return AUTHORING_IO_ERROR;
        }
        out->temporary.clear();
        // The rename itself is kept once the directory is synced.
        int dir = open_again(directory_of(out->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)sync_file(dir);
            close(dir);
        }
        return AUTHORING_OK;
    }
    // In place: the stage file, then what memory holds.  A regular file is
    // written from its start and cut to the bytes written; standard output
    // goes on from where it stands.
    int why = 0;
    bool rewrite = out->target_regular && out->target_owned;
    if (rewrite && lseek(out->target_fd, 0, SEEK_SET) != 0)
        why = errno;
    if (why == 0 && out->fd >= 0 && !copy_file(out->fd, out->target_fd))
        why = errno;
    if (why == 0 && !write_all(out->target_fd, out->gathered.data(), out->gathered.size()))
        why = errno;
    if (why == 0 && rewrite &&
        (ftruncate(out->target_fd, static_cast<off_t>(out->size)) != 0 || !sync_file(out->target_fd)))
        why = errno;
    if (out->target_owned) {
        if (!close_checked(out->target_fd) && why == 0)
            why = errno;
        out->target_fd = -1;
        out->target_owned = false;
    }
    if (why != 0) {
        *error = describe_failure("write", out->name, why);
        abandon_output(out);
        return AUTHORING_IO_ERROR;
    }
    abandon_output(out);
    return AUTHORING_OK;
}

void abandon_output(output_file* out)
{
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    if (!out->temporary.empty()) {
        unlink(out->temporary.c_str());
        g_signal_has_temporary = 0;
    }
    out->temporary.clear();
    if (out->target_owned && out->target_fd >= 0)
        close(out->target_fd);
    out->target_fd = -1;
    out->target_owned = false;
    out->gathered.clear();
    out->gathered.shrink_to_fit();
}

int write_whole_file(const char* path, const std::string& bytes, std::string* error)
{
    output_file out;
    if (open_output(path, &out, error) != AUTHORING_OK)
        return AUTHORING_IO_ERROR;
    if (write_output(&out, bytes.data(), bytes.size(), error) != AUTHORING_OK) {
        abandon_output(&out);
        return AUTHORING_IO_ERROR;
    }
    return finish_output(&out, error);
}

int make_scratch_file(int* fd, std::string* error)
{
    *fd = make_unlinked_temporary();
    if (*fd >= 0)
        return AUTHORING_OK;
    *error = std::string("cannot make a temporary file in $TMPDIR or /tmp: ") + std::strerror(errno);
    return AUTHORING_IO_ERROR;
}
