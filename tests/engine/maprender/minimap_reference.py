#!/usr/bin/env python3
"""Reference computation of the minimap picture, written apart from the engine.

Reads a JSON description of a map (cells, paint, templates, items, and optionally the stops and
line legs of a simulation) and writes the picture as little-endian 32-bit words, row by row.
Usage: minimap_reference.py description.json pixels.bin [description.json pixels.bin ...]
Items cover their whole rotated rectangle; curved roads are not drawn here.
"""
import json
import struct
import sys

M32 = 0xFFFFFFFF
SIDE = 256


def stop_category(t):
    return {2: 0, 5: 0, 6: 0, 10: 1, 11: 1, 12: 1, 13: 2, 14: 2, 15: 2, 17: 3, 18: 4}.get(t, -1)


def floor_div(a, b):
    return a // b  # Python's // floors


def render(d):
    cols, rows = d["width"], d["height"]
    req_w, req_h = d["out"]
    if req_w < 1 or req_h < 1 or cols < 1 or rows < 1:
        return []
    view = d["viewMode"]
    cnt = [[0] * 14 for _ in range(SIDE * SIDE)]
    tsum = [0] * (SIDE * SIDE)
    # The map spreads over min(256, rows) x min(256, cols) cells of the grid: one grid cell per
    # map cell up to 256 a side.
    used_rows, used_cols = min(rows, SIDE), min(cols, SIDE)
    row_step = (used_rows << 16) // max(rows, 1)
    col_step = (used_cols << 16) // max(cols, 1)

    def acc(x, y):
        r = min(255, ((y * row_step) & M32) >> 16)
        c = min(255, ((x * col_step) & M32) >> 16)
        return r * SIDE + c

    templates = d["templates"]
    items = d["items"]

    def footprint(item):
        t = templates[item["t"]]
        w, l = t["width"], t["length"]
        return (l, w) if item.get("rot", 0) & 1 else (w, l)

    sim = d.get("sim")
    catch = []
    if sim:
        for idx in sim["stops"]:
            item = items[idx]
            if item.get("removed"):
                continue
            cat = stop_category(templates[item["t"]]["type"])
            if cat < 0:
                continue
            sx, sz = footprint(item)
            px, py = item["x"] + (sx >> 1), item["z"] + (sz >> 1)
            row = floor_div(py * used_rows, rows) % 256
            col = floor_div(px * used_cols, cols)
            p = row * 256 + col
            for q in (p, p - 256, p - 1, p + 1, p + 256):
                if 0 <= q <= 65535:
                    cnt[q][0] = (cnt[q][0] + 1) & 255
                    cnt[q][cat + 1] = (cnt[q][cat + 1] + 1) & 255
            catch.append((px, py, cat))
        a, b = row_step, col_step
        nodes = sim["nodes"]
        cs = sim["cellSize"] if sim["cellSize"] > 0 else 3.0
        for line in sim["lines"]:
            if not (0 <= line["type"] <= 4) or line["deleted"]:
                continue
            tb = line["type"] + 1
            for leg in line["legs"]:
                prev = [None]

                def mark(r, c):
                    q = r * 256 + c
                    if q == prev[0]:
                        return
                    prev[0] = q
                    if 0 <= q <= 65535:
                        cnt[q][0] = (cnt[q][0] + 1) & 255
                        cnt[q][tb] = (cnt[q][tb] + 1) & 255

                last_ground = None
                for n in leg:
                    if n < 0 or n >= len(nodes):
                        continue
                    node = nodes[n]
                    if not node["flags"] & 0xC000:
                        if last_ground is not None:
                            sz = last_ground["cellZ"] + node["cellZ"]
                            sx = last_ground["cellX"] + node["cellX"]
                            if sz < 0 or sx < 0:
                                prev[0] = None
                            else:
                                mark((a * sz) >> 17, (b * sx) >> 17)
                        if node["cellZ"] < 0 or node["cellX"] < 0:
                            prev[0] = None
                        else:
                            mark((a * node["cellZ"]) >> 16, (b * node["cellX"]) >> 16)
                        last_ground = node
                        continue
                    last_ground = None
                    h = node["length"] / 3.0
                    p0, p1, t0, t1 = node["p0"], node["p1"], node["t0"], node["t1"]
                    ctrl = [p0, [p0[0] + t0[0] * h, p0[1] + t0[1] * h], [p1[0] - t1[0] * h, p1[1] - t1[1] * h], p1]
                    for t in (0.0, 0.25, 0.5, 0.75, 1.0):
                        s = 1.0 - t
                        w = (s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t)
                        x = sum(w[i] * ctrl[i][0] for i in range(4))
                        z = sum(w[i] * ctrl[i][1] for i in range(4))
                        c = int((x + cols * cs / 2) / cs)
                        r = int((z + rows * cs / 2) / cs)
                        if c < 0 or r < 0:
                            prev[0] = None
                        else:
                            mark((a * r) >> 16, (b * c) >> 16)
    if ((view & 0xF0000) >> 16) != 7:
        catch = []

    flags = d["cellFlags"]
    for y in range(rows):
        for x in range(cols):
            f = flags[y * cols + x]
            byte = 9 if f & 0x2000 else 7 if f & 0x20 else 10 if f & 0x40 else 11 if f & 0x8 else -1
            if byte >= 0:
                i = acc(x, y)
                cnt[i][byte] = (cnt[i][byte] + 1) & 255

    for (x, z, lines, combine, a1, b1, c1, a2, b2, c2) in d["paint"]:
        if x >= cols or z >= rows or flags[z * cols + x] & 0x2068:
            continue
        e1 = 0.5 * a1 + 0.5 * b1 + c1 >= 0
        painted = e1
        if lines == 2:
            e2 = 0.5 * a2 + 0.5 * b2 + c2 >= 0
            painted = (e1 and e2) if combine == 0 else (e1 or e2)
        if painted:
            i = acc(x, z)
            cnt[i][11] = (cnt[i][11] + 1) & 255

    f = (view & 0xF0000) >> 16
    n = (view >> 12) & 7
    cell_size = d["cellSize"] if d["cellSize"] > 0 else 3.0
    for item in items:
        if item.get("removed"):
            continue
        t = templates[item["t"]]
        if not t["present"] or (t["flags"] | item["flags"]) & 0x480000:
            continue
        sx, sz = footprint(item)
        x0, z0 = item["x"], item["z"]
        if x0 < 0 or z0 < 0 or x0 + sx > cols or z0 + sz > rows:
            continue
        typ = t["type"]
        if typ == 19:
            for y in range(max(0, z0 - 2), min(rows - 1, z0 + 2) + 1):
                for x in range(max(0, x0 - 2), min(cols - 1, x0 + 2) + 1):
                    i = acc(x, y)
                    cnt[i][8] = (cnt[i][8] + 1) & 255
            continue
        building = typ == 20
        cells = max(1, t["width"] * t["length"])
        v = -1
        if f == 0:
            v = -1
        elif f == 7 and building:
            v = 0
            if catch:
                rx, ry = x0 + (sx >> 1), z0 + (sz >> 1)
                best = None
                for (px, py, cat) in catch:
                    if n:
                        if cat != n - 1:
                            continue
                        radius = 100.0 if n < 3 else 150.0
                    else:
                        radius = 100.0 if cat < 2 else 150.0
                    dist = ((rx - px) ** 2 + (ry - py) ** 2) ** 0.5 * cell_size
                    if dist < radius and (best is None or radius - dist > best):
                        best = radius - dist
                if best is not None:
                    val = min(255.0, best * 255.0 / (cell_size * (sx + sz) * 0.25))
                    v = 0 if val < 1.0 else int(val)
        else:
            k = f - 1
            if k in (0, 1):
                if building:
                    places = t["home"] if k == 0 else t["work"]
                    h = places[n - 1] if n else sum(places)
                    v = min(255, int(h * 1024 / cells) if h >= 0 else -((-h * 1024) // cells))
            elif k in (2, 3, 4):
                if building and not (n and (t["prevent"] >> (n - 1)) & 1):
                    scale = 1024 if k == 4 else 2048
                    p = t["visit"][k + 1]
                    v = min(255, (p * scale) // cells)
            elif k == 5:
                v = 255 if 2 <= typ <= 15 else -1
            else:
                v = 0 if building else -1
        if typ > 18 and not building and v == -1:
            continue
        for r in range(sz):
            for c in range(sx):
                i = acc(x0 + c, z0 + r)
                if building:
                    cnt[i][11] = (cnt[i][11] + 1) & 255
                elif typ <= 18:
                    cnt[i][12] = (cnt[i][12] + 1) & 255
                if v != -1:
                    cnt[i][13] = (cnt[i][13] + 1) & 255
                    tsum[i] = (tsum[i] + v) & 0xFFFF

    W = min(cols, req_w, 256)
    H = min(rows, req_h, 256)
    k = 65536 // ((cols // used_cols) * (rows // used_rows))
    # Output pixel (i, j) shows grid cell (i * used_rows // H, j * used_cols // W): the whole map.
    row_base = [(i * used_rows // H) * SIDE for i in range(H)]
    col_of = [j * used_cols // W for j in range(W)]
    at = lambda i, j: row_base[i] + col_of[j]
    layers = [(8, 0x20000A, 0xD0002C, 9), (10, 0x92001C, 0xFF0049, 8), (9, 0x290083, 0xD00053, 8),
              (11, 0x42001C, 0xFF0039, 8), (12, 0x600058, 0xFF005D, 8)]
    line_colours = [0xFF4040FF, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFFFF00FF]
    out = []
    g = 0
    for i in range(H):
        for j in range(W):
            g = (g * 214013 + 2531011) & M32
            r = (g >> 16) & 255
            cell = cnt[at(i, j)]
            rb = ((((r * 0xFFF7FFFA) & M32) >> 8) + 0x490026) & 0xFF00FF
            ag = (0xD0005200 - 6 * r) & 0xD0005F00
            m = cell[7]
            if m:
                u = min(255, (k * m) >> 8)
                rb2 = ((((r * 0xFFEFFFF6) & M32) >> 8) + 0x70001A) & 0xFF00FF
                ag2 = (0xD0006000 - 16 * r) & M32
                rb = ((((rb2 - rb) & M32) * u & M32) >> 8) + rb & M32
                ag = ((((ag2 >> 8) - (ag >> 8)) & M32) * u + ag) & M32
                col = (rb & 0xFF00FF) | (ag & 0xFF00FF00)
            else:
                col = rb | ag
            for (byte, trb, tag, shift) in layers:
                cn = cell[byte]
                if cn:
                    u = min(255, (k * cn) >> shift)
                    nrb = (((((trb - (col & 0xFF00FF)) & M32) * u & M32) >> 8) + (col & 0xFF00FF)) & 0xFF00FF
                    nag = ((((tag - ((col & 0xFF00FF00) >> 8)) & M32) * u) + (col & 0xFF00FF00)) & 0xFF00FF00
                    col = nrb | nag
            if cell[13]:
                a = tsum[at(i, j)] // cell[13]
                if a < 128:
                    col = 0xFFFF0000 | ((510 * a) & 0xFF00)
                else:
                    col = (((((a * 0xFE020000) + 0xFF000000) & M32) >> 8) + 0xFF0000) | 0xFF00FF00
            nb = lambda ii, jj: cnt[at(ii, jj)][0] != 0
            if (j > 0 and nb(i, j - 1)) or (i > 0 and nb(i - 1, j)) or (j + 1 < W and nb(i, j + 1)) or (i + 1 < H and nb(i + 1, j)):
                col = 0xFF000000
            if cell[0]:
                for tt in range(5):
                    if cell[tt + 1]:
                        col = line_colours[tt]
                        break
            out.append(col & M32)
    return out


def main():
    args = sys.argv[1:]
    for i in range(0, len(args) - 1, 2):
        with open(args[i]) as f:
            d = json.load(f)
        pixels = render(d)
        with open(args[i + 1], "wb") as f:
            f.write(struct.pack("<%dI" % len(pixels), *pixels))


if __name__ == "__main__":
    main()
