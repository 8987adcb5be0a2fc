#!/usr/bin/env python3
"""Reference computation of the two footpath textures, written apart from the engine.

Reads an uncompressed 32-bit DDS (masks R 0xFF0000, G 0xFF00, B 0xFF, A 0xFF000000) and writes
the keyed picture and the paving picture as RGBA bytes, rows from the top. Every step rounds to
32-bit floats as single-precision arithmetic does.
Usage: footpath_reference.py footpath.dds keyed.bin paving.bin
"""
import struct
import sys


def f(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def read_dds(path):
    data = open(path, "rb").read()
    magic, size, flags, height, width = struct.unpack_from("<5I", data, 0)
    if magic != 0x20534444:
        raise SystemExit("not a DDS file")
    pf_flags, fourcc, bits, rmask, gmask, bmask, amask = struct.unpack_from("<7I", data, 80)
    if pf_flags & 4 or bits != 32 or (rmask, gmask, bmask) != (0xFF0000, 0xFF00, 0xFF):
        raise SystemExit("only A8R8G8B8 pictures")
    rgba = bytearray(width * height * 4)
    for i in range(width * height):
        b, g, r, a = data[128 + 4 * i: 132 + 4 * i]
        rgba[4 * i: 4 * i + 4] = bytes((r, g, b, a if amask else 255))
    return width, height, rgba


def key(rgba):
    c04, c022 = f(0.4), f(0.22)
    for p in range(0, len(rgba), 4):
        r, g, b = rgba[p], rgba[p + 1], rgba[p + 2]
        k = f(f(f(b / max(r, g, 1)) - c04) / c022)
        k = clamp(k, 0.0, 1.0)
        smooth = f(f(255.0 * f(k * k)) * f(3.0 - f(2.0 * k)))
        rgba[p + 3] = int(smooth)


def blur(values, w, h, rows):
    out = [0.0] * len(values)
    count = w if rows else h
    for y in range(h):
        for x in range(w):
            at = x if rows else y
            s = 0.0
            for d in range(-7, 8):
                k = (at + d) % count
                s = f(s + (values[y * w + k] if rows else values[k * w + x]))
            out[y * w + x] = f(s / 15.0)
    return out


def paving(keyed, w, h):
    out = bytearray(keyed)
    mask = [f(keyed[4 * i + 3] / 255.0) for i in range(w * h)]
    for _ in range(2):
        mask = blur(mask, w, h, True)
        mask = blur(mask, w, h, False)
    tile = 4 if w // 32 < 5 else w // 32
    c008, c092, c078 = f(0.08), f(0.92), f(0.78)
    base = [f(0.63), f(0.62), f(0.59)]
    c058, c046, c004 = f(0.58), f(0.46), f(0.04)
    M = 0xFFFFFFFF
    for y in range(h):
        for x in range(w):
            i = y * w + x
            m = mask[i]
            u = x + tile // 2 if (y // tile) % 2 == 1 else x
            n = (((y // tile) * 68917) & M) ^ (((u // tile) * 92821) & M)
            n ^= n >> 16
            n = (n * 0x7FEB352D) & M
            n ^= n >> 15
            n = (n * 0x846CA68B) & M
            s = f(f(f(((n ^ (n >> 16)) & 255) * c008) / 255.0) + c092)
            col = [f(c * s) for c in base]
            if u % tile == 0 or y % tile == 0:
                col = [f(c * c078) for c in col]
            if m < c058:
                out[4 * i: 4 * i + 3] = bytes((127, 127, 124))
            else:
                out[4 * i: 4 * i + 3] = bytes(int(f(255.0 * c)) for c in col)
            out[4 * i + 3] = int(f(255.0 * clamp(f(f(m - c046) / c004), 0.0, 1.0)))
    return out


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    w, h, rgba = read_dds(sys.argv[1])
    key(rgba)
    open(sys.argv[2], "wb").write(bytes(rgba))
    open(sys.argv[3], "wb").write(bytes(paving(rgba, w, h)))


if __name__ == "__main__":
    main()
