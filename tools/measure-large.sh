#!/usr/bin/env bash
# Peak memory and time of zorek on very large inputs, each beside a small one
# of the same kind: peak memory must not grow with the size of the file.
#
#   a) a script of several GiB of text and colour commands, played with no
#      terminal and on a pty (under script(1)), and with no terminal from a
#      pipe (every byte read from a pipe is also kept in a temporary file, in
#      WORK here, for the jumps);
#   b) a 16384 x 16384 GIF87a picture of one colour, shown on a pty; a key is
#      typed once the bell says the picture is complete (a key any sooner
#      would stop the drawing).  Without a terminal a picture ends with 251
#      before it is decoded, so only the pty run measures decoding;
#   c) zorek-script picture on images from 640 x 480 to the bound of
#      1073741824 pixels, of every channel count (PNGs of a few hundred KB
#      to a few MB, made by build/bench/make_large_image), a large baseline
#      and a progressive JPEG, and a header above the bound (refused at
#      once): peak memory must stay below 256 MB, and the same for all.
#
# usage: tools/measure-large.sh [SCRIPT_MIB]      (default 3072, i.e. 3 GiB)
#   PARTS="a b c"  the parts to run (default all three)
#   ZOREK=path   the binary to measure (default build/zorek)
#   ZOREK_SCRIPT=path, MAKE_IMAGE=path  for c (default build/zorek-script,
#                build/bench/make_large_image)
#   WORK=dir     where the inputs are made (default a new directory in /tmp);
#                removed at the end unless KEEP=1
#   PICTURE_TIMEOUT=seconds  longest wait for the big picture (default 900)
set -euo pipefail

cd "$(dirname "$0")/.."
ZOREK=$(realpath "${ZOREK:-build/zorek}")
ZOREK_SCRIPT=$(realpath "${ZOREK_SCRIPT:-build/zorek-script}")
MAKE_IMAGE=$(realpath "${MAKE_IMAGE:-build/bench/make_large_image}")
PARTS=${PARTS:-a b c}
SCRIPT_MIB=${1:-3072}
SMALL_SCRIPT_MIB=4
PICTURE_TIMEOUT=${PICTURE_TIMEOUT:-900}
for binary in "$ZOREK" "$ZOREK_SCRIPT" "$MAKE_IMAGE"; do
    [ -x "$binary" ] || { echo "measure-large: no binary at $binary (build first)" >&2; exit 1; }
done
for tool in python3 script /usr/bin/time setsid; do
    command -v "$tool" >/dev/null || { echo "measure-large: $tool is missing" >&2; exit 1; }
done

WORK=${WORK:-$(mktemp -d /tmp/zorek-large-XXXXXX)}
mkdir -p "$WORK"
cleanup() {
    exec 3>&- || true
    if [ "${KEEP:-0}" != 1 ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT

# Whether PARTS names this part.
part() {
    case " $PARTS " in *" $1 "*) return 0 ;; esac
    return 1
}

# Room for the big script and the copy kept of it when it comes from a pipe,
# plus a margin; with less, a size that fits.
free_mib=$(df -Pm "$WORK" | awk 'NR == 2 { print $4 }')
if part a && [ $((2 * SCRIPT_MIB + 512)) -gt "$free_mib" ]; then
    SCRIPT_MIB=$(( (free_mib - 512) * 4 / 10 ))
    [ "$SCRIPT_MIB" -gt "$SMALL_SCRIPT_MIB" ] || { echo "measure-large: no room in $WORK" >&2; exit 1; }
    echo "measure-large: only $free_mib MiB free in $WORK: the big script is $SCRIPT_MIB MiB"
fi

# A script of MIB mebibytes: one block of complete commands, written again
# and again.  Lines of words in changing text and background colours
# (blinking ones too), line ends, tabs, box-drawing glyphs, a cursor move now
# and then and a rare clear; no key wait, no exit, no Ctrl-Z: it plays to
# its end of file.  The reader takes CR LF for one byte and Ctrl-Z (26) for
# the end wherever they are, so no operand is 10, 13 or 26.
make_script() {
    python3 - "$1" "$2" <<'EOF'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
TEXT_COLOR, BACK_COLOR, LOCATE, CLEAR = 0xFE, 0xFD, 0xFA, 0xF9
words = [b'zorek', b'menu', b'picture', b'colour', b'the', b'of', b'script', b'PC',
         b'terminal', b'\xc4\xc4\xc4', b'\xb3', b'\xdb\xdb', b'key', b'ANSI']
rng = random.Random(1)
def operand(low, high):
    while True:
        value = rng.randint(low, high)
        if value not in (10, 13, 26):
            return value
parts, size, line = [], 0, 0
while size < 1 << 20:
    row = bytearray()
    for _ in range(rng.randint(3, 9)):
        if rng.random() < 0.5:
            row += bytes([TEXT_COLOR, operand(1, 32)])
        if rng.random() < 0.2:
            row += bytes([BACK_COLOR, operand(1, 8)])
        row += rng.choice(words) + (b'\t' if rng.random() < 0.05 else b' ')
    line += 1
    if line % 50 == 0:
        row = bytes([LOCATE, operand(1, 25), operand(1, 80)]) + row
    if line % 5000 == 0:
        row = bytes([CLEAR]) + row
    row += b'\r\n'
    parts.append(bytes(row))
    size += len(row)
block = b''.join(parts)
with open(path, 'wb') as f:
    for _ in range(-(-(mib << 20) // len(block))):
        f.write(block)
EOF
}

# A GIF87a picture of one colour, WIDTH x HEIGHT, without holding its pixels:
# the LZW codes of a run of one pixel value are known in advance (each string
# is one pixel longer than the last), so the stream is written code by code,
# with a clear code whenever the table is full, as giflib's encoder does.
make_flat_gif() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
MIN_CODE_SIZE = 2                      # 4 colours
clear, end = 1 << MIN_CODE_SIZE, (1 << MIN_CODE_SIZE) + 1
data, acc, nbits = bytearray(), 0, 0
def emit(code, bits):
    global acc, nbits
    acc |= code << nbits
    nbits += bits
    while nbits >= 8:
        data.append(acc & 0xFF)
        acc >>= 8
        nbits -= 8
bits, next_code = MIN_CODE_SIZE + 1, clear + 2
emit(clear, bits)
left, last = width * height, 0
while left:
    # The string one pixel longer than the last is the code last added.
    length = min(last + 1, left)
    emit(0 if length == 1 else clear + length, bits)
    left -= length
    if next_code >= (1 << bits) and bits < 12:
        bits += 1
    if not left:
        break
    if next_code >= 4095:
        emit(clear, bits)
        bits, next_code, last = MIN_CODE_SIZE + 1, clear + 2, 0
    else:
        next_code, last = next_code + 1, length
emit(end, bits)
if nbits:
    data.append(acc & 0xFF)
with open(path, 'wb') as f:
    # Global colour table of 4 entries (packed 0x91), then one image covering it.
    f.write(b'GIF87a' + struct.pack('<HHBBB', width, height, 0x91, 0, 0))
    f.write(bytes([0x20, 0x40, 0xA0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80]))
    f.write(b',' + struct.pack('<HHHHB', 0, 0, width, height, 0) + bytes([MIN_CODE_SIZE]))
    for i in range(0, len(data), 255):
        f.write(bytes([len(data[i:i + 255])]) + data[i:i + 255])
    f.write(b'\x00;')
EOF
}

# A PNG of WIDTH x HEIGHT that is its signature and header chunk alone.
make_png_header() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
chunk = b'IHDR' + struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
with open(path, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + struct.pack('>I', 13) + chunk + struct.pack('>I', zlib.crc32(chunk)))
EOF
}

# One line of the table from /usr/bin/time -v's report.
report() {
    local label=$1 where=$2 timefile=$3
    awk -v label="$label" -v where="$where" '
        /Exit status:/ { status = $NF }
        /Command terminated by signal/ { status = "signal " $NF }
        /Maximum resident set size/ { rss = $NF }
        /Elapsed \(wall clock\)/ { elapsed = $NF }
        /User time/ { cpu += $NF }
        /System time/ { cpu += $NF }
        END { printf "%-28s %-12s %-6s %10.1f MiB %10s %9.2f s\n", label, where, status, rss / 1024, elapsed, cpu }
    ' "$timefile"
}

# Run the binary on FILE with no controlling terminal (a new session).
run_without_terminal() {
    local label=$1 file=$2
    /usr/bin/time -v -o "$WORK/time" setsid -w "$ZOREK" "$file" </dev/null >/dev/null || true
    report "$label" "no terminal" "$WORK/time"
}

# Run the binary with no controlling terminal on FILE read from a pipe; the
# copy it keeps goes to WORK.
run_from_pipe() {
    local label=$1 file=$2
    cat "$file" | TMPDIR=$WORK /usr/bin/time -v -o "$WORK/time" setsid -w "$ZOREK" /dev/stdin >/dev/null || true
    report "$label" "pipe" "$WORK/time"
}

# Run the binary on FILE on a pty under script(1).  With a key, the key is
# typed once the program has rung the bell; the keys come through a fifo
# held open until the end, so script never meets the end of its input.
run_on_pty() {
    local label=$1 file=$2 key=${3:-}
    local command screen=/dev/null
    [ -n "$key" ] && screen=$WORK/screen
    printf -v command '%q ' env TERM=xterm-256color /usr/bin/time -v -o "$WORK/time" "$ZOREK" "$file"
    rm -f "$WORK/keys" "$WORK/screen" "$WORK/time"
    mkfifo "$WORK/keys"
    script -q -c "$command" /dev/null <"$WORK/keys" >"$screen" &
    local pid=$!
    exec 3>"$WORK/keys"
    if [ -n "$key" ]; then
        local waited=0
        while kill -0 "$pid" 2>/dev/null && ! grep -q $'\a' "$WORK/screen" 2>/dev/null; do
            sleep 0.2
            waited=$((waited + 1))
            if [ "$waited" -gt $((PICTURE_TIMEOUT * 5)) ]; then
                echo "measure-large: no bell after ${PICTURE_TIMEOUT}s; stopping" >&2
                kill "$pid"
                break
            fi
        done
        printf %s "$key" >&3
    fi
    wait "$pid" || true
    exec 3>&-
    report "$label" "pty" "$WORK/time"
}

echo "zorek: $ZOREK"
echo "inputs in $WORK ($(df -h "$WORK" | awk 'NR == 2 { print $4 }') free)"
if part a; then
    make_script "$WORK/small.scr" "$SMALL_SCRIPT_MIB"
    make_script "$WORK/large.scr" "$SCRIPT_MIB"
fi
if part b; then
    make_flat_gif "$WORK/small.gif" 640 480
    make_flat_gif "$WORK/large.gif" 16384 16384
fi
ls -l "$WORK"/*.scr "$WORK"/*.gif 2>/dev/null | awk '{ print "  " $5 "\t" $NF }' || true
echo

printf "%-28s %-12s %-6s %14s %10s %11s\n" input where exit "max RSS" elapsed "CPU time"
if part a; then
    small="script $(( $(stat -c %s "$WORK/small.scr") >> 20 )) MiB"
    large="script $(( $(stat -c %s "$WORK/large.scr") >> 20 )) MiB"
    run_without_terminal "$small" "$WORK/small.scr"
    run_without_terminal "$large" "$WORK/large.scr"
    run_from_pipe "$small" "$WORK/small.scr"
    run_from_pipe "$large" "$WORK/large.scr"
    run_on_pty "$small" "$WORK/small.scr"
    run_on_pty "$large" "$WORK/large.scr"
fi
if part b; then
    run_on_pty "picture 640 x 480" "$WORK/small.gif" x
    run_on_pty "picture 16384 x 16384" "$WORK/large.gif" x
fi
if part c; then
    # KIND WIDTH HEIGHT EXTENSION, one image a line; each is made, converted
    # and removed before the next.
    while read -r kind width height extension; do
        image="$WORK/image.$extension"
        if [ "$kind" = header ]; then
            make_png_header "$image" "$width" "$height"
        else
            "$MAKE_IMAGE" "$kind" "$width" "$height" "$image"
        fi
        label="$kind $width x $height"
        /usr/bin/time -v -o "$WORK/time" "$ZOREK_SCRIPT" picture "$image" -o "$WORK/picture.gif" \
            >/dev/null 2>"$WORK/picture-errors" || true
        report "$label" "$(( $(stat -c %s "$image") >> 10 )) KB" "$WORK/time"
        rm -f "$image" "$WORK/picture.gif"
    done <<'EOF'
grey 640 480 png
grey 20000 20000 png
grey 23000 23000 png
grey-alpha 20000 20000 png
rgb 20000 20000 png
rgba 16384 16384 png
rgba16 16384 16384 png
rgba-interlaced 16384 16384 png
grey 32768 32768 png
jpeg 20000 15000 jpg
jpeg-progressive 8000 6000 jpg
header 65500 65500 png
EOF
fi
