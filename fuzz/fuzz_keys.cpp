// Fuzz target: the key decoder.
//
// The bytes come in chunks, each followed by the time that passes before the
// next.  Every output buffer is exactly as large as the decoder's contract
// asks for and lives on the heap, so that a code written past it is caught by
// AddressSanitizer.  A second decoder is given the same bytes one at a time:
// as the decoder keeps no clock, how the bytes are split between calls must
// not change the keys.
#include <cstring>
#include <vector>

#include "fuzz_targets.h"
#include "screen/input/key_decoder.h"

namespace {

constexpr const char* TARGET = "fuzz_keys";
constexpr size_t EXPIRE_CODES = 4; // what expire_key_decoder may write

// Room for the codes of one byte, 2 * 1 + 4, and for a timeout.
std::vector<int16_t> g_one_byte_out(6);
std::vector<int16_t> g_expire_out(EXPIRE_CODES);

// Check one call's codes: each 0..255, and an extended key's 0 followed by
// its scan code (never 0) in the same call.
void check_codes(const int16_t* codes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (codes[i] < 0 || codes[i] > 255)
            fail_fuzz_check(TARGET, "a code outside 0..255");
        if (codes[i] == 0) {
            if (i + 1 == count)
                fail_fuzz_check(TARGET, "an extended key's 0 without its scan code");
            if (codes[i + 1] == 0)
                fail_fuzz_check(TARGET, "an extended key with scan code 0");
            i++;
        }
    }
}

// Check the decoder record against the ranges its fields are declared with.
void check_record(const key_decoder* d)
{
    if (d->count > KEY_SEQUENCE_MAX || d->count > sizeof d->pending)
        fail_fuzz_check(TARGET, "more pending bytes than a sequence may hold");
    if (d->want > 3)
        fail_fuzz_check(TARGET, "more than three UTF-8 continuation bytes awaited");
    if (d->skipped > KEY_STRING_MAX)
        fail_fuzz_check(TARGET, "a control string swallowed past its limit");
}

// True when two decoders hold the same pending unit and the same report.
bool same_record(const key_decoder& a, const key_decoder& b)
{
    return a.count == b.count && std::memcmp(a.pending, b.pending, a.count) == 0 && a.state == b.state &&
           a.want == b.want && a.alt == b.alt && a.skipped == b.skipped && a.reports_owed == b.reports_owed &&
           a.report_row == b.report_row && a.report_column == b.report_column;
}

// Decode bytes with d into out, which holds exactly 2 * count + 4 codes,
// check the codes, and append them to keys.
void decode_into(key_decoder* d, const uint8_t* bytes, size_t count, int16_t* out, std::vector<int16_t>* keys)
{
    size_t n = decode_keys(d, bytes, count, out);
    if (n > 2 * count + 4)
        fail_fuzz_check(TARGET, "decode_keys wrote more than 2 * count + 4 codes");
    check_codes(out, n);
    check_record(d);
    keys->insert(keys->end(), out, out + n);
}

// Let elapsed_ms pass with d, check the codes and append them to keys.
void expire_into(key_decoder* d, int elapsed_ms, std::vector<int16_t>* keys)
{
    key_decoder before = *d;
    int16_t* out = g_expire_out.data();
    size_t n = expire_key_decoder(d, elapsed_ms, out);
    if (n > EXPIRE_CODES)
        fail_fuzz_check(TARGET, "expire_key_decoder wrote more than 4 codes");
    check_codes(out, n);
    check_record(d);
    if (elapsed_ms < KEY_ESC_TIMEOUT_MS) {
        if (n != 0 || std::memcmp(&before, d, sizeof before) != 0)
            fail_fuzz_check(TARGET, "the decoder changed before the Esc timeout");
    } else if (key_decoder_pending(d)) {
        fail_fuzz_check(TARGET, "bytes still pending after the Esc timeout");
    }
    keys->insert(keys->end(), out, out + n);
}

} // namespace

int fuzz_keys(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    key_decoder whole, bytewise;
    init_key_decoder(&whole);
    init_key_decoder(&bytewise);
    // Byte 0: bits 0 and 1 are the cursor position reports owed, 0..3.
    whole.reports_owed = bytewise.reports_owed = static_cast<uint8_t>(data[0] & 3);
    std::vector<int16_t> whole_keys, bytewise_keys;

    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        int elapsed_ms = at < size ? data[at++] : 0;
        if (length > size - at)
            length = size - at;
        const uint8_t* bytes = data + at;
        at += length;

        std::vector<int16_t> out(2 * length + 4);
        decode_into(&whole, bytes, length, out.data(), &whole_keys);
        for (size_t i = 0; i < length; i++)
            decode_into(&bytewise, bytes + i, 1, g_one_byte_out.data(), &bytewise_keys);
        if (whole_keys != bytewise_keys)
            fail_fuzz_check(TARGET, "the keys depend on how the bytes are split");
        if (!same_record(whole, bytewise))
            fail_fuzz_check(TARGET, "the pending state depends on how the bytes are split");

        expire_into(&whole, elapsed_ms, &whole_keys);
        expire_into(&bytewise, elapsed_ms, &bytewise_keys);
        if (whole_keys != bytewise_keys)
            fail_fuzz_check(TARGET, "the keys after a timeout depend on how the bytes were split");
    }
    return 0;
}
