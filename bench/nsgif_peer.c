/* libnsgif, NetSurf's GIF decoder, as a peer of the decoding benchmark:
 * built only when the bench is given the path of its source tree
 * (github.com/netsurf-browser/libnsgif), at -O3 as Wuffs is.  Nothing of
 * libnsgif is kept in this tree.
 *
 * libnsgif always decodes to 32 bits a pixel, so its figure includes a
 * palette look-up and four bytes a pixel, as stb_image's does.  Its bitmap
 * is the caller's frame, made once, as ours and Wuffs' are; only the decoder
 * object is made anew for each picture, as a viewer opening a file does. */
#include <stddef.h> /* before nsgif.h, which uses size_t without it */

#include <nsgif.h>

#include "nsgif_peer.h"

/* The caller's frame, handed to libnsgif as its one bitmap. */
static uint8_t* g_pixels = NULL;
static size_t g_capacity = 0;

static nsgif_bitmap_t* peer_bitmap_create(int width, int height)
{
    if (width <= 0 || height <= 0 || (size_t)width * (size_t)height * 4 > g_capacity)
        return NULL;
    return g_pixels;
}

static void peer_bitmap_destroy(nsgif_bitmap_t* bitmap)
{
    (void)bitmap; /* the caller's frame */
}

static uint8_t* peer_bitmap_get_buffer(nsgif_bitmap_t* bitmap)
{
    return (uint8_t*)bitmap;
}

static const nsgif_bitmap_cb_vt PEER_BITMAP = {
    .create = peer_bitmap_create,
    .destroy = peer_bitmap_destroy,
    .get_buffer = peer_bitmap_get_buffer,
};

int nsgif_peer_decode(const uint8_t* gif, size_t size, uint8_t* pixels, size_t capacity)
{
    nsgif_t* decoder = NULL;
    if (nsgif_create(&PEER_BITMAP, NSGIF_BITMAP_FMT_R8G8B8A8, &decoder) != NSGIF_OK)
        return -1;
    g_pixels = pixels;
    g_capacity = capacity;
    /* The pictures are whole, their trailer included: the scan finds it. */
    int scanned = nsgif_data_scan(decoder, size, gif) == NSGIF_OK;
    nsgif_data_complete(decoder);
    nsgif_rect_t area;
    uint32_t delay = 0, frame = 0;
    nsgif_bitmap_t* bitmap = NULL;
    int status = scanned && nsgif_frame_prepare(decoder, &area, &delay, &frame) == NSGIF_OK &&
                         nsgif_frame_decode(decoder, frame, &bitmap) == NSGIF_OK && bitmap == pixels
                     ? 0
                     : -1;
    nsgif_destroy(decoder);
    return status;
}
