// The fuzz targets.  Each takes one input of any bytes, runs it through one
// part of the program and abort()s when a check on the result fails; it
// returns 0 otherwise.  fuzz_main.cpp makes one libFuzzer binary of each, and
// fuzz_regressions_test.cpp replays the kept inputs through all of them.
//
// The input formats are described in fuzz/README.md.
#pragma once

#include <cstddef>
#include <cstdint>

// A GIF87a stream after its signature, shown on the screen model; keys first.
int fuzz_picture(const uint8_t* data, size_t size);

// A script file played on the screen model; keys first.
int fuzz_script(const uint8_t* data, size_t size);

// Terminal input in chunks with the time after each through the key decoder.
int fuzz_keys(const uint8_t* data, size_t size);

// Text and text operations through the terminal writer, whose output is then
// checked byte by byte and replayed in a terminal emulator.
int fuzz_text(const uint8_t* data, size_t size);

// A script source built, and any bytes dumped as a source and built back.
int fuzz_source(const uint8_t* data, size_t size);

// A framebuffer drawn by the graphics presenter on a terminal of any size,
// kind and replies, through the terminal writer, then checked.
int fuzz_presenter(const uint8_t* data, size_t size);

// An image file of any kind made into a picture by zorek-script's picture.
int fuzz_image(const uint8_t* data, size_t size);

// An input split into keys and the rest: byte 0 is the number of key bytes,
// which follow it; fewer when the input ends first.
struct keyed_input {
    const uint8_t* keys;
    size_t key_count;
    const uint8_t* rest;
    size_t rest_count;
};

// Split data (size >= 1) as keyed_input describes.
inline keyed_input split_keyed_input(const uint8_t* data, size_t size)
{
    size_t keys = data[0] < size - 1 ? data[0] : size - 1;
    return keyed_input{data + 1, keys, data + 1 + keys, size - 1 - keys};
}

// Report a failed check on stderr and abort, so that libFuzzer keeps the
// input and the test replaying it fails.
[[noreturn]] void fail_fuzz_check(const char* target, const char* what);
