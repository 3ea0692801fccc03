// The queries: written with the output, the replies read from the terminal
// until the last of them has come.
#include "screen/terminal/queries.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "screen/terminal/clock.h"
#include "screen/terminal/escapes.h"
#include "screen/terminal/output.h"
#include "screen/terminal/tty.h"

namespace {

// True when raw holds a complete reply to the primary device attributes
// request, CSI ? ... c: the terminal has answered everything asked before it.
bool has_device_attributes_reply(const std::string& raw)
{
    for (size_t i = raw.find(CSI "?"); i != std::string::npos; i = raw.find(CSI "?", i + 1)) {
        size_t end = i + 3;
        while (end < raw.size() && raw[end] >= 0x20 && raw[end] <= 0x3F)
            ++end;
        if (end < raw.size() && raw[end] == 'c')
            return true;
    }
    return false;
}

} // namespace

std::string query_terminal(const std::string& queries, int timeout_ms)
{
    int tty = g_signal_tty.fd;
    if (tty < 0)
        return std::string();
    write_terminal(queries);
    flush_terminal();
    std::string raw;
    long deadline = now_ms() + timeout_ms;
    while (!has_device_attributes_reply(raw)) {
        long left = deadline - now_ms();
        if (left <= 0)
            break;
        struct pollfd p = {tty, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[512];
        ssize_t n = read(tty, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        raw.append(chunk, static_cast<size_t>(n));
    }
    return raw;
}
