#!/usr/bin/env python3
"""Compares the energy of two raw s16le stereo signals in octave bands.

usage: band_energies.py <ours.raw> <reference.raw> <rate> <tolerance-dB>
Prints each band's difference and exits 1 when any band with real energy differs by more than
the tolerance.
"""
import sys

import numpy as np
from scipy.signal import welch


def main():
    ours = np.fromfile(sys.argv[1], dtype='<i2').astype(float).reshape(-1, 2)
    ref = np.fromfile(sys.argv[2], dtype='<i2').astype(float).reshape(-1, 2)
    rate = int(sys.argv[3])
    tolerance = float(sys.argv[4])
    n = min(len(ours), len(ref))
    f, po = welch(ours[:n], fs=rate, nperseg=4096, axis=0)
    _, pr = welch(ref[:n], fs=rate, nperseg=4096, axis=0)
    po, pr = po.sum(axis=1), pr.sum(axis=1)
    worst = 0.0
    lo = 250.0
    while lo * 2 <= rate / 2:
        band = (f >= lo) & (f < lo * 2)
        eo, er = po[band].sum(), pr[band].sum()
        if er > 1e-3 * pr.sum() / 16:
            diff = 10 * np.log10(eo / er)
            print(f'{lo:.0f}-{2 * lo:.0f} Hz: {diff:+.2f} dB')
            worst = max(worst, abs(diff))
        lo *= 2
    sys.exit(0 if worst <= tolerance else 1)


if __name__ == '__main__':
    main()
