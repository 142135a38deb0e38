#!/usr/bin/env python3
"""Writes the user helper's icon (Private/Resources/VyraUserHelper.ico): 32x32 and 16x16 images,
32 bits per pixel, opaque. A dark frame around four quadrants, magenta and cyan crosswise, so that a
screenshot test can find the icon by its exact colours and tell its orientation:

    magenta | cyan
    --------+--------
    cyan    | magenta

Usage: MakeTrayIcon.py [OUTPUT]   (default: the path above, relative to this script's module)
"""
import os
import struct
import sys

MAGENTA = (255, 0, 255)
CYAN = (0, 255, 255)
FRAME = (32, 32, 48)


def pixel(x, y, size):
    frame = max(1, size // 16)
    if x < frame or y < frame or x >= size - frame or y >= size - frame:
        return FRAME
    left = x < size // 2
    top = y < size // 2
    return MAGENTA if left == top else CYAN


def image(size):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        rows.append(b''.join(bytes((b, g, r, 255)) for (r, g, b) in (pixel(x, y, size) for x in range(size))))
    mask_row = bytes(((size + 31) // 32) * 4)  # all opaque
    return header + b''.join(rows) + mask_row * size


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'Private', 'Resources', 'VyraUserHelper.ico')
    images = [image(32), image(16)]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in zip((32, 16), images):
        data += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    data += b''.join(images)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
