// Keys: from the terminal through the key decoder, from a pipe or file one
// byte per key, or from the test queue.  Decoded keys wait in one queue; an
// extended key is queued as 0 followed by its scan code.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "screen/key_decoder.h"
#include "screen/screen_internal.h"

namespace {

constexpr int16_t KEY_CTRL_C = 3;

bool g_model_keys = false;   // keys from the test queue only
bool g_input_ended = false;  // standard input met its end or failed
std::vector<int16_t> g_keys; // waiting key codes 0..255
size_t g_key_head = 0;       // next key in g_keys
key_decoder g_decoder;
long g_last_byte_ms = 0; // when the decoder's pending bytes came

long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool have_key()
{
    return g_key_head < g_keys.size();
}

// Queue decoded codes; Ctrl-C from the terminal is the break.
void queue_codes(const int16_t* codes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        bool scan_code = i > 0 && codes[i - 1] == 0;
        if (codes[i] == KEY_CTRL_C && !scan_code)
            break_program();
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
// enough for the rest of it.
void expire_pending()
{
    if (!key_decoder_pending(&g_decoder))
        return;
    int16_t codes[8];
    size_t n = expire_key_decoder(&g_decoder, static_cast<int>(now_ms() - g_last_byte_ms), codes);
    queue_codes(codes, n);
}

// Read what standard input has, waiting up to timeout_ms (-1: no limit).
void read_input(int timeout_ms)
{
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {term_wake_fd(), POLLIN, 0}};
    int ready = poll(p, p[1].fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
        if (errno != EINTR)
            g_input_ended = true;
        return;
    }
    if (p[1].fd >= 0 && (p[1].revents & POLLIN) != 0) {
        term_drain_wake(); // the caller draws again
        return;
    }
    if (ready == 0)
        return;
    // From a pipe or a file, one byte per read: a shell script may hand the
    // same input to several runs, and each takes only the keys it uses.
    uint8_t chunk[4096];
    size_t want = term_keys_from_terminal() ? sizeof chunk : 1;
    ssize_t n = read(STDIN_FILENO, chunk, want);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            g_input_ended = true;
        return;
    }
    if (n == 0) {
        g_input_ended = true;
        return;
    }
    if (term_keys_from_terminal())
        decode_bytes(chunk, static_cast<size_t>(n));
    else
        g_keys.insert(g_keys.end(), chunk, chunk + n);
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

void start_keyboard(bool model_only)
{
    g_model_keys = model_only;
    g_input_ended = false;
    g_keys.clear();
    g_key_head = 0;
    init_key_decoder(&g_decoder);
}

void add_typed_bytes(const uint8_t* bytes, size_t count)
{
    decode_bytes(bytes, count);
}

void break_program()
{
    if (g_model_only)
        throw screen_break();
    stop_screen();
    std::fflush(stdout);
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    _exit(128 + SIGINT);
}

int16_t get_key()
{
    push_screen();
    for (;;) {
        if (have_key())
            return take_key();
        if (g_model_keys || g_input_ended)
            break_program(); // a wait that can never end
        int timeout = -1;
        if (key_decoder_pending(&g_decoder)) {
            long waited = now_ms() - g_last_byte_ms;
            if (waited >= KEY_ESC_TIMEOUT_MS) {
                expire_pending();
                continue;
            }
            timeout = static_cast<int>(KEY_ESC_TIMEOUT_MS - waited);
        }
        read_input(timeout);
        // A resize or a continue while waiting: draw the screen again.
        if (g_adapter.mode != DEFAULT_MODE)
            present_graphics(true);
        term_flush();
    }
}

int16_t key_waiting()
{
    if (g_adapter.mode != DEFAULT_MODE && term_has_screen()) {
        present_graphics(false);
        term_flush();
    }
    if (have_key())
        return 1;
    if (g_model_keys || g_input_ended)
        return 0;
    read_input(0);
    if (!have_key())
        expire_pending();
    return have_key() ? 1 : 0;
}

void push_test_keys(const char* keys, size_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(keys);
    g_keys.insert(g_keys.end(), bytes, bytes + count);
}

size_t count_test_keys()
{
    return g_keys.size() - g_key_head;
}
