// The output buffer and the descriptor it is written to.
#include "screen/terminal/output.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

// What goes out, and where.  All zero while no output is taken, so that the
// buffer takes no room in the program's file.
struct terminal_output {
    bool (*ready)(); // called before each write: false drops the bytes; nullptr: no output is taken
    int fd;          // where the buffer is written
    size_t length;   // 0..TERM_OUTPUT_CAPACITY bytes in the buffer
    char bytes[TERM_OUTPUT_CAPACITY];
};

terminal_output g_output = {};

// Write bytes out, each write once the descriptor is ready.
void write_output(const char* bytes, size_t count)
{
    while (count > 0) {
        if (!g_output.ready())
            return;
        ssize_t n = write(g_output.fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p = {g_output.fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return; // the terminal is gone: nothing more can be shown
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// write_terminal with no output taken, or with no room in the buffer.
__attribute__((noinline)) void write_terminal_slowly(const char* bytes, size_t count)
{
    if (g_output.ready == nullptr)
        return;
    flush_terminal();
    if (count > TERM_OUTPUT_CAPACITY) {
        write_output(bytes, count);
        return;
    }
    std::memcpy(g_output.bytes, bytes, count);
    g_output.length = count;
}

} // namespace

void open_terminal_output(int fd, bool (*ready)())
{
    g_output.ready = ready;
    g_output.fd = fd;
    g_output.length = 0;
}

void close_terminal_output()
{
    g_output.ready = nullptr;
    g_output.fd = -1;
    g_output.length = 0;
}

bool has_terminal()
{
    return g_output.ready != nullptr;
}

void write_terminal(const char* bytes, size_t count)
{
    if (g_output.ready != nullptr && g_output.length + count <= TERM_OUTPUT_CAPACITY) {
        std::memcpy(g_output.bytes + g_output.length, bytes, count);
        g_output.length += count;
        return;
    }
    write_terminal_slowly(bytes, count);
}

void write_terminal(const std::string& bytes)
{
    write_terminal(bytes.data(), bytes.size());
}

char* reserve_terminal_output(size_t count)
{
    if (g_output.length + count > TERM_OUTPUT_CAPACITY)
        flush_terminal();
    return g_output.bytes + g_output.length;
}

void commit_terminal_output(size_t count)
{
    if (g_output.ready != nullptr)
        g_output.length += count;
}

void flush_terminal()
{
    if (g_output.ready != nullptr) {
        if (g_output.length == 0)
            g_output.ready();
        else
            write_output(g_output.bytes, g_output.length);
    }
    g_output.length = 0;
}
