#!/usr/bin/env python3
"""Writes a test signal as 16-bit WAV: a chord per channel plus short decaying noise bursts
(transients that make an encoder switch to short windows and use TNS), at a given rate.

usage: make_signal.py <out.wav> <rate> <channels> <seconds> [noise]
With "noise" the signal is broadband noise (for noise substitution).
"""
import sys
import wave

import numpy as np


def main():
    path, rate, channels, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    noise = len(sys.argv) > 5 and sys.argv[5] == 'noise'
    n = int(rate * seconds)
    t = np.arange(n) / rate
    rng = np.random.default_rng(1234)
    out = np.zeros((n, channels))
    for c in range(channels):
        if noise:
            sig = 0.25 * rng.standard_normal(n)
        else:
            nyq = rate / 2
            freqs = [f for f in (220.0 * (c + 1), 1250.0 + 100 * c, 3100.0) if f < 0.8 * nyq]
            sig = sum(0.25 * np.sin(2 * np.pi * f * t + c) for f in freqs)
            burst = np.zeros(n)
            step = int(rate * 0.25)
            length = int(rate * 0.02)
            for start in range(step // 2, n - length, step):
                burst[start:start + length] = rng.standard_normal(length) * np.exp(-np.arange(length) / (length / 5))
            sig = sig + 0.08 * burst
        out[:, c] = sig
    pcm = np.clip(out * 32767, -32768, 32767).astype('<i2')
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


if __name__ == '__main__':
    main()
