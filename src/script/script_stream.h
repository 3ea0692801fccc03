// The script's byte stream: a buffered reader over a file descriptor with the
// text-mode reading rules of the PC's files.  Private to src/script.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SCRIPT_BUFFER_SIZE = 1 << 16; // bytes read from the file at a time
constexpr int SCRIPT_EOF = -1;

struct script_stream {
    int fd;          // -1 when closed
    size_t position; // next byte in buffer, 0..length
    size_t length;   // bytes in buffer, 0..SCRIPT_BUFFER_SIZE; cut to position at the end
    bool file_ended; // no more reads of the file: it gave its end or a read error, or the stream ended
    bool ended;      // end of stream: file end or the first 0x1A, for every later read
    int put_back;    // a byte put back, 0..255, or -1 for none
    uint8_t buffer[SCRIPT_BUFFER_SIZE];
};

// Open the named file on the stream.  Returns false when it cannot be opened
// (a directory counts as that); the stream is then closed.
bool open_script_stream(script_stream* s, const char* file_name);

// Close the stream's file, if open.
void close_script_stream(script_stream* s);

// The next byte 0..255 after the reading rules, or SCRIPT_EOF at the end of
// the stream and on every read after it.  CR LF reads as LF; 0x1A ends the
// stream; a read error reads as the end.
int read_script_byte_slowly(script_stream* s);

// The same, with the common case (a plain byte in the buffer) inline.
inline int read_script_byte(script_stream* s)
{
    if (s->put_back < 0 && s->position < s->length) {
        uint8_t b = s->buffer[s->position];
        if (b != 0x0D && b != 0x1A) {
            ++s->position;
            return b;
        }
    }
    return read_script_byte_slowly(s);
}

// Put one byte back: it is the next one read.  SCRIPT_EOF puts nothing back.
void put_back_script_byte(script_stream* s, int b);

// The bytes that stand in the buffer, still to be read, as they are in the
// file; none while a byte is put back, none after the end of the stream.  For readers that take runs of bytes
// the reading rules leave alone, with skip_script_bytes.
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
