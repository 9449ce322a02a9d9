#!/usr/bin/env python3
"""Writes every codeword of the checked AAC spectrum codebooks as a bitstream, with random sign
bits for the unsigned books and random escapes for book 11, plus the values a decoder must return.

usage: huffman_vectors.py <spectrum_huffman.json> <out-prefix>
Writes <prefix>.esc9.bits (an escape one 1-bit too long), <prefix>.bits (the stream, one book after another, each book starting on a byte) and
<prefix>.txt (per book: "book count", then the expected values).
"""
import json
import random
import sys


def main():
    books = json.load(open(sys.argv[1]))['codebooks']
    rng = random.Random(7)
    out_bits = bytearray()
    text = []
    for book in books:
        bits = []
        values = []
        entries = list(book['entries'])
        rng.shuffle(entries)
        for e in entries:
            bits += [int(b) for b in format(e['codeword'], '0%db' % e['length'])]
            vals = list(e['values'])
            if not book['signed']:
                for j, v in enumerate(vals):
                    if v != 0:
                        neg = rng.random() < 0.5
                        bits.append(1 if neg else 0)
                        if neg:
                            vals[j] = -v
            if book['escape']:
                for j, v in enumerate(vals):
                    if abs(v) == 16:
                        n = rng.randrange(0, 9)
                        w = rng.randrange(0, 1 << (n + 4))
                        bits += [1] * n + [0] + [int(b) for b in format(w, '0%db' % (n + 4))]
                        mag = (1 << (n + 4)) + w
                        vals[j] = -mag if v < 0 else mag
            values += vals
        while len(bits) % 8:
            bits.append(0)
        start = len(out_bits)
        for i in range(0, len(bits), 8):
            out_bits.append(int(''.join(map(str, bits[i:i + 8])), 2))
        text.append('%d %d %d %d' % (book['codebook'], len(values), start, len(out_bits) - start))
        text.append(' '.join(map(str, values)))
    open(sys.argv[2] + '.bits', 'wb').write(bytes(out_bits))
    # Book 11 pair (16, 0) whose escape has nine leading ones: one more than the standard allows.
    e = next(x for x in books[10]['entries'] if x['values'] == [16, 0])
    bits = [int(b) for b in format(e['codeword'], '0%db' % e['length'])] + [0] + [1] * 9 + [0] + [0] * 13
    while len(bits) % 8:
        bits.append(0)
    long_escape = bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    open(sys.argv[2] + '.esc9.bits', 'wb').write(long_escape)
    open(sys.argv[2] + '.txt', 'w').write('\n'.join(text) + '\n')


if __name__ == '__main__':
    main()
