#!/usr/bin/env python3
"""Cross-check of the peer's `read` for uncompressed, single-plane strip files:
decodes the strips directly from the bytes (no image library) and prints the
canonical sample bytes of every page to stdout, without header lines."""
import struct
import sys

d = open(sys.argv[1], 'rb').read()
e = '<' if d[:2] == b'II' else '>'
off = struct.unpack(e + 'I', d[4:8])[0]
out = bytearray()
while off:
    n = struct.unpack(e + 'H', d[off:off + 2])[0]
    tags = {}
    for i in range(n):
        t, ty, c, v = struct.unpack(e + 'HHI4s', d[off + 2 + 12 * i:off + 14 + 12 * i])
        fmt = {1: 'B', 3: 'H', 4: 'I'}.get(ty)
        if fmt is None:
            continue
        nb = struct.calcsize(fmt) * c
        data = v if nb <= 4 else d[struct.unpack(e + 'I', v)[0]:][:nb]
        tags[t] = list(struct.unpack(e + fmt * c, data[:nb]))
    off = struct.unpack(e + 'I', d[off + 2 + 12 * n:off + 6 + 12 * n])[0]
    assert tags.get(259, [1])[0] == 1 and 322 not in tags and tags.get(284, [1])[0] == 1
    w, h = tags[256][0], tags[257][0]
    bits, spp = tags.get(258, [1])[0], tags.get(277, [1])[0]
    rps = tags.get(278, [h])[0]
    rowbytes = (w * spp * bits + 7) // 8
    for y in range(h):
        base = tags[273][y // rps] + (y % rps) * rowbytes
        row = d[base:base + rowbytes]
        for i in range(w * spp):
            if bits < 8:
                b = row[(i * bits) // 8]
                out.append((b >> (8 - bits - (i * bits) % 8)) & ((1 << bits) - 1))
            elif bits == 8:
                out.append(row[i])
            else:
                out += struct.pack('<H', struct.unpack(e + 'H', row[2 * i:2 * i + 2])[0])
sys.stdout.buffer.write(bytes(out))
