/* Wuffs' GIF decoder, for the decoding benchmark (bench/wuffs_peer.c). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The size of the palette that leads palette_and_pixels. */
#define WUFFS_PEER_PALETTE_SIZE 1024

/* Decode the first frame of the GIF in gif (size bytes) into
 * palette_and_pixels: a 1024-byte palette, then one byte a pixel (capacity
 * bytes in all).  Returns 0, or -1 when Wuffs refuses it. */
int wuffs_peer_decode(const uint8_t* gif, size_t size, uint8_t* palette_and_pixels, size_t capacity);

#ifdef __cplusplus
}
#endif
