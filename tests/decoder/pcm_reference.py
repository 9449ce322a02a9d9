#!/usr/bin/python3
"""Reference conversion of raw PCM samples to interleaved 16-bit stereo, written from the
format rules alone (numpy, single precision where the rules say so).

usage: pcm_reference.py RAW FORMAT CHANNELS OUT [RAW FORMAT CHANNELS OUT ...]
  RAW      native little-endian samples (ffmpeg -f s24le ..., sox -t raw -L ...)
  FORMAT   s16le | s24le | s32le | f32le
"""
import sys
import numpy as np


def convert(raw, fmt, channels, out):
    data = open(raw, "rb").read()
    if fmt == "s16le":
        v = np.frombuffer(data, dtype="<i2").astype(np.int16)
    elif fmt == "s24le":
        b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int64)
        s = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        s = np.where(s >= 1 << 23, s - (1 << 24), s)
        factor = np.float32(32767) / np.float32(2147483392)
        v = np.trunc((s * 256).astype(np.float32) * factor).astype(np.int16)
    elif fmt == "s32le":
        s = np.frombuffer(data, dtype="<i4")
        factor = np.float32(32767) / np.float32(2147483648)
        v = np.trunc(s.astype(np.float32) * factor).astype(np.int16)
    elif fmt == "f32le":
        x = np.frombuffer(data, dtype="<f4")
        y = np.nan_to_num(x * np.float32(32767), nan=0.0)
        v = np.trunc(np.clip(y, -32768, 32767)).astype(np.int16)
    else:
        sys.exit("unknown format " + fmt)
    if channels == 1:
        v = np.repeat(v, 2)
    v.astype("<i2").tofile(out)


args = sys.argv[1:]
if len(args) == 0 or len(args) % 4 != 0:
    sys.exit(__doc__)
for i in range(0, len(args), 4):
    convert(args[i], args[i + 1], int(args[i + 2]), args[i + 3])
