// The undo stack: the changes in force on the terminal, read by the signal
// handlers that give it back.
#include "screen/terminal/undo_stack.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "screen/terminal/clock.h"

namespace {

constexpr int RESTORE_WAIT_MS = 2000; // longest a restore waits for a terminal that reads nothing

// One change in force: the bytes that undo it and those that make it again.
// The undo has two copies, so that it can be replaced while a handler may
// run: the new one is written into the copy not in use, then takes its place.
struct undo_entry {
    char undo[2][TERM_UNDO_LENGTH];
    char redo[TERM_UNDO_LENGTH];
    uint8_t undo_length[2];           // 0..TERM_UNDO_LENGTH
    uint8_t redo_length;              // 0..TERM_UNDO_LENGTH
    volatile sig_atomic_t undo_using; // 0..1: the copy in force
};

// Read by the signal handlers, in static storage: an entry is filled before
// the depth counts it.
struct signal_time_undo {
    undo_entry entries[TERM_UNDO_DEPTH];
    volatile sig_atomic_t depth; // 0..TERM_UNDO_DEPTH entries in force
};

signal_time_undo g_signal_undo = {};

// Copy a NUL-terminated sequence into out; false when it does not fit.
bool copy_sequence(const char* sequence, char* out, uint8_t* length)
{
    size_t n = std::strlen(sequence);
    if (n > TERM_UNDO_LENGTH)
        return false;
    std::memcpy(out, sequence, n);
    *length = static_cast<uint8_t>(n);
    return true;
}

} // namespace

int push_terminal_undo(const char* undo, const char* redo)
{
    int place = g_signal_undo.depth;
    if (place >= TERM_UNDO_DEPTH)
        return -1;
    undo_entry& entry = g_signal_undo.entries[place];
    entry.undo_using = 0;
    if (!copy_sequence(undo, entry.undo[0], &entry.undo_length[0]) ||
        !copy_sequence(redo, entry.redo, &entry.redo_length))
        return -1;
    // The entry is whole before a handler can see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_signal_undo.depth = place + 1;
    return place;
}

bool replace_terminal_undo(int place, const char* undo)
{
    if (place < 0 || place >= g_signal_undo.depth)
        return false;
    undo_entry& entry = g_signal_undo.entries[place];
    int spare = 1 - entry.undo_using;
    if (!copy_sequence(undo, entry.undo[spare], &entry.undo_length[spare]))
        return false;
    // The spare copy is whole before a handler can take it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.undo_using = spare;
    return true;
}

void pop_terminal_undo(int place)
{
    if (place >= 0 && place < g_signal_undo.depth)
        g_signal_undo.depth = place;
}

void drop_terminal_undo()
{
    g_signal_undo.depth = 0;
}

void write_terminal_changes(int fd, bool undo)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    long deadline = now_ms() + RESTORE_WAIT_MS;
    int depth = g_signal_undo.depth;
    for (int k = 0; k < depth; ++k) {
        const undo_entry& entry = g_signal_undo.entries[undo ? depth - 1 - k : k];
        const char* bytes = undo ? entry.undo[entry.undo_using] : entry.redo;
        size_t count = undo ? entry.undo_length[entry.undo_using] : entry.redo_length;
        while (count > 0) {
            ssize_t n = write(fd, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
                continue;
            }
            long left = deadline - now_ms();
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                left = 0; // the terminal is gone
            if (left <= 0)
                break;
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags);
}
