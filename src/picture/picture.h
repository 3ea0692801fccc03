// The picture viewer: GIF87a header and colour tables, video mode choice, the
// LZW decoder and the placing of decoded rows on the screen.  Its whole
// interface; gif.h, lzw.h and placement.h are its files' own, which its
// tests, the benchmarks and the fuzzers also reach.
#pragma once

#include <cstdint>
#include <cstdio>

// Show the GIF87a picture whose stream stands right after its six signature
// bytes, until a key is pressed.  Returns STATUS_NO_MODE when the chosen mode
// cannot be set (nothing drawn), otherwise the decoder's status.  Does not
// close the stream.
int16_t view_gif(FILE* stream);
