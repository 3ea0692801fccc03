#!/usr/bin/env python3
"""Writes the bundled ZOREK example pictures next to this file.

    python3 make_examples.py          write the pictures
    python3 make_examples.py --check  check the files on disk: they match what this
                                      generator writes, and every GIF decodes back to
                                      its pixels

The tour's scripts are sources (*.zs) that the build makes into scripts with
zorek-script.

Standard library only; the output is the same byte for byte on every run and host
(all picture arithmetic is integer arithmetic).
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# A 5 x 5 block font for the name on the monochrome picture.
BIG_LETTERS = {
    "Z": ["#####", "   # ", "  #  ", " #   ", "#####"],
    "O": [" ### ", "#   #", "#   #", "#   #", " ### "],
    "R": ["#### ", "#   #", "#### ", "#  # ", "#   #"],
    "E": ["#####", "#    ", "#### ", "#    ", "#####"],
    "K": ["#   #", "#  # ", "###  ", "#  # ", "#   #"],
}


# ---------------------------------------------------------------------------
# GIF87a encoder
# ---------------------------------------------------------------------------

MAX_CODE_SIZE = 12     # GIF codes are at most 12 bits
MAX_CODES = 1 << MAX_CODE_SIZE


class BitWriter:
    """Packs codes least significant bit first into bytes."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, code, size):
        self.acc |= code << self.bits
        self.bits += size
        while self.bits >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.bits -= 8

    def flush(self):
        if self.bits:
            self.out.append(self.acc & 0xFF)
        self.acc = self.bits = 0
        return bytes(self.out)


def lzw_encode(pixels, min_code_size):
    """GIF LZW: clear code first, codes growing to 12 bits, a clear code whenever
    the table fills, then the end code."""
    clear_code = 1 << min_code_size
    end_code = clear_code + 1
    writer = BitWriter()

    def reset():
        return {}, clear_code + 2, min_code_size + 1

    table, next_code, size = reset()
    writer.put(clear_code, size)
    prefix = pixels[0]
    for pixel in pixels[1:]:
        key = (prefix << 8) | pixel
        if key in table:
            prefix = table[key]
            continue
        writer.put(prefix, size)
        table[key] = next_code
        next_code += 1
        # The decoder adds each entry one code later than we do, so a new code
        # size starts with the code after the one that needed it.
        if next_code > (1 << size) and size < MAX_CODE_SIZE:
            size += 1
        if next_code == MAX_CODES:
            writer.put(clear_code, size)
            table, next_code, size = reset()
        prefix = pixel
    writer.put(prefix, size)
    # Reading that last code, the decoder adds its entry and may widen the codes
    # before it reads the end code.
    if next_code == (1 << size) and size < MAX_CODE_SIZE:
        size += 1
    writer.put(end_code, size)
    return writer.flush()


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)   # block terminator
    return bytes(out)


def interlace_order(height):
    """Row numbers in the order an interlaced GIF stores them."""
    rows = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        rows += range(start, height, step)
    return rows


def gif87a(width, height, palette, rows, interlaced=False):
    """A one-image GIF87a file. rows: height lists of width colour indices."""
    bits = max(1, (len(palette) - 1).bit_length())
    assert len(palette) == 1 << bits and bits <= 8
    out = bytearray(b"GIF87a")
    out += width.to_bytes(2, "little") + height.to_bytes(2, "little")
    # Global colour table present, 8 bits of colour resolution, table size 2^bits.
    out += bytes([0x80 | (7 << 4) | (bits - 1), 0, 0])
    for r, g, b in palette:
        out += bytes([r, g, b])
    out += b"\x2C" + bytes(4)          # image separator, left 0, top 0
    out += width.to_bytes(2, "little") + height.to_bytes(2, "little")
    out.append(0x40 if interlaced else 0x00)
    order = interlace_order(height) if interlaced else range(height)
    pixels = bytearray()
    for y in order:
        pixels += bytes(rows[y])
    min_code_size = max(2, bits)
    out.append(min_code_size)
    out += sub_blocks(lzw_encode(pixels, min_code_size))
    out.append(0x3B)                   # trailer
    return bytes(out)

# ---------------------------------------------------------------------------
# The pictures
# ---------------------------------------------------------------------------


def sine_table():
    """256 steps of a full turn, -127..127, from Bhaskara's integer approximation."""
    half = []
    for t in range(128):
        p = t * (128 - t)
        half.append(127 * 4 * p // (20480 - p))
    return half + [-v for v in half]


SINE = sine_table()

EGA_PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]


def plasma():
    """320 x 200, 256 colours: four sine waves summed, over a cyclic rainbow."""
    width, height = 320, 200
    palette = [(128 + SINE[i], 128 + SINE[(i + 85) & 255], 128 + SINE[(i + 170) & 255])
               for i in range(256)]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r = math.isqrt((x - 160) ** 2 + (y - 100) ** 2)
            v = (SINE[(x * 256 // 160) & 255]
                 + SINE[(y * 256 // 100 + 64) & 255]
                 + SINE[((x + 2 * y) * 256 // 240) & 255]
                 + SINE[(r * 256 // 64) & 255])
            row.append((v // 2) & 255)
        rows.append(row)
    return width, height, palette, rows, False


def rings():
    """640 x 480, 16 colours, interlaced: rings on a checkerboard."""
    width, height = 640, 480
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            d = math.isqrt((x - 320) ** 2 + (y - 240) ** 2)
            if d < 224:
                row.append(1 + (d // 16) % 15)
            elif d < 230:
                row.append(15)
            else:
                row.append(8 if (x // 40 + y // 40) % 2 else 0)
        rows.append(row)
    return width, height, EGA_PALETTE, rows, True


def mono():
    """320 x 200, 2 colours: a checker border, the name in big letters, stripes."""
    width, height = 320, 200
    scale = 9
    word_width = (5 * 6 - 1) * scale
    left, top = (width - word_width) // 2, 50
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if x < 20 or x >= width - 20 or y < 20 or y >= height - 20:
                lit = (x // 10 + y // 10) % 2
            elif 130 <= y < 160:
                lit = 1 if (x + y) // 6 % 2 else 0
            else:
                lit = 0
                cx, cy = (x - left) // scale, (y - top) // scale
                if 0 <= cy < 5 and 0 <= x - left < word_width and cx % 6 < 5:
                    lit = 1 if BIG_LETTERS["ZOREK"[cx // 6]][cy][cx % 6] == "#" else 0
            row.append(lit)
        rows.append(row)
    return width, height, [(0, 0, 0), (255, 255, 255)], rows, False


PICTURES = {
    "plasma.gif": plasma,
    "rings.gif": rings,
    "mono.gif": mono,
}

# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------


def gif_decode(data):
    """An independent GIF87a reader: (width, height, palette, rows, interlaced)."""
    assert data[:6] == b"GIF87a", "signature"
    flags = data[10]
    count = 2 << (flags & 7)
    pos = 13
    palette = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(count)]
    pos += 3 * count
    assert data[pos] == 0x2C, "image separator"
    left, top, width, height = (int.from_bytes(data[pos + 1 + 2 * i:pos + 3 + 2 * i], "little")
                                for i in range(4))
    assert (left, top) == (0, 0)
    image_flags = data[pos + 9]
    assert image_flags & 0x80 == 0, "no local colour table expected"
    min_code_size = data[pos + 10]
    pos += 11
    stream = bytearray()
    while data[pos]:
        assert data[pos] <= 255
        stream += data[pos + 1:pos + 1 + data[pos]]
        pos += 1 + data[pos]
    assert data[pos + 1:] == b"\x3B", "block terminator then trailer"

    clear_code = 1 << min_code_size
    end_code = clear_code + 1
    bitpos = 0
    out = bytearray()
    table = None
    prev = None
    size = min_code_size + 1
    codes = 0
    while True:
        assert bitpos + size <= len(stream) * 8, "data ends without an end code"
        code = 0
        for i in range(size):
            bit = (stream[(bitpos + i) >> 3] >> ((bitpos + i) & 7)) & 1
            code |= bit << i
        bitpos += size
        codes += 1
        if codes == 1:
            assert code == clear_code, "the data starts with a clear code"
        if code == clear_code:
            table = [bytes([i]) for i in range(clear_code)] + [b"", b""]
            size = min_code_size + 1
            prev = None
            continue
        if code == end_code:
            break
        if prev is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            if len(table) < MAX_CODES:
                table.append(prev + entry[:1])
        else:
            assert code == len(table), "code %d beyond the table" % code
            entry = prev + prev[:1]
            table.append(entry)
        out += entry
        prev = entry
        if len(table) == (1 << size) and size < MAX_CODE_SIZE:
            size += 1
    assert (len(stream) * 8 - bitpos) < 8, "bytes after the end code"
    assert len(out) == width * height, "%d pixels for %d" % (len(out), width * height)
    interlaced = bool(image_flags & 0x40)
    order = interlace_order(height) if interlaced else range(height)
    rows = [None] * height
    for i, y in enumerate(order):
        rows[y] = list(out[i * width:(i + 1) * width])
    return width, height, palette, rows, interlaced


def check():
    failures = 0
    outputs = build()
    for name, data in outputs.items():
        path = os.path.join(HERE, name)
        try:
            with open(path, "rb") as f:
                on_disk = f.read()
            if on_disk != data:
                raise AssertionError("differs from what the generator writes; regenerate")
            decoded = gif_decode(on_disk)
            assert decoded == PICTURES[name](), "decodes to other pixels"
            assert len(on_disk) < 100_000, "%d bytes is too large" % len(on_disk)
            print("ok    %-13s %6d bytes" % (name, len(on_disk)))
        except (AssertionError, OSError) as e:
            failures += 1
            print("FAIL  %-13s %s" % (name, e))
    return 1 if failures else 0


def check_encoder():
    """Round trips that reach every code size, a full table and a late end code."""
    for size, pixels in [
        (2, [0]), (2, [1, 1]), (2, [0, 1, 2, 3] * 3),
        (8, list(range(256)) * 40),                       # table fills repeatedly
        (4, [(i * 7 + i // 13) % 16 for i in range(20000)]),
    ] + [(2, [i % 4 for i in range(n)]) for n in range(1, 200)]:
        width = len(pixels)
        palette = [(i, i, i) for i in range(1 << max(1, size))]
        data = gif87a(width, 1, palette, [pixels])
        assert gif_decode(data)[3][0] == pixels, "round trip of %d pixels" % width


def build():
    return {name: gif87a(*make()) for name, make in PICTURES.items()}


def main(argv):
    if argv[1:] == ["--check"]:
        check_encoder()
        return check()
    if argv[1:]:
        print(__doc__.strip())
        return 2
    for name, data in build().items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print("wrote %-13s %6d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
