#!/usr/bin/env python3
"""Writes the small sample images of this folder byte by byte."""
import struct
from pathlib import Path

SHORT, LONG, RATIONAL = 3, 4, 5


def image(path, big, width, height, spp, pixels, photometric):
    o = ">" if big else "<"
    data = bytes(pixels)
    entries = [
        (256, LONG, [width]),
        (257, LONG, [height]),
        (258, SHORT, [8] * spp),
        (259, SHORT, [1]),
        (262, SHORT, [photometric]),
        (273, LONG, [8]),
        (277, SHORT, [spp]),
        (278, LONG, [height]),
        (279, LONG, [len(data)]),
        (282, RATIONAL, [72, 1]),
        (283, RATIONAL, [72, 1]),
        (284, SHORT, [1]),
        (296, SHORT, [2]),
    ]
    ifd = 8 + len(data) + (len(data) & 1)
    extra = ifd + 2 + 12 * len(entries) + 4
    body, out_of_line = b"", b""
    for tag, typ, values in entries:
        fmt = {SHORT: "H", LONG: "I", RATIONAL: "I"}[typ]
        count = len(values) // 2 if typ == RATIONAL else len(values)
        raw = struct.pack(o + fmt * len(values), *values)
        if len(raw) <= 4:
            field = raw.ljust(4, b"\0")
        else:
            field = struct.pack(o + "I", extra + len(out_of_line))
            out_of_line += raw
        body += struct.pack(o + "HHI", tag, typ, count) + field
    head = (b"MM" if big else b"II") + struct.pack(o + "HI", 42, ifd)
    blob = head + data + b"\0" * (len(data) & 1)
    blob += struct.pack(o + "H", len(entries)) + body + struct.pack(o + "I", 0) + out_of_line
    Path(path).write_bytes(blob)


here = Path(__file__).parent
image(here / "gray8-le.tif", False, 16, 8, 1,
      [(x * 16 + y * 8) & 0xFF for y in range(8) for x in range(16)], 1)
image(here / "rgb8-be.tif", True, 4, 4, 3,
      [c for y in range(4) for x in range(4) for c in (x * 64, y * 64, 128)], 2)
