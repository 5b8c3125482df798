"""Denoises raw NV12 frames: python3 denoise.py WIDTH HEIGHT < in.nv12 > out.nv12"""
import sys
import numpy as np
import zel5

w, h = int(sys.argv[1]), int(sys.argv[2])
size = w * h * 3 // 2
with zel5.Denoiser(preset="recommended") as d:
    while frame := sys.stdin.buffer.read(size):
        sys.stdout.buffer.write(d.process(np.frombuffer(frame, np.uint8).reshape(-1, w)).tobytes())
