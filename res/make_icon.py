#!/usr/bin/env python3
"""Draws the module's icon: one 32x32 image in 16 colours (4 bits per pixel)
with its transparency mask, written as a Windows .ico file.

    res/make_icon.py res/Adler32.ico

The picture: a dark blue disc with a white "A" and a yellow checkmark.
The output depends on nothing but this script, so it can be made again.
"""
import struct
import sys

SIZE = 32

# The standard 16-colour Windows palette, each entry (red, green, blue);
# the file stores it as (blue, green, red, 0).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
NAVY, YELLOW, WHITE = 4, 11, 15

# The letter, 12 wide and 14 high, its top left corner at x 5, y 6.
LETTER = [
    "....####....",
    "...######...",
    "...##..##...",
    "..###..###..",
    "..##....##..",
    "..##....##..",
    ".###....###.",
    ".##########.",
    ".##########.",
    "###......###",
    "##........##",
    "##........##",
    "##........##",
    "##........##",
]
CHECK = [(18, 23), (19, 24), (20, 25), (21, 24), (22, 23), (23, 22), (24, 21), (25, 20), (26, 19)]


def picture():
    """Rows top to bottom of (colour index or None for transparent)."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - 15.5, y - 15.5
            row.append(NAVY if dx * dx + dy * dy <= 15.5 * 15.5 else None)
        rows.append(row)
    for ly, line in enumerate(LETTER):
        for lx, ch in enumerate(line):
            if ch == "#":
                rows[6 + ly][5 + lx] = WHITE
    for cx, cy in CHECK:
        for d in (0, 1):
            rows[cy + d][cx] = YELLOW
    return rows


def icon_bytes():
    rows = picture()
    xor_stride = SIZE // 2            # two pixels a byte, rows already a multiple of 4 bytes
    and_stride = SIZE // 8            # one bit a pixel; 4 bytes is a whole DWORD
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):        # bitmaps are stored bottom-up
        for x in range(0, SIZE, 2):
            hi, lo = (row[x] or 0), (row[x + 1] or 0)
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += bits.to_bytes(and_stride, "big")
    assert len(xor) == xor_stride * SIZE
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())
