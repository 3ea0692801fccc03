/* libnsgif's GIF decoder, for the decoding benchmark (bench/nsgif_peer.c). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decode the first frame of the GIF in gif (size bytes) into
 * pixels: four bytes a pixel (R, G, B, A), width times height of them in
 * capacity bytes.  Returns 0, or -1 when libnsgif refuses it or the frame
 * does not fit. */
int nsgif_peer_decode(const uint8_t* gif, size_t size, uint8_t* pixels, size_t capacity);

#ifdef __cplusplus
}
#endif
