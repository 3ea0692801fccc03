// Keys: from the terminal through the key decoder, from a pipe or file one
// byte per key, or handed over by the caller.  Decoded keys wait in one
// queue; an extended key is queued as 0 followed by its scan code.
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

// Where keys come from, and those waiting.
struct keyboard {
    int fd;                    // where keys are read (standard input); -1: none
    bool decode;               // fd is the terminal: its bytes are decoded as keys; else one byte a key
    int wake_fd;               // readable when a wait must end; -1 none
    bool input_ended;          // fd met its end or failed, or there is none
    bool pressed_break;        // a Ctrl-C was decoded: the break
    std::vector<int16_t> keys; // waiting key codes 0..255
    size_t key_head;           // next key in keys
    key_decoder decoder;       // the terminal's bytes not yet decoded
    long last_byte_ms;         // when the decoder's pending bytes came
};

keyboard g_keyboard = {-1, false, -1, true, false, {}, 0, {}, 0};

bool have_key()
{
    return g_keyboard.key_head < g_keyboard.keys.size();
}

// Queue decoded codes; a Ctrl-C from the terminal is the break, and the
// codes after it are of no use.  (It arrives as a byte only where the
// terminal's interrupt key is another; else it comes as SIGINT.)
void queue_codes(const int16_t* codes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        bool scan_code = i > 0 && codes[i - 1] == 0;
        if (codes[i] == KEY_CTRL_C && !scan_code) {
            g_keyboard.pressed_break = true;
            return;
        }
        g_keyboard.keys.push_back(codes[i]);
    }
}

void decode_bytes(const uint8_t* bytes, size_t count)
{
    std::vector<int16_t> codes(2 * count + 4);
    queue_codes(codes.data(), decode_keys(&g_keyboard.decoder, bytes, count, codes.data()));
    g_keyboard.last_byte_ms = now_ms();
}

// Let a lone Esc (or a broken sequence) go once the decoder has waited long
// enough for the rest of it, and the replies owed once the terminal has
// fallen silent.
void expire_pending()
{
    if (key_decoder_wait_ms(&g_keyboard.decoder) < 0)
        return;
    int16_t codes[8];
    size_t n = expire_key_decoder(&g_keyboard.decoder, static_cast<int>(now_ms() - g_keyboard.last_byte_ms), codes);
    queue_codes(codes, n);
}

// Read the wake descriptor empty.
void drain_wake()
{
    char bytes[64];
    while (g_keyboard.wake_fd >= 0 && read(g_keyboard.wake_fd, bytes, sizeof bytes) > 0) {
    }
}

// Read what standard input has, waiting up to timeout_ms (-1: no limit).
read_outcome read_input(int timeout_ms)
{
    struct pollfd p[2] = {{g_keyboard.fd, POLLIN, 0}, {g_keyboard.wake_fd, POLLIN, 0}};
    int ready = poll(p, g_keyboard.wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
        if (errno != EINTR) {
            g_keyboard.input_ended = true;
            return READ_DONE;
        }
        return READ_WOKEN;
    }
    if (g_keyboard.wake_fd >= 0 && (p[1].revents & POLLIN) != 0) {
        drain_wake(); // the caller draws again
        return READ_WOKEN;
    }
    if (ready == 0)
        return READ_DONE;
    // From a pipe or a file, one byte per read: a shell script may hand the
    // same input to several runs, and each takes only the keys it uses.
    uint8_t chunk[4096];
    size_t want = g_keyboard.decode ? sizeof chunk : 1;
    ssize_t n = read(g_keyboard.fd, chunk, want);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            g_keyboard.input_ended = true;
        return READ_DONE;
    }
    if (n == 0) {
        g_keyboard.input_ended = true;
        return READ_DONE;
    }
    if (g_keyboard.decode)
        decode_bytes(chunk, static_cast<size_t>(n));
    else
        g_keyboard.keys.insert(g_keyboard.keys.end(), chunk, chunk + n);
    return READ_DONE;
}

int16_t take_key()
{
    int16_t key = g_keyboard.keys[g_keyboard.key_head++];
    if (g_keyboard.key_head == g_keyboard.keys.size()) {
        g_keyboard.keys.clear();
        g_keyboard.key_head = 0;
    }
    return key;
}

} // namespace

void start_keyboard(int fd, bool decode, int wake_fd)
{
    keyboard& k = g_keyboard;
    k.fd = fd;
    k.decode = decode;
    k.wake_fd = wake_fd;
    k.input_ended = fd < 0; // keys handed over alone: a wait with none can never end
    k.pressed_break = false;
    k.keys.clear();
    k.key_head = 0;
    init_key_decoder(&k.decoder);
}

void expect_terminal_replies(int cursor_reports)
{
    int owed = g_keyboard.decoder.reports_owed + (cursor_reports > 0 ? cursor_reports : 0);
    g_keyboard.decoder.reports_owed = static_cast<uint8_t>(owed < 255 ? owed : 255);
    // From a pipe the keys never hold the terminal's replies.
    g_keyboard.decoder.replies_owed = g_keyboard.decode;
    g_keyboard.last_byte_ms = now_ms(); // the terminal's silence counts from its queries
}

int16_t add_typed_keys(const char* bytes, size_t count)
{
    if (g_keyboard.decode && count > 0)
        decode_bytes(reinterpret_cast<const uint8_t*>(bytes), count);
    return g_keyboard.pressed_break ? KEY_BREAK : 0;
}

int16_t wait_key()
{
    for (;;) {
        if (g_keyboard.pressed_break)
            return KEY_BREAK;
        if (have_key())
            return take_key();
        if (g_keyboard.input_ended)
            return KEY_BREAK; // a wait that can never end
        int timeout = -1;
        int wait = key_decoder_wait_ms(&g_keyboard.decoder);
        if (wait >= 0) {
            long waited = now_ms() - g_keyboard.last_byte_ms;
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
    if (g_keyboard.pressed_break)
        return KEY_BREAK;
    if (have_key())
        return 1;
    if (g_keyboard.input_ended)
        return 0;
    read_input(0);
    if (!have_key() && !g_keyboard.pressed_break)
        expire_pending();
    if (g_keyboard.pressed_break)
        return KEY_BREAK;
    return have_key() ? 1 : 0;
}

void queue_keys(const char* keys, size_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(keys);
    g_keyboard.keys.insert(g_keyboard.keys.end(), bytes, bytes + count);
}

size_t count_queued_keys()
{
    return g_keyboard.keys.size() - g_keyboard.key_head;
}
