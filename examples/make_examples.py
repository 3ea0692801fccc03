#!/usr/bin/env python3
"""Writes the bundled ZOREK example scripts and pictures next to this file.

    python3 make_examples.py          write the examples
    python3 make_examples.py --check  check the files on disk: they match what this
                                      generator writes, every GIF decodes back to its
                                      pixels, and every script plays to the results
                                      the tour expects without scrolling the screen

Standard library only; the output is the same byte for byte on every run and host
(all picture arithmetic is integer arithmetic).
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# Script format
# ---------------------------------------------------------------------------

# The ten command bytes and their operands.
SC_EXIT = 0xF5        # n        end the script; the result is n (never 0xF5)
SC_LABEL = 0xF6       # L x      a label marker; met in sequence, L and x are dropped
SC_MENU = 0xF7        # lo hi    wait for a key lo..hi, then go to the label of that key
SC_GOTO = 0xF8        # L        go to the first marker of label L in the file
SC_CLEAR = 0xF9       # c        clear the screen, then play c as the next byte
SC_LOCATE = 0xFA      # row col  move the text position (both from 1)
SC_KEY_EXIT = 0xFB    # x        x is dropped; wait for a key, end with its code
SC_PAUSE = 0xFC       # m        wait for a key; m == 'a' first writes "---- MORE ----"
SC_BACK_COLOR = 0xFD  # c        background colour c - 1, c 1..8
SC_TEXT_COLOR = 0xFE  # c        text colour c - 1, c 1..31 (colours 16..30 blink)

COMMANDS = range(SC_EXIT, SC_TEXT_COLOR + 1)
CTRL_Z = 0x1A         # ends a script read in text mode, wherever it stands
CR, LF = 0x0D, 0x0A   # CR LF reads as one LF, operands included

# PC text colours 0..15; BLINK + colour (16..30) blinks.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHT_GRAY = range(8)
DARK_GRAY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN = range(8, 12)
LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE = range(12, 16)
BLINK = 16

SCREEN_COLS, SCREEN_ROWS = 80, 24   # the layouts fit 80 x 24, and so 80 x 25


def operand(value):
    """One operand byte; 0x1A would end the script, so it cannot be written."""
    if not 0 <= value <= 255 or value == CTRL_Z:
        raise ValueError("operand %d cannot be written" % value)
    return value


def exit(n):
    if n == SC_EXIT:
        raise ValueError("0xF5 after 0xF5 is a character, not a result")
    return bytes([SC_EXIT, operand(n)])


def label(key):
    # A marker met in sequence drops the byte after the label byte, so that byte
    # is a line end; a jump lands on it and starts by showing it.
    code = ord(key) if isinstance(key, str) else key
    if code == SC_LABEL:
        raise ValueError("0xF6 0xF6 is a character, not a label")
    return bytes([SC_LABEL, operand(code), LF])


def menu(lo, hi):
    lo, hi = ord(lo), ord(hi)
    if lo == SC_MENU or lo > hi:
        raise ValueError("menu %d..%d accepts no key" % (lo, hi))
    return bytes([SC_MENU, operand(lo), operand(hi)])


def goto(key):
    code = ord(key)
    if code == SC_GOTO:
        raise ValueError("0xF8 0xF8 is a character, not a jump")
    return bytes([SC_GOTO, operand(code)])


def clear():
    # The byte after 0xF9 is put back and played; the next part of the script is
    # that byte, and it must not be a second 0xF9 (that would be one 0xF9 glyph).
    return bytes([SC_CLEAR])


def at(row, col):
    """Move the text position; rows and columns count from 1 (column 26 is 0x1A)."""
    if row == SC_LOCATE:
        raise ValueError("row 250 would be a character")
    return bytes([SC_LOCATE, operand(row), operand(col)])


def key_exit():
    return bytes([SC_KEY_EXIT, 0x00])


def pause(prompt=True):
    return bytes([SC_PAUSE, ord("a") if prompt else ord("-")])


def back(bg):
    if not 0 <= bg <= 7:
        raise ValueError("background %d out of range" % bg)
    return bytes([SC_BACK_COLOR, bg + 1])


def color(fg):
    if not 0 <= fg <= 30:   # operand 32 already means "a space character"
        raise ValueError("text colour %d out of range" % fg)
    return bytes([SC_TEXT_COLOR, operand(fg + 1)])


def text(s):
    """Text in code page 437; bytes that are command codes are written twice."""
    out = bytearray()
    for byte in s.encode("cp437"):
        if byte in (CTRL_Z, CR, 0x09):
            raise ValueError("text byte 0x%02X would not show as written" % byte)
        if byte == SC_LABEL:
            # 0xF6 0xF6 would also count as a marker of label 0xF6 for a jump.
            raise ValueError("keep 0xF6 out of the text of a script with jumps")
        out += bytes([byte, byte]) if byte in COMMANDS else bytes([byte])
    return bytes(out)


def script(*parts):
    """Join commands (bytes) and text (str) into one script file."""
    data = bytearray()
    for part in parts:
        data += text(part) if isinstance(part, str) else part
    if CTRL_Z in data:
        raise ValueError("0x1A in a script")
    if bytes([CR, LF]) in data:
        # An operand 13 (row 13, colour 12) right before a line end would merge
        # with it into one LF.
        raise ValueError("CR LF at byte %d" % data.index(bytes([CR, LF])))
    return bytes(data)


def centred(row, s):
    return at(row, (SCREEN_COLS - len(s)) // 2 + 1) + text(s)


def title_bar(s, fg=YELLOW, bg=BLUE):
    """A full-width bar on row 1 with the title in its middle."""
    left = (SCREEN_COLS - len(s)) // 2
    line = " " * left + s + " " * (SCREEN_COLS - left - len(s))
    return back(bg) + color(fg) + at(1, 1) + text(line) + back(BLACK)


# A 5 x 5 block font for the title, drawn two columns per dot.
BIG_LETTERS = {
    "Z": ["#####", "   # ", "  #  ", " #   ", "#####"],
    "O": [" ### ", "#   #", "#   #", "#   #", " ### "],
    "R": ["#### ", "#   #", "#### ", "#  # ", "#   #"],
    "E": ["#####", "#    ", "#### ", "#    ", "#####"],
    "K": ["#   #", "#  # ", "###  ", "#  # ", "#   #"],
}


def big_word(row, col, word, colours):
    parts = bytearray()
    for i, (letter, fg) in enumerate(zip(word, colours)):
        parts += color(fg)
        for dy, line in enumerate(BIG_LETTERS[letter]):
            parts += at(row + dy, col + i * 12)
            parts += text("".join("██" if dot == "#" else "  " for dot in line))
    return bytes(parts)


def frame(top, left, height, width, fg, bg):
    """A double-line box; its inside is painted in the background colour."""
    parts = bytearray(back(bg) + color(fg))
    parts += at(top, left) + text("╔" + "═" * (width - 2) + "╗")
    for row in range(top + 1, top + height - 1):
        parts += at(row, left) + text("║" + " " * (width - 2) + "║")
    parts += at(top + height - 1, left) + text("╚" + "═" * (width - 2) + "╝")
    return bytes(parts)


def choice(row, key, words, fg=WHITE):
    return at(row, 22) + color(YELLOW) + text(key) + color(fg) + text("  " + words)


def welcome_scr():
    return script(
        back(BLUE), clear(),
        frame(2, 9, 10, 64, LIGHT_CYAN, BLUE),
        big_word(4, 12, "ZOREK", [LIGHT_RED, YELLOW, LIGHT_GREEN, LIGHT_CYAN, LIGHT_MAGENTA]),
        color(WHITE), centred(10, "a viewer for pictures and scripts"),
        color(LIGHT_GRAY),
        at(13, 6), "ZOREK shows a GIF87a picture until you press a key, or plays a script:",
        at(14, 6), "coloured text, cursor placement and one-key menus. The script's result",
        at(15, 6), "becomes the exit code, so a shell script branches on it the way a DOS",
        at(16, 6), "batch file branches on ERRORLEVEL. This tour is such a shell script.",
        choice(18, "1", "The script commands"),
        choice(19, "2", "A pause"),
        choice(20, "3", "Pictures"),
        choice(21, "4", "Quit"),
        color(LIGHT_CYAN), at(23, 22), "Press 1, 2, 3 or 4. ",
        menu("1", "4"),
        label("1"), exit(1),
        label("2"), exit(2),
        label("3"), exit(3),
        label("4"),
        back(BLACK), color(LIGHT_GRAY), clear(),
        "Thank you for taking the ZOREK tour.\n", exit(4),
    )


COMMAND_ROWS = [
    # byte, name, operands, what it does
    (SC_EXIT, "SC_EXIT", "n", "end the script; the result is n"),
    (SC_LABEL, "SC_LABEL", "L x", "label L is here (x is dropped)"),
    (SC_MENU, "SC_MENU", "lo hi", "key in lo..hi, then go to its label"),
    (SC_GOTO, "SC_GOTO", "L", "go to label L"),
    (SC_CLEAR, "SC_CLEAR", "c", "clear the screen, then play c"),
    (SC_LOCATE, "SC_LOCATE", "row col", "move to row, column (from 1)"),
    (SC_KEY_EXIT, "SC_KEY_EXIT", "x", "wait for a key; end with its code"),
    (SC_PAUSE, "SC_PAUSE", "m", "wait for a key ('a': ---- MORE ----)"),
    (SC_BACK_COLOR, "SC_BACK_COLOR", "c", "background colour c-1 (c 1..8)"),
    (SC_TEXT_COLOR, "SC_TEXT_COLOR", "c", "text colour c-1 (c 1..31, 17+ "),
]


def commands_scr():
    parts = [
        back(BLACK), clear(),
        title_bar("The ten script commands"),
        color(WHITE),
        at(3, 3), "Byte", at(3, 9), "Glyph", at(3, 16), "Name", at(3, 32), "Operands",
        at(3, 44), "What it does",
        color(DARK_GRAY), at(4, 3), "─" * 76,
    ]
    for row, (code, name, operands, effect) in enumerate(COMMAND_ROWS, start=5):
        parts += [
            color(YELLOW), at(row, 3), "%02X" % code,
            # The glyph is the command byte written twice: the escape.
            color(LIGHT_RED), at(row, 11), bytes([code, code]),
            color(LIGHT_CYAN), at(row, 16), name,
            color(LIGHT_GREEN), at(row, 32), operands,
            color(LIGHT_GRAY), at(row, 44), effect,
        ]
    parts += [
        color(BLINK + YELLOW), "blink", color(LIGHT_GRAY), ")",
        color(DARK_GRAY), at(15, 3), "─" * 76,
        color(LIGHT_GRAY),
        at(16, 3), "Every other byte is text, written in the current colours at the text",
        at(17, 3), "position. An operand equal to its command byte writes that byte as text:",
        at(18, 3), "the Glyph column is written that way. CR LF reads as LF, a TAB shows as",
        at(19, 3), "eight spaces, and Ctrl-Z (1A) ends the script. A label marker F6 L also",
        at(20, 3), "drops the byte after L, so a label is written F6 L and a line end.",
        color(LIGHT_CYAN), at(22, 3), "Press a key to go back. ",
        pause(prompt=True),
        exit(0),
    ]
    return script(*parts)


def pause_scr():
    return script(
        back(BLACK), clear(),
        title_bar("Pauses, blinking, and a key as the result"),
        color(LIGHT_GRAY),
        at(3, 3), "SC_PAUSE 'a' writes ---- MORE ---- after the text and waits for a key.",
        at(4, 3), "Text written after the key starts where the prompt starts and covers it:",
        color(YELLOW), at(6, 5), "Press a key: ",
        pause(prompt=True),
        color(LIGHT_GREEN), "thank you; this text was written over the prompt.",
        color(LIGHT_GRAY),
        at(8, 3), "SC_PAUSE with any other operand shows nothing and just waits:",
        color(YELLOW), at(10, 5), "Press another key... ",
        pause(prompt=False),
        color(LIGHT_GREEN), "and on it goes.",
        color(LIGHT_GRAY),
        at(12, 3), "SC_TEXT_COLOR operands 17 to 31 give blinking text:",
        back(RED), color(BLINK + YELLOW), at(14, 5), "  This line blinks.  ",
        back(BLACK), color(LIGHT_GRAY),
        at(16, 3), "SC_KEY_EXIT waits for one more key and ends the script with its code,",
        at(17, 3), "so a shell script could branch on which key it was.",
        color(LIGHT_CYAN), at(19, 5), "Press any key to go back. ",
        key_exit(),
    )


def pictures_scr():
    shades = "░▒▓█▓▒░"
    strip = bytearray()
    for i in range(SCREEN_COLS - 4):
        strip += color([LIGHT_RED, YELLOW, LIGHT_GREEN, LIGHT_CYAN, LIGHT_BLUE,
                        LIGHT_MAGENTA][i // 7 % 6]) + text(shades[i % 7])
    return script(
        back(BLACK), clear(),
        title_bar("Pictures", fg=WHITE, bg=MAGENTA),
        color(LIGHT_GRAY),
        at(3, 3), "Each picture is shown in the PC video mode that fits its size and colours.",
        at(4, 3), "Any key leaves it. A key pressed while it is being drawn stops the",
        at(5, 3), "drawing, and a second key leaves.",
        choice(8, "1", "plasma.gif   320 x 200, 256 colours, mode 19"),
        choice(9, "2", "rings.gif    640 x 480, 16 colours, interlaced, mode 18"),
        choice(10, "3", "mono.gif     320 x 200, 2 colours, mode 5"),
        choice(11, "4", "Back to the welcome screen", fg=LIGHT_GRAY),
        at(14, 3), bytes(strip),
        color(LIGHT_CYAN), at(17, 22), "Press 1, 2, 3 or 4. ",
        menu("1", "4"),
        label("1"), exit(1),
        label("2"), exit(2),
        label("3"), exit(3),
        label("4"), exit(4),
    )


SCRIPTS = {
    "welcome.scr": welcome_scr,
    "commands.scr": commands_scr,
    "pause.scr": pause_scr,
    "pictures.scr": pictures_scr,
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


class Player:
    """Plays a script on an 80 x 24 text screen model with a list of keys, and
    fails on anything the examples must not do (scroll, seek a missing label)."""

    def __init__(self, data, keys):
        self.data = data
        self.keys = [ord(k) for k in keys]
        self.row, self.col = 1, 1
        self.screen = [[" "] * SCREEN_COLS for _ in range(SCREEN_ROWS)]
        self.stdout = ""
        self.jumped = False
        self.wrapped_rows = set()

    def open(self):
        # Text-mode reading: CR LF reads as LF, 0x1A ends the stream.
        body = self.data.split(bytes([CTRL_Z]))[0].replace(b"\r\n", b"\n")
        self.stream, self.pos = body, 0

    def read(self):
        if self.pos >= len(self.stream):
            return -1
        self.pos += 1
        return self.stream[self.pos - 1]

    def key(self):
        assert self.keys, "the script waits for more keys than were given"
        return self.keys.pop(0)

    def put(self, ch):
        if ch == "\n":
            assert self.row < SCREEN_ROWS, "line end on the bottom row scrolls"
            self.row, self.col = self.row + 1, 1
            return
        assert (self.row, self.col) != (SCREEN_ROWS, SCREEN_COLS), "bottom-right cell scrolls"
        self.screen[self.row - 1][self.col - 1] = ch
        self.col += 1
        if self.col > SCREEN_COLS:
            self.wrapped_rows.add(self.row)
            self.row, self.col = self.row + 1, 1

    def show(self, byte):
        if byte == 0x09:
            for _ in range(8):
                self.put(" ")
        elif byte:
            self.put("\n" if byte == LF else bytes([byte]).decode("cp437"))

    def seek(self, lbl):
        self.jumped = True
        self.open()
        while True:
            b = self.read()
            assert b != -1, "label %r is not in the script" % chr(lbl)
            if b == SC_LABEL and self.read() == lbl:
                return

    def play(self):
        self.open()
        while True:
            b = self.read()
            if b == -1:
                return 0
            if b not in COMMANDS:
                self.show(b)
                continue
            a = self.read()
            if a == b and b not in (SC_BACK_COLOR, SC_TEXT_COLOR):
                self.show(a)
            elif b == SC_EXIT:
                return a
            elif b == SC_LABEL:
                self.read()
            elif b == SC_MENU:
                hi = self.read()
                k = self.key()
                while not a <= k <= hi:
                    k = self.key()
                self.seek(k)
            elif b == SC_GOTO:
                self.seek(a)
            elif b == SC_CLEAR:
                self.screen = [[" "] * SCREEN_COLS for _ in range(SCREEN_ROWS)]
                self.row, self.col = 1, 1
                if a != -1:
                    self.pos -= 1   # the byte after 0xF9 is played next
            elif b == SC_LOCATE:
                c = self.read()
                self.row = min(max(a, 1), SCREEN_ROWS)
                self.col = min(max(c, 1), SCREEN_COLS)
            elif b == SC_KEY_EXIT:
                return self.key()
            elif b == SC_PAUSE:
                if a == ord("a"):
                    self.stdout += "---- MORE ----"
                self.key()
            elif b == SC_BACK_COLOR:
                if a > 8:
                    self.show(a)
            elif b == SC_TEXT_COLOR:
                if a > 31:
                    self.show(a)

    def text_at(self, row):
        return "".join(self.screen[row - 1]).rstrip()


# Keys given to each script and the result the tour expects from them.
SCRIPT_RUNS = [
    ("welcome.scr", "1", 1), ("welcome.scr", "2", 2), ("welcome.scr", "3", 3),
    ("welcome.scr", "4", 4), ("welcome.scr", "xq02", 2),
    ("commands.scr", "x", 0),
    ("pause.scr", "abc", ord("c")),
    ("pictures.scr", "1", 1), ("pictures.scr", "2", 2), ("pictures.scr", "3", 3),
    ("pictures.scr", "94", 4),
]


def check_script(name, data):
    for _, keys, result in (r for r in SCRIPT_RUNS if r[0] == name):
        player = Player(data, keys)
        got = player.play()
        assert got == result, "with keys %r: result %r, not %r" % (keys, got, result)
        assert not player.keys, "keys %r left over" % player.keys
        # Only the title bar on row 1 fills its row to the last column.
        assert player.wrapped_rows <= {1}, "rows %s run past the last column" % player.wrapped_rows
        if player.jumped:
            # A jump takes every 0xF6 in the file for a marker: each must be a label.
            for offset in (i for i, b in enumerate(data) if b == SC_LABEL):
                assert data[offset + 2:offset + 3] == b"\n", "stray 0xF6 at %d" % offset
    if name == "pause.scr":
        player = Player(data, "abc")
        player.play()
        assert player.stdout == "---- MORE ----", "one prompt"
        assert "this text was written over the prompt" in player.text_at(6)
        assert "This line blinks." in player.text_at(14)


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
            if name.endswith(".scr"):
                check_script(name, on_disk)
            else:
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
    outputs = {name: make() for name, make in SCRIPTS.items()}
    for name, make in PICTURES.items():
        outputs[name] = gif87a(*make())
    return outputs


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
