# The particle generator's first draws from its seed: x 48271 mod 2^31 - 1, each draw
# (state - 1) rounded to a single-precision float and scaled by 2^-31. Prints the draws as
# hexadecimal floats, then the raw states, one per line.
import struct
import sys

count = int(sys.argv[1])
state = 20111
draws, states = [], []
for _ in range(count):
    state = state * 48271 % 2147483647
    states.append(state)
    single = struct.unpack("f", struct.pack("f", float(state - 1)))[0]
    draws.append((single / 2**31).hex())
print("\n".join(draws + [str(s) for s in states]))
