#!/usr/bin/env python3
"""Draws the waiting animation (loading.gif): twelve spokes, one lit spoke turning.

The frames are drawn at four times the size shown (64 x 64) on a transparent ground; the
program scales each frame down to the screen's pixels, so the spokes stay sharp at any scale
up to 4.0.

Plain Python, no imaging library: the GIF89a writer and its LZW coder are below.
Run: python3 make_loading_gif.py loading.gif
"""
import math
import struct
import sys

SHOWN = 64
DETAIL = 4  # drawn pixels per pixel shown at scale 1.0
SIZE = SHOWN * DETAIL
FRAMES = 12
DELAY_CS = 8  # hundredths of a second per frame

# Palette: the transparent ground (index 0), then greys from dim to white.
LEVELS = [0, 40, 60, 80, 100, 125, 150, 175, 200, 225, 245, 255]
PALETTE = [(v, v, v) for v in LEVELS] + [(0, 0, 0)] * (16 - len(LEVELS))


def spoke_map():
    """The spoke each pixel belongs to, or -1 for the ground."""
    owner = [-1] * (SIZE * SIZE)
    c = (SIZE - 1) / 2
    for spoke in range(12):
        angle = spoke * math.pi / 6
        dx, dy = math.sin(angle), -math.cos(angle)
        for y in range(SIZE):
            for x in range(SIZE):
                px, py = x - c, y - c
                along = px * dx + py * dy
                across = abs(px * dy - py * dx)
                if 14 * DETAIL <= along <= 28 * DETAIL and across <= 3.2 * DETAIL:
                    owner[y * SIZE + x] = spoke
    return owner


def draw_frame(step, owner):
    # The spoke just behind the lit one fades out.
    colour = [max(1, len(LEVELS) - 1 - (step - spoke) % 12) for spoke in range(12)]
    return bytes(0 if o < 0 else colour[o] for o in owner)


def lzw(data, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buffer = 0
    bit_count = 0

    def emit(code, width):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    prefix = b""
    for b in data:
        candidate = prefix + bytes([b])
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], width)
        if next_code < 4096:
            table[candidate] = next_code
            if next_code == (1 << width) and width < 12:
                width += 1
            next_code += 1
        else:
            emit(clear, width)
            table, next_code, width = reset()
        prefix = bytes([b])
    if prefix:
        emit(table[prefix], width)
    emit(end, width)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def main(path):
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", SIZE, SIZE, 0xF3, 0, 0)  # global table of 16 colours
    for r, g, b in PALETTE:
        gif += bytes([r, g, b])
    # Loop for ever.
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    owner = spoke_map()
    for step in range(FRAMES):
        # Each frame is whole: the ground goes back to transparent before the next (disposal 2).
        gif += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, DELAY_CS, 0, 0)
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        gif += bytes([4]) + sub_blocks(lzw(draw_frame(step, owner), 4))
    gif += b"\x3B"
    with open(path, "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "loading.gif")
