// The key decoder: bytes read from a terminal in raw mode, and the time since
// the last of them, in; PC key codes out, as the BIOS keyboard gives them.
// Pure: no I/O, no clock, no state beyond the decoder record.
//
// Printable ASCII is itself, UTF-8 its code page 437 code (or nothing),
// Enter 13, Backspace 8, Tab 9, Ctrl+letter 1..26, a lone Esc 27 after
// KEY_ESC_TIMEOUT_MS.  An extended key is two codes: 0, then its BIOS scan
// code.  The sequences of xterm-like terminals, the Linux console, rxvt and
// tmux are known; any other sequence, and terminal replies (cursor position
// reports, device attributes, focus events, paste markers, control strings),
// are dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>

// A lone Esc is told from the start of a sequence by this wait.
constexpr int KEY_ESC_TIMEOUT_MS = 50;

// While the terminal owes replies, an ESC waits this long for the rest of its
// sequence (a slow link sends a reply in pieces), and the terminal's silence
// this long ends the owing: it answers no more.
constexpr int KEY_REPLY_WAIT_MS = 1000;

// A CSI or SS3 sequence longer than this is a runaway: swallowed to its final
// byte and dropped.
constexpr int KEY_SEQUENCE_MAX = 32;

// A control string (DCS, OSC, APC, PM, SOS) longer than this is dropped and
// decoding starts afresh with the next byte.
constexpr int KEY_STRING_MAX = 1024;

struct key_decoder {
    uint8_t pending[64];    // bytes of the unit being decoded, from its first byte
    uint8_t count;          // 0..KEY_SEQUENCE_MAX bytes in pending
    uint8_t state;          // what the pending bytes are (internal)
    uint8_t want;           // UTF-8 continuation bytes still to come, 0..3
    bool alt;               // the sequence came after an extra ESC (meta sends escape)
    uint16_t skipped;       // bytes of a control string swallowed, 0..KEY_STRING_MAX
    uint8_t reports_owed;   // 0..255 cursor reports asked and not yet come, set by the caller:
                            // while any is owed, every CSI row;col R is a report, not F3
    bool replies_owed;      // set by the caller once the terminal is asked; until the reply to
                            // the device attributes request (asked last) or KEY_REPLY_WAIT_MS
                            // of silence, an ESC waits that long for the rest of its sequence
                            // and every CSI row;col R is a report
    uint16_t report_row;    // last cursor position report dropped, 1..; 0 when none
    uint16_t report_column; // its column, 1..; 0 when none
};

// Make the decoder empty: nothing pending, no report seen.
void init_key_decoder(key_decoder* d);

// Feed bytes that just arrived.  Writes the PC key codes they complete into
// out (each 0..255; an extended key is 0 then its scan code); out must hold
// 2 * count + 4 codes.  A prefix that may still grow into a sequence stays
// pending.  Returns the number of codes written.
size_t decode_keys(key_decoder* d, const uint8_t* bytes, size_t count, int16_t* out);

// Called when no byte has come for elapsed_ms since the last ones.  Once the
// pending unit has waited its time (KEY_ESC_TIMEOUT_MS, or KEY_REPLY_WAIT_MS
// for one that starts with ESC while replies are owed), a pending lone ESC
// gives 27 (ESC ESC gives 27 27), a lone ESC [ / ESC O / ESC P (and the other
// control string introducers) gives Alt of that key, and any other incomplete
// sequence is dropped whole; from KEY_REPLY_WAIT_MS on no reply is owed any
// more.  Before that nothing changes.  out must hold 4 codes.  Returns codes
// written.
size_t expire_key_decoder(key_decoder* d, int elapsed_ms, int16_t* out);

// True when bytes are pending.
bool key_decoder_pending(const key_decoder* d);

// How long after the last bytes expire_key_decoder changes something: the
// pending unit's wait, or KEY_REPLY_WAIT_MS while replies are owed; -1 when
// nothing waits (no timeout).
int key_decoder_wait_ms(const key_decoder* d);
