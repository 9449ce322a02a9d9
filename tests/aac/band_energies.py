#!/usr/bin/env python3
"""Compares the energy of two raw s16le stereo signals in frequency bands.

usage: band_energies.py <ours.raw> <reference.raw> <rate> <tolerance-dB>
                        [<bands-per-octave> <segment-seconds> <floor-dB>]
Without the optional arguments: octave bands from 250 Hz over the whole signal, bands below
-42 dB of the total left out. With them: bands of that fraction of an octave from 100 Hz, compared
in every segment of that length, bands more than floor-dB below the segment's total left out.
Prints each band's difference (of the first segment) and exits 1 when any band differs by more
than the tolerance.
"""
import sys

import numpy as np
from scipy.signal import welch


def band_differences(ours, ref, rate, per_octave, lowest, floor_db, nperseg):
    f, po = welch(ours, fs=rate, nperseg=nperseg, axis=0)
    _, pr = welch(ref, fs=rate, nperseg=nperseg, axis=0)
    po, pr = po.sum(axis=1), pr.sum(axis=1)
    step = 2 ** (1 / per_octave)
    out = []
    lo = lowest
    while lo * step <= rate / 2:
        band = (f >= lo) & (f < lo * step)
        eo, er = po[band].sum(), pr[band].sum()
        if band.any() and er > 10 ** (floor_db / 10) * pr.sum():
            out.append((lo, 10 * np.log10(max(eo, 1e-30) / er)))
        lo *= step
    return out


def main():
    ours = np.fromfile(sys.argv[1], dtype='<i2').astype(float).reshape(-1, 2)
    ref = np.fromfile(sys.argv[2], dtype='<i2').astype(float).reshape(-1, 2)
    rate = int(sys.argv[3])
    tolerance = float(sys.argv[4])
    n = min(len(ours), len(ref))
    if len(sys.argv) > 5:
        per_octave, floor_db = float(sys.argv[5]), float(sys.argv[7])
        segment = int(float(sys.argv[6]) * rate)
        starts = range(0, n - segment + 1, segment)
        results = [band_differences(ours[s:s + segment], ref[s:s + segment], rate, per_octave, 100.0, floor_db, 1024)
                   for s in starts]
    else:
        segment = n
        results = [band_differences(ours[:n], ref[:n], rate, 1, 250.0, 10 * np.log10(1e-3 / 16), 4096)]
    for lo, diff in results[0]:
        print(f'{lo:.0f} Hz: {diff:+.2f} dB')
    differences = [abs(d) for r in results for _, d in r]
    worst = max(differences, default=float('inf'))
    print(f'{len(results)} segments, {len(differences)} bands, worst {worst:.2f} dB')
    sys.exit(0 if worst <= tolerance else 1)


if __name__ == '__main__':
    main()
