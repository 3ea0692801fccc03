// Keys: from the terminal through the key decoder, from a pipe or file one
// byte per key, or from the test queue.  Decoded keys wait in one queue; an
// extended key is queued as 0 followed by its scan code.
#include "screen/input/keyboard.h"

#include <cerrno>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "screen/input/key_decoder.h"
#include "screen/terminal/clock.h"

namespace {

constexpr int16_t KEY_CTRL_C = 3;

// What one read of the input did.
enum read_outcome {
    READ_DONE,  // bytes read, or none yet
    READ_WOKEN, // the wake descriptor (or a signal) ended the wait
};

key_source g_source = KEYS_FROM_QUEUE;
int g_wake_fd = -1;          // readable when a wait must end; -1 none
bool g_input_ended = false;  // standard input met its end or failed
bool g_break = false;        // a Ctrl-C was decoded: the break
std::vector<int16_t> g_keys; // waiting key codes 0..255
size_t g_key_head = 0;       // next key in g_keys
key_decoder g_decoder;
long g_last_byte_ms = 0; // when the decoder's pending bytes came

bool have_key()
{
    return g_key_head < g_keys.size();
}

// Queue decoded codes; a Ctrl-C from the terminal is the break, and the
// codes after it are of no use.  (It arrives as a byte only where the
// terminal's interrupt key is another; else it comes as SIGINT.)
void queue_codes(const int16_t* codes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        bool scan_code = i > 0 && codes[i - 1] == 0;
        if (codes[i] == KEY_CTRL_C && !scan_code) {
            g_break = true;
            return;
        }
        g_keys.push_back(codes[i]);
    }
}

void decode_bytes(const uint8_t* bytes, size_t count)
{
    std::vector<int16_t> codes(2 * count + 4);
    queue_codes(codes.data(), decode_keys(&g_decoder, bytes, count, codes.data()));
    g_last_byte_ms = now_ms();
}

// Let a lone Esc (or a broken sequence) go once the decoder has waited long
// enough for the rest of it, and the replies owed once the terminal has
// fallen silent.
void expire_pending()
{
    if (key_decoder_wait_ms(&g_decoder) < 0)
        return;
    int16_t codes[8];
    size_t n = expire_key_decoder(&g_decoder, static_cast<int>(now_ms() - g_last_byte_ms), codes);
    queue_codes(codes, n);
}

// Read the wake descriptor empty.
void drain_wake()
{
    char bytes[64];
    while (g_wake_fd >= 0 && read(g_wake_fd, bytes, sizeof bytes) > 0) {
    }
}

// Read what standard input has, waiting up to timeout_ms (-1: no limit).
read_outcome read_input(int timeout_ms)
{
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_fd, POLLIN, 0}};
    int ready = poll(p, g_wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
        if (errno != EINTR) {
            g_input_ended = true;
            return READ_DONE;
        }
        return READ_WOKEN;
    }
    if (g_wake_fd >= 0 && (p[1].revents & POLLIN) != 0) {
        drain_wake(); // the caller draws again
        return READ_WOKEN;
    }
    if (ready == 0)
        return READ_DONE;
    // From a pipe or a file, one byte per read: a shell script may hand the
    // same input to several runs, and each takes only the keys it uses.
    uint8_t chunk[4096];
    size_t want = g_source == KEYS_FROM_TERMINAL ? sizeof chunk : 1;
    ssize_t n = read(STDIN_FILENO, chunk, want);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            g_input_ended = true;
        return READ_DONE;
    }
    if (n == 0) {
        g_input_ended = true;
        return READ_DONE;
    }
    if (g_source == KEYS_FROM_TERMINAL)
        decode_bytes(chunk, static_cast<size_t>(n));
    else
        g_keys.insert(g_keys.end(), chunk, chunk + n);
    return READ_DONE;
}

int16_t take_key()
{
    int16_t key = g_keys[g_key_head++];
    if (g_key_head == g_keys.size()) {
        g_keys.clear();
        g_key_head = 0;
    }
    return key;
}

} // namespace

void start_keyboard(key_source source, int wake_fd)
{
    g_source = source;
    g_wake_fd = wake_fd;
    g_input_ended = false;
    g_break = false;
    g_keys.clear();
    g_key_head = 0;
    init_key_decoder(&g_decoder);
}

void expect_terminal_replies(int cursor_reports)
{
    int owed = g_decoder.reports_owed + (cursor_reports > 0 ? cursor_reports : 0);
    g_decoder.reports_owed = static_cast<uint8_t>(owed < 255 ? owed : 255);
    // From a pipe the keys never hold the terminal's replies.
    g_decoder.replies_owed = g_source == KEYS_FROM_TERMINAL;
    g_last_byte_ms = now_ms(); // the terminal's silence counts from its queries
}

int16_t add_typed_keys(const char* bytes, size_t count)
{
    if (g_source == KEYS_FROM_TERMINAL && count > 0)
        decode_bytes(reinterpret_cast<const uint8_t*>(bytes), count);
    return g_break ? KEY_BREAK : 0;
}

int16_t wait_key()
{
    for (;;) {
        if (g_break)
            return KEY_BREAK;
        if (have_key())
            return take_key();
        if (g_source == KEYS_FROM_QUEUE || g_input_ended)
            return KEY_BREAK; // a wait that can never end
        int timeout = -1;
        int wait = key_decoder_wait_ms(&g_decoder);
        if (wait >= 0) {
            long waited = now_ms() - g_last_byte_ms;
            if (waited >= wait) {
                expire_pending();
                continue;
            }
            timeout = static_cast<int>(wait - waited);
        }
        if (read_input(timeout) == READ_WOKEN)
            return KEY_WOKEN;
    }
}

int16_t poll_key()
{
    if (g_break)
        return KEY_BREAK;
    if (have_key())
        return 1;
    if (g_source == KEYS_FROM_QUEUE || g_input_ended)
        return 0;
    read_input(0);
    if (!have_key() && !g_break)
        expire_pending();
    if (g_break)
        return KEY_BREAK;
    return have_key() ? 1 : 0;
}

void queue_keys(const char* keys, size_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(keys);
    g_keys.insert(g_keys.end(), bytes, bytes + count);
}

size_t count_queued_keys()
{
    return g_keys.size() - g_key_head;
}
