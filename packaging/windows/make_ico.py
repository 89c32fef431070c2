#!/usr/bin/python3
"""Writes a Windows icon file from square PNG images, each kept as PNG inside it (which
Windows reads from Vista on): make_ico.py OUT.ico IMAGE.png...
"""
import struct
import sys

entries = []
for path in sys.argv[2:]:
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"make_ico.py: {path} is no PNG image")
    width, height = struct.unpack(">II", data[16:24])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"make_ico.py: {path} is {width}x{height}, not square up to 256")
    entries.append((width, data))
entries.sort(key=lambda e: e[0])

out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
offset = 6 + 16 * len(entries)
for width, data in entries:
    # 256 is written as 0; no palette, one plane, 32 bits a pixel.
    size = width % 256
    out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for _, data in entries:
    out += data
with open(sys.argv[1], "wb") as f:
    f.write(out)
