#!/usr/bin/env python3
"""Draws the program's icon in the 16 colours of the classic palette (the Qt window draws the
same picture): ecuprog.ico with 64 x 64 and 32 x 32, and the 64 x 64 PNG of the Linux
desktop entry. Run again only to change the picture:
    python3 win32/make_icon.py win32/ecuprog.ico gui/ecuprog-gui.png"""
import struct
import sys
import zlib

PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, DARK_GREEN, DARK_BLUE, LIGHT_GRAY, DARK_GRAY, RED, YELLOW, WHITE = 0, 2, 4, 7, 8, 9, 11, 15
BOLT = [(35, 12), (24, 29), (31, 29), (27, 44), (41, 24), (34, 24)]


def inside(polygon, x, y):
    hit = False
    for i in range(len(polygon)):
        (x1, y1), (x2, y2) = polygon[i], polygon[i - 1]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def draw(size):
    """Pixels (colour index, or None for transparent), drawn on a 64-unit grid."""
    pixels = [[None] * size for _ in range(size)]
    unit = 64 / size

    def rect(x, y, w, h, fill, frame=None, border=2):
        for py in range(size):
            for px in range(size):
                gx, gy = (px + 0.5) * unit, (py + 0.5) * unit
                if x <= gx < x + w and y <= gy < y + h:
                    edge = frame is not None and (gx < x + border or gx >= x + w - border or
                                                  gy < y + border or gy >= y + h - border)
                    pixels[py][px] = frame if edge else fill

    rect(4, 6, 56, 44, LIGHT_GRAY, BLACK)          # the ECU housing
    rect(10, 50, 44, 8, DARK_GRAY, BLACK)          # its connector strip
    for x in range(14, 49, 6):
        rect(x, 53, 3, 3, YELLOW)
    rect(16, 14, 32, 26, DARK_BLUE, BLACK)         # the flash chip
    for y in range(17, 36, 6):
        rect(11, y, 4, 3, WHITE)
        rect(49, y, 4, 3, WHITE)
    for py in range(size):                          # the lightning into the chip
        for px in range(size):
            gx, gy = (px + 0.5) * unit, (py + 0.5) * unit
            if inside(BOLT, gx, gy):
                near_edge = any(not inside(BOLT, gx + dx, gy + dy)
                                for dx, dy in ((unit, 0), (-unit, 0), (0, unit), (0, -unit)))
                pixels[py][px] = RED if near_edge else YELLOW
    rect(52, 9, 5, 4, DARK_GREEN, BLACK, border=1)  # the status lamp
    return pixels


def bitmap(size):
    pixels = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    colour_row = (size // 2 + 3) // 4 * 4
    mask_row = (size // 8 + 3) // 4 * 4
    colours, mask = b'', b''
    for row in reversed(pixels):  # bottom-up
        line = bytearray(colour_row)
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            line[x // 2] |= (p if p is not None else 0) << (4 if x % 2 == 0 else 0)
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        colours += bytes(line)
        mask += bytes(bits)
    return header + palette + colours + mask


def png(size):
    rows = bytearray()
    for row in draw(size):
        rows.append(0)
        for p in row:
            rows += bytes(PALETTE[p] + (255,)) if p is not None else bytes(4)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) > 2:
        with open(sys.argv[2], 'wb') as f:
            f.write(png(64))
    images = [bitmap(64), bitmap(32)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((64, 32), images):
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], 'wb') as f:
        f.write(out + b''.join(images))


main()
