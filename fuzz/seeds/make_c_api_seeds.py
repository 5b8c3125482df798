#!/usr/bin/python3
"""Writes the seed scripts of the c_api fuzz target (fuzz/corpus/c_api was
made with it). Each seed is a short script of C interface calls in the byte
encoding fuzz/targets/CApiFuzz.cpp reads.

    fuzz/seeds/make_c_api_seeds.py fuzz/corpus/c_api
"""
import struct
import sys
from pathlib import Path

SIDES = [2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 48, 63, 64, 65, 66, 96, 97, 1, 0, -1, -2,
         "INT_MIN", 16382, 16383, 16384, 16385, 16386, 32768]
PADS = [0, 1, 2, 3, 7, 16, 64]  # index in the target's table: 0 -> 0, then 4.. for the rest
CREATE, DESTROY, SET, PROCESS, SCALED, RESTART, MISC = 0, 1, 2, 4, 5, 6, 7


def side(v):
    return [SIDES.index(v)]


def pad(p):
    return [0 if p == 0 else 3 + PADS.index(p)]


def layout(flags=0, y_pad=0, uv_pad=0):
    return [flags] + pad(y_pad) + pad(uv_pad)


def frame_call(slot, w, h, seed, how=0, in_layout=(0, 0, 0), out_layout=(0, 0, 0), out_size=None,
               scaled=None):
    """process (scaled=None) or process_scaled (scaled = (w, h, layout))."""
    b = [SCALED if scaled else PROCESS, slot, how] + side(w) + side(h) + layout(*in_layout) + [seed]
    if how % 8 == 2:
        b += side(out_size[0]) + side(out_size[1])
    if how % 4 != 1:
        b += layout(*out_layout)
    if scaled:
        b += side(scaled[0]) + side(scaled[1]) + layout(*scaled[2])
    return b


def text(t):
    data = t.encode()
    return [len(data)] + list(data)


def setting(slot, kind, which, *rest, nulls=0):
    return [SET, slot, nulls, kind, which] + list(rest)


def word(v):
    return list(struct.pack(">I", v & 0xffffffff))


def default_frames():
    b = [CREATE, 0]
    for f in range(6):
        b += frame_call(0, 64, 32, 10 + f)
    b += frame_call(0, 64, 32, 20, scaled=(32, 16, (0, 0, 0)))
    return b


def settings_and_odd_frames():
    b = [CREATE, 0, CREATE, 1]
    # The temporal filter alone on handle 0: stage-defaults, spatial off, motion off.
    b += setting(0, 0, 0, 1) + setting(0, 0, 1, 1) + setting(0, 0, 2, 1)
    b += setting(1, 0, 3, 1) + word(250)            # spatial_strength " +250"
    b += setting(1, 0, 4)                           # threads 0
    b += setting(1, 0, 5, 10, 0, 1, 2) + word(77)   # bc.coeffs: min, max, one between
    for which in range(6):                          # every key with a bad value
        b += setting(1, 2, which, 1)
    b += setting(1, 2, 6, 22, 0, 0, 5)              # blend.max_recursive_similarity past its maximum
    for which in range(4):                          # unknown keys
        b += setting(1, 3, which) + text("on")
    for f in range(5):
        b += frame_call(f % 2, 33, 17, 30 + f, in_layout=(0x30, 7, 0), out_layout=(0, 3, 1))
    return b


def three_handles():
    b = [CREATE, 0, CREATE, 1, CREATE, 2]
    for f in range(3):
        b += frame_call(0, 48, 34, 40 + f)
        b += frame_call(1, 31, 15, 50 + f, how=1, in_layout=(0, 2, 16))
        b += frame_call(2, 16, 16, 60 + f, in_layout=(0x30, 0, 0), out_layout=(0x30, 0, 0))
    b += [RESTART, 2, DESTROY, 1]
    b += frame_call(2, 16, 16, 70) + frame_call(0, 97, 9, 71)
    return b


def refusals():
    b = frame_call(3, 16, 16, 1)                    # no handle
    b += [CREATE, 0, CREATE, 15, RESTART, 3]         # create into null, restart without a handle
    b += frame_call(0, 16, 16, 2)
    for flags in (0x41, 0x01, 0x42, 0x02, 0x03, 0x04):
        b += frame_call(0, 16, 16, 3, in_layout=(flags, 0, 0))
    b += frame_call(0, 1, 16, 4) + frame_call(0, 16, 0, 4)
    b += frame_call(0, 16, 16, 5, how=2, out_size=(16, 18))
    b += frame_call(0, 16, 16, 6, how=64) + frame_call(0, 16, 16, 7, how=128)
    b += frame_call(0, 16, 16, 8, how=56, scaled=(8, 8, (0, 0, 0)))
    b += frame_call(0, 16, 16, 9, scaled=(1, 8, (0, 0, 0)))
    b += setting(0, 0, 0, 0, nulls=1) + setting(0, 0, 0, 0, nulls=2) + setting(3, 0, 0, 0)
    return b


def long_texts():
    b = [CREATE, 0]
    b += setting(0, 4, 0x80 | 2) + text("12345,") + [200]     # a record field, a long value
    b += setting(0, 5, 1) + text("spatial") + [255] + text("on")
    b += setting(0, 6, 0) + text("preset") + text("auto\tx")
    b += setting(0, 4, 3) + text("")                          # spatial, empty
    b += frame_call(0, 18, 6, 1) + frame_call(0, 18, 6, 2)
    return b


def device_limits():
    b = [CREATE, 0]
    b += frame_call(0, 16384, 2, 1) + frame_call(0, 16384, 2, 2)
    b += frame_call(0, 16383, 3, 3) + frame_call(0, 16385, 2, 4)
    b += frame_call(0, 2, 16386, 5) + frame_call(0, 32768, 2, 6)
    return b


SEEDS = {
    "default_frames": default_frames,
    "settings_and_odd_frames": settings_and_odd_frames,
    "three_handles": three_handles,
    "refusals": refusals,
    "long_texts": long_texts,
    "device_limits": device_limits,
}

if __name__ == "__main__":
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, make in SEEDS.items():
        (out / name).write_bytes(bytes(make()))
