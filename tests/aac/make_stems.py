#!/usr/bin/env python3
"""Adds a "stem" atom holding the given JSON text to an MP4 file whose "moov" atom comes last.

usage: make_stems.py <in.m4a> <json-file> <out.m4a>
The atom goes into moov/udta (a new udta is appended to moov); since moov follows the media data,
no chunk offset moves.
"""
import struct
import sys


def main():
    src, json_path, dst = sys.argv[1:4]
    data = open(src, 'rb').read()
    text = open(json_path, 'rb').read()
    pos = 0
    moov = None
    while pos + 8 <= len(data):
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if size < 8:
            break
        if kind == b'moov':
            moov = (pos, size)
        pos += size
    if moov is None or moov[0] + moov[1] != len(data):
        sys.exit('moov must be the last atom')
    stem = struct.pack('>I4s', 8 + len(text), b'stem') + text
    udta = struct.pack('>I4s', 8 + len(stem), b'udta') + stem
    start, size = moov
    head = struct.pack('>I4s', size + len(udta), b'moov')
    out = data[:start] + head + data[start + 8:start + size] + udta
    open(dst, 'wb').write(out)


if __name__ == '__main__':
    main()
