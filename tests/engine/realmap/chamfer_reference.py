# The exact Euclidean distance to the nearest seed cell, by scipy. Reads fields from standard
# input, each as "W H n" and n seed indices (z * W + x); prints every field's W * H distances in
# index order, one per line, field after field.
import sys

import numpy
from scipy import ndimage

tokens = [int(t) for t in sys.stdin.read().split()]
at = 0
out = []
while at < len(tokens):
    width, height, count = tokens[at], tokens[at + 1], tokens[at + 2]
    at += 3
    free = numpy.ones(width * height, dtype=bool)
    for seed in tokens[at:at + count]:
        free[seed] = False
    at += count
    distances = ndimage.distance_transform_edt(free.reshape(height, width)).reshape(-1)
    out.extend("%.17g\n" % d for d in distances)
sys.stdout.write("".join(out))
