// The script's byte stream: a buffered reader over a file descriptor with the
// text-mode reading rules of the PC's files.  Private to src/script.
//
// The descriptor opened at the start is the one read to the end, also after a
// rewind, so that a jump always searches the file that is playing, whatever
// is renamed over its name or removed meanwhile.  A regular file is read
// from the start again by seeking to it.  A file that cannot be (a pipe, a
// FIFO, a device) is read once: every byte read from it is kept in an
// unlinked temporary file, the spool, and a rewind reads the spool from its
// first byte before it reads on from the descriptor.  Memory stays one
// buffer whatever the size; the disk bounds what can be kept, short of a
// reserve left free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/script_format.h"

constexpr size_t SCRIPT_BUFFER_SIZE = 1 << 16; // bytes read from the file at a time

// Bytes after the buffer, never filled, that readers of runs of bytes in it
// may read sixteen at a time past a run's end (out_text_run does).
constexpr size_t SCRIPT_BUFFER_SLACK = 16;

// The most the spool keeps: an endless source (a device) fills no disk for a
// script that may never jump.
constexpr uint64_t SCRIPT_SPOOL_MAX = uint64_t{1} << 30;

// The spool's filesystem keeps this reserve free for everyone else: the
// smaller of a twentieth of it and 64 MiB, so that a small filesystem (a
// tmpfs of a few MiB) still keeps a small script.
constexpr uint64_t SCRIPT_SPOOL_RESERVE_MAX = uint64_t{64} << 20;
constexpr uint64_t SCRIPT_SPOOL_RESERVE_PART = 20;

// keep_error when the spool was given up at SCRIPT_SPOOL_MAX or the reserve.
constexpr int SCRIPT_KEEP_TOO_LARGE = -1;

struct script_stream {
    int fd;              // -1 when closed
    size_t position;     // next byte in buffer, 0..length
    size_t length;       // bytes in buffer, 0..SCRIPT_BUFFER_SIZE; cut to position at the end
    bool file_ended;     // no more reads of the file: it gave its end or a read error, or the stream ended
    bool ended;          // end of stream: file end or the first 0x1A, for every later read
    int put_back;        // a byte put back, 0..255, or -1 for none
    int read_error;      // errno of the read (or seek) that ended the stream early since the last rewind; 0 none
    bool read_once;      // fd is not a regular file: rewinds read the spool
    bool fd_ended;       // read_once: fd gave its end or a read error and is never read again
    int spool_fd;        // read_once: the spool, or -1 (it could not be made, written or read)
    int keep_error;      // read_once: why the spool is lost, an errno value or SCRIPT_KEEP_TOO_LARGE; 0 kept
    uint64_t spool_size; // read_once: bytes read from fd so far, all kept in the spool
    uint64_t spool_next; // read_once: next spool byte a refill reads, 0..spool_size; at spool_size fd is read
    uint64_t spool_max;  // read_once: 0..SCRIPT_SPOOL_MAX bytes the spool may keep; lower only in tests
    uint64_t base;       // the file offset of buffer[0]
    uint8_t buffer[SCRIPT_BUFFER_SIZE + SCRIPT_BUFFER_SLACK];
};

// Whether a filesystem of total bytes, free of them available, can take
// count bytes more and still keep its reserve (SCRIPT_SPOOL_RESERVE_*).
bool spool_keeps_reserve(uint64_t total, uint64_t free, uint64_t count);

// Open the named file on the stream, as open_script_descriptor does.
// Returns false when it cannot be opened (a directory counts as that); the
// stream is then closed.
bool open_script_stream(script_stream* s, const char* file_name);

// Take over fd, open for reading at its first head_count bytes
// (0..SCRIPT_BUFFER_SIZE), which were already read into head and are read
// first.  For a file that is not a regular file, makes the spool in $TMPDIR
// or /tmp; without one (it could not be made or written, or it would pass
// spool_max or its filesystem's reserve) the stream still reads to the end,
// and only rewind_script_stream fails, keep_error saying why.
void open_script_descriptor(script_stream* s, int fd, const uint8_t* head, size_t head_count);

// Read the stream again from its first byte, as a fresh open would: a
// regular file from its descriptor's start, any other from the spool.
// Returns false, with the stream as it was, when the seek failed (its errno
// in read_error) or the spool was lost (it could not be made, written or
// read).
bool rewind_script_stream(script_stream* s);

// Close the stream's file and spool, if open.
void close_script_stream(script_stream* s);

// The next byte 0..255 after the reading rules (script_format.h), or
// SCRIPT_EOF at the end of the stream and on every read after it; a read
// error reads as the end, and is kept in read_error.
int read_script_byte_slowly(script_stream* s);

// The same, with the common case (a byte no rule changes, in the buffer)
// inline.
__attribute__((always_inline)) inline int read_script_byte(script_stream* s)
{
    if (s->put_back < 0 && s->position < s->length) {
        uint8_t b = s->buffer[s->position];
        if (reads_as_itself(b)) {
            ++s->position;
            return b;
        }
    }
    return read_script_byte_slowly(s);
}

// The file offset of the next byte the buffer gives (a byte put back stands
// just before it).
inline uint64_t tell_script_stream(const script_stream* s)
{
    return s->base + s->position;
}

// Put one byte back: it is the next one read.  SCRIPT_EOF puts nothing back.
void put_back_script_byte(script_stream* s, int b);

// The token of the command byte b just read from the stream: its operands
// read as decode_script_step says, SC_CLEAR's put back to be read next.  B
// is b where it is known when compiling, so that the command's row of the
// table folds into the few tests its rules come to; 0 where it is not.
template <int B>
__attribute__((always_inline)) inline script_step read_command_step(script_stream* s, int b)
{
    const int command = B != 0 ? B : b;
    int first = read_script_byte(s);
    int second = reads_second_operand(command, first) ? read_script_byte(s) : SCRIPT_EOF;
    script_step step = decode_script_step(command, first, second);
    if (find_script_command(command).puts_back && step.kind == STEP_COMMAND)
        put_back_script_byte(s, first);
    return step;
}

// Hand visit the token that b, the byte just read from the stream (or
// SCRIPT_EOF), begins, and return what visit returns: a command's operands
// are read from the stream as decode_script_step says, and SC_CLEAR's is put
// back, to be read next.  Visit is called in a case of each command byte,
// where the byte is known when compiling, so that a player's handling of the
// token folds into what that command does.
template <typename Visit>
__attribute__((always_inline)) inline auto visit_script_step(script_stream* s, int b, Visit visit)
{
    switch (b) {
    case SC_EXIT:
        return visit(read_command_step<SC_EXIT>(s, b));
    case SC_LABEL:
        return visit(read_command_step<SC_LABEL>(s, b));
    case SC_MENU:
        return visit(read_command_step<SC_MENU>(s, b));
    case SC_GOTO:
        return visit(read_command_step<SC_GOTO>(s, b));
    case SC_CLEAR:
        return visit(read_command_step<SC_CLEAR>(s, b));
    case SC_LOCATE:
        return visit(read_command_step<SC_LOCATE>(s, b));
    case SC_KEY_EXIT:
        return visit(read_command_step<SC_KEY_EXIT>(s, b));
    case SC_PAUSE:
        return visit(read_command_step<SC_PAUSE>(s, b));
    case SC_BACK_COLOR:
        return visit(read_command_step<SC_BACK_COLOR>(s, b));
    case SC_TEXT_COLOR:
        return visit(read_command_step<SC_TEXT_COLOR>(s, b));
    default:
        if (is_script_command(b))
            return visit(read_command_step<0>(s, b));
        return visit(decode_script_step(b, SCRIPT_EOF, SCRIPT_EOF)); // the end, or a text byte
    }
}

// The bytes that stand in the buffer, still to be read, as they are in the
// file, with SCRIPT_BUFFER_SLACK readable bytes after them; none while a
// byte is put back, none after the end of the stream.
// For readers that take runs of bytes the reading rules leave alone, with
// skip_script_bytes.
inline const uint8_t* peek_script_bytes(const script_stream* s, size_t* count)
{
    *count = s->put_back < 0 ? s->length - s->position : 0;
    return s->buffer + s->position;
}

// Step over count bytes that peek_script_bytes gave.
inline void skip_script_bytes(script_stream* s, size_t count)
{
    s->position += count;
}
