// Whole files in and out; a file written is complete or not there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "authoring/authoring.h"

namespace {

// Write every byte; false on an error (errno says which).
bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int read_whole_file(const char* path, std::string* bytes, std::string* error)
{
    bool standard = std::strcmp(path, "-") == 0;
    int fd = standard ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        int why = fd < 0 ? errno : EISDIR;
        if (fd >= 0 && !standard)
            close(fd);
        *error = std::string("cannot read ") + path + ": " + std::strerror(why);
        return AUTHORING_IO_ERROR;
    }
    bytes->clear();
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
            if (!standard)
                close(fd);
            return AUTHORING_IO_ERROR;
        }
        if (n == 0)
            break;
        bytes->append(chunk, static_cast<size_t>(n));
    }
    if (!standard)
        close(fd);
    return AUTHORING_OK;
}

int write_whole_file(const char* path, const std::string& bytes, std::string* error)
{
    if (std::strcmp(path, "-") == 0) {
        std::fflush(stdout);
        if (!write_all(STDOUT_FILENO, bytes)) {
            *error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return AUTHORING_IO_ERROR;
        }
        return AUTHORING_OK;
    }
    // A temporary file in the same directory, renamed over the target once it
    // is complete: a failed write leaves the old file, or none.
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return AUTHORING_IO_ERROR;
    }
    bool written = write_all(fd, bytes);
    int why = errno;
    // mkstemp makes the file for its owner alone; a made file is for all to read.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (close(fd) != 0 && written) {
        written = false;
        why = errno;
    }
    if (!written || rename(temporary.c_str(), path) != 0) {
        if (written)
            why = errno;
        unlink(temporary.c_str());
        *error = std::string("cannot write ") + path + ": " + std::strerror(why);
        return AUTHORING_IO_ERROR;
    }
    return AUTHORING_OK;
}
