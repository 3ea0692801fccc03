/* Wuffs' GIF decoder as a peer of the decoding benchmark: built only when
 * the bench is given the path of Wuffs' single-file release
 * (release/c/wuffs-v0.4.c of github.com/google/wuffs), always at -O3, as
 * Wuffs is meant to be built.  Nothing of Wuffs is kept in this tree. */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include WUFFS_SOURCE

#include <stdlib.h>

#include "wuffs_peer.h"

/* Reused from run to run, as a viewer would keep them. */
static wuffs_gif__decoder g_decoder;
static uint8_t* g_workbuf = NULL;
static size_t g_workbuf_size = 0;

int wuffs_peer_decode(const uint8_t* gif, size_t size, uint8_t* palette_and_pixels, size_t capacity)
{
    wuffs_base__status status = wuffs_gif__decoder__initialize(
        &g_decoder, sizeof g_decoder, WUFFS_VERSION, WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (!wuffs_base__status__is_ok(&status))
        return -1;
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)gif, size, true);
    wuffs_base__image_config config;
    status = wuffs_gif__decoder__decode_image_config(&g_decoder, &config, &src);
    if (!wuffs_base__status__is_ok(&status))
        return -1;
    uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
    uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
    /* Palette indexes, one byte a pixel, as the other decoders give. */
    wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    wuffs_base__pixel_buffer buffer;
    status = wuffs_base__pixel_buffer__set_from_slice(&buffer, &config.pixcfg,
                                                      wuffs_base__make_slice_u8(palette_and_pixels, capacity));
    if (!wuffs_base__status__is_ok(&status))
        return -1;
    size_t need = (size_t)wuffs_gif__decoder__workbuf_len(&g_decoder).max_incl;
    if (need > g_workbuf_size) {
        free(g_workbuf);
        g_workbuf = (uint8_t*)malloc(need);
        g_workbuf_size = g_workbuf == NULL ? 0 : need;
        if (g_workbuf == NULL)
            return -1;
    }
    status = wuffs_gif__decoder__decode_frame(&g_decoder, &buffer, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                              wuffs_base__make_slice_u8(g_workbuf, g_workbuf_size), NULL);
    return wuffs_base__status__is_ok(&status) ? 0 : -1;
}
