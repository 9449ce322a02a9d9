#!/usr/bin/env python3
"""Generates engine/decoder/mp3/mp3Tables.cpp for the fixed-point Layer III core.

Standard tables (Huffman codes, scale-factor bands, slen pairs, pretab, synthesis window,
anti-alias coefficients) are read from the checked JSON in <shared>/tables/mp3; the rest
(4/3 powers, transform cosines, windows, intensity factors) is computed here with exact or
double-precision arithmetic and rounded to the nearest integer.

usage: gen_mp3_tables.py [--shared DIR] [--output FILE]   (default: write beside the sources)
       gen_mp3_tables.py --stdout                           (print instead of writing)
"""
import argparse
import json
import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "engine", "decoder", "mp3", "mp3Tables.cpp")

# Keep in step with mp3Tables.h.
HUFFMAN_ROOT_BITS = 8
HUFFMAN_SUB_BITS = 6
COUNT1_LOOKAHEAD = 10                   # a count1 code (at most 6 bits) and its four sign bits
POW43_LIMIT = 8207                      # 15 + 2^13 - 1 escape maximum, plus one
POW43_RANGES = [(0, 16, 25), (16, 128, 21), (128, 1024, 17), (1024, POW43_LIMIT, 13)]
WINDOW_Q = 30
DCT32_Q = 30
WINDOW_OFFSET = 1 << 19


def load(shared, name):
    with open(os.path.join(shared, "tables", "mp3", name)) as f:
        return json.load(f)


def q(value, bits):
    return int(math.floor(value * (1 << bits) + 0.5))


def icbrt(n):
    """Largest r with r^3 <= n, exact for Python integers."""
    if n == 0:
        return 0
    r = 1 << ((n.bit_length() + 2) // 3)
    while True:
        s = (2 * r + n // (r * r)) // 3
        if s >= r:
            break
        r = s
    while r * r * r > n:
        r -= 1
    while (r + 1) ** 3 <= n:
        r += 1
    return r


def pow43_fixed(x, frac_bits):
    """round(x^(4/3) * 2^frac_bits), exactly."""
    n = x ** 4 << (3 * frac_bits)
    r = icbrt(n)
    # round to nearest: r + 1 when (r + 1/2)^3 <= n, i.e. (2r + 1)^3 <= 8n
    return r + 1 if (2 * r + 1) ** 3 <= 8 * n else r


def leaf_entry(code_bits, value):
    """A leaf of the Huffman lookup (layout in mp3Tables.h): the value (x << 4 | y), the code bits
    used at this level, the bits taken with the sign bits of the non-zero values, whether a value
    is 15 (an escape where the table has linbits), and where y's sign bit lies after the code."""
    x, y = value >> 4, value & 15
    with_signs = code_bits + (x != 0) + (y != 0)
    y_sign_at = code_bits + (x != 0)
    return value | (code_bits << 8) | (with_signs << 16) | (int(x == 15 or y == 15) << 21) | (y_sign_at << 24)


def build_lookup(codes, table, bits, prefix_len, prefix):
    """Multi-level lookup over (codeword, length, value); appends to `table`, returns start."""
    start = len(table)
    table.extend([0] * (1 << bits))
    pending = []
    for index in range(1 << bits):
        full_prefix = (prefix << bits) | index
        level_end = prefix_len + bits
        leaf = None
        longer = []
        for code, length, value in codes:
            if length <= level_end:
                if (full_prefix >> (level_end - length)) == code:
                    leaf = (length - prefix_len, value)
            elif (code >> (length - level_end)) == full_prefix:
                longer.append((code, length, value))
        if leaf is not None:
            table[start + index] = leaf_entry(leaf[0], leaf[1])
        elif longer:
            sub_bits = min(max(l for _, l, _ in longer) - level_end, HUFFMAN_SUB_BITS)
            pending.append((index, longer, sub_bits, level_end, full_prefix))
        else:
            raise ValueError("incomplete code")
    for index, longer, sub_bits, level_end, full_prefix in pending:
        sub = build_lookup(longer, table, sub_bits, level_end, full_prefix)
        table[start + index] = 0x80000000 | (sub_bits << 24) | sub
    return start


def fmt_array(ctype, name, values, per_line=12, dims="", shape=None, width=100):
    """A C++ array definition; `shape` (all but the last dimension) nests the braces.
    Innermost arrays short enough to read as one row are printed as rows, packed side by side
    up to `width` columns, so that a table of many small entries reads as a table."""
    def rows(vals, indent):
        out = []
        for i in range(0, len(vals), per_line):
            out.append(indent + ", ".join(str(v) for v in vals[i:i + per_line]) + ",")
        return out

    def packed(cells, indent):
        out, line = [], indent
        for cell in cells:
            if line.strip() and len(line) + 1 + len(cell) > width:
                out.append(line)
                line = indent
            line += (" " if line.strip() else "") + cell
        if line.strip():
            out.append(line)
        return out

    def nest(vals, dims_left, indent):
        if not dims_left:
            return rows(vals, indent)
        step = len(vals) // dims_left[0]
        children = [vals[i * step:(i + 1) * step] for i in range(dims_left[0])]
        if len(dims_left) == 1 and step <= per_line:
            cells = ["{" + ", ".join(str(v) for v in child) + "},"  for child in children]
            if max(len(cell) for cell in cells) + len(indent) <= width:
                return packed(cells, indent)
        out = []
        for child in children:
            out.append(indent + "{")
            out.extend(nest(child, dims_left[1:], indent + "    "))
            out.append(indent + "},")
        return out

    lines = [f"const {ctype} {name}{dims} = {{"]
    lines.extend(nest(list(values), list(shape or []), "    "))
    lines.append("};")
    return "\n".join(lines)


def generate(shared):
    huff = load(shared, "huffman_tables.json")
    bands = load(shared, "scalefactor_bands.json")
    sft = load(shared, "scalefactor_tables.json")
    window = load(shared, "synthesis_window.json")
    misc = load(shared, "misc_tables.json")
    out = []
    out.append("// generated by tools/gen_mp3_tables.py; do not edit")
    out.append("// Sources: the Layer III tables in tables/mp3 of the shared data (Huffman codes, scale-factor")
    out.append("// bands, slen pairs, pretab, synthesis window, anti-alias coefficients); the rest is computed.")
    out.append('#include "decoder/mp3/mp3Tables.h"')
    out.append("")
    out.append("// clang-format off")

    # Scale-factor band rows: [version][rate][24 long + 16 short].
    rows = []
    for section in ("mpeg1", "mpeg2_lsf", "mpeg25_non_iso"):
        rates = sorted(bands[section]["rates"], key=lambda r: r["sampling_frequency_index"])
        assert [r["sampling_frequency_index"] for r in rates] == [0, 1, 2]
        for r in rates:
            lb, sb = r["long_boundaries"], r["short_boundaries"]
            assert len(lb) == 23 and len(sb) == 14 and lb[-1] == 576 and sb[-1] == 192
            rows.extend(lb + [0] + sb + [0, 0])
    out.append(fmt_array("int32_t", "MP3sfBandTable", rows, 20, "[3][3][MP3SfBandRowLength]", (3, 3)))

    slen = []
    for e in sft["scalefac_compress"]["entries"]:
        slen.extend([e[1], e[2]])
    assert len(slen) == 32
    out.append(fmt_array("uint8_t", "scalefactorCompressTable", slen, 16, "[16][2]", (16,)))
    pretab = sft["pretab"]["values"]
    assert len(pretab) == 22
    out.append(fmt_array("uint8_t", "preTab", pretab, 22, "[22]"))

    # Huffman big-value tables.
    code_tables = {t["code_table"]: t for t in huff["big_value_code_tables"]["tables"]}
    lookup = []
    offsets = {}
    for number in sorted(code_tables):
        t = code_tables[number]
        codes = [(e[2], e[3], (e[0] << 4) | e[1]) for e in t["entries"]]
        root = min(HUFFMAN_ROOT_BITS, t["max_length"])
        offsets[number] = (build_lookup(codes, lookup, root, 0, 0), root)
    assert len(lookup) < (1 << 24)
    table_offset, info = [], []
    for e in huff["table_select"]["entries"]:
        ct = e["code_table"]
        if ct is None:
            table_offset.append(0)
            info.extend([0, 0 if e["table_select"] == 0 else 3, 0])
        else:
            off, root = offsets[ct]
            table_offset.append(off)
            kind = 2 if e["linbits"] > 0 else 1
            info.extend([e["linbits"], kind, root])
    out.append(fmt_array("uint32_t", "mp3HuffmanTable", [f"0x{v:08x}u" for v in lookup], 8,
                         "[MP3HuffmanTableSize]"))
    out.insert(4, f"static_assert(MP3HuffmanTableSize == {len(lookup)});")
    out.append(fmt_array("uint16_t", "mp3HuffmanTableOffset", table_offset, 16, "[32]"))
    out.append(fmt_array("uint8_t", "mp3HuffmanTableInformation", info, 24, "[32][3]", (32,)))

    # Count1 (quadruple) tables A and B, each by a look-ahead of COUNT1_LOOKAHEAD bits: the code
    # and the sign bits that follow it (one per non-zero value, in order) give the four signed
    # values and the bits the quadruple takes.
    values, widths = [], []
    for name in ("A", "B"):
        t = next(t for t in huff["count1_tables"]["tables"] if t["name"] == name)
        entries = {}
        for v, w, x, y, code, length in t["entries"]:
            assert name == "A" or length == 4
            for fill in range(1 << (COUNT1_LOOKAHEAD - length)):
                entries[(code << (COUNT1_LOOKAHEAD - length)) | fill] = (length, (v, w, x, y))
        assert len(entries) == 1 << COUNT1_LOOKAHEAD
        for index in range(1 << COUNT1_LOOKAHEAD):
            length, flags = entries[index]
            after = index << length  # the look-ahead past the code, at the top of its bits
            used = 0
            row = []
            for flag in flags:
                if flag:
                    negative = (after >> (COUNT1_LOOKAHEAD - 1 - used)) & 1
                    row.append(-1 if negative else 1)
                    used += 1
                else:
                    row.append(0)
            values.extend(row)
            widths.append(length + used)
    out.append(fmt_array("int8_t", "mp3Count1Values", values, 16, "[2][1 << MP3Count1LookAhead][4]", (2, 1 << COUNT1_LOOKAHEAD)))
    out.append(fmt_array("uint8_t", "mp3Count1Bits", widths, 32, "[2][1 << MP3Count1LookAhead]", (2,)))

    # |x|^(4/3) in four fixed-point ranges.
    pow43 = []
    for lo, hi, bits in POW43_RANGES:
        for x in range(lo, hi):
            v = pow43_fixed(x, bits)
            assert v < (1 << 31)
            pow43.append(v)
    out.append(fmt_array("uint32_t", "mp3Pow43", pow43, 10, "[MP3Pow43Limit]"))
    out.append(fmt_array("int32_t", "mp3Pow2Quarter", [q(2 ** (-f / 4), 30) for f in range(4)], 4, "[4]"))

    # Intensity stereo factors, Q30: column 0 plain, column 1 times sqrt(2) (mid/side on).
    inten = []
    for p in range(7):
        a = p * math.pi / 12
        k = 1.0 if p == 6 else math.sin(a) / (math.sin(a) + math.cos(a))
        inten.extend([q(k, 30), q(k * math.sqrt(2), 30)])
    out.append(fmt_array("int32_t", "IntensityScaleFactorMPEG1", inten, 14, "[7][2]", (7,)))

    cs = [q(v, 31) for v in misc["antialias"]["cs_derived"]]
    ca = [q(v, 31) for v in misc["antialias"]["ca_derived"]]
    out.append(fmt_array("int32_t", "mp3AntialiasCs", cs, 8, "[8]"))
    out.append(fmt_array("int32_t", "mp3AntialiasCa", ca, 8, "[8]"))

    # Factors of the inverse MDCT's fast DCT-IVs (18 points over two 9-point DCT-IIs, 6 points
    # over one 6-point DCT-II), Q31: the pre-twiddles cos(pi (2k+1) / 4N) and cos(5 degrees * i)
    # for the small DCT-IIs (entry 0, 1.0, is held as 2^31 - 1 and unused).
    def q31(v):
        return min(q(v, 31), (1 << 31) - 1)
    out.append(fmt_array("int32_t", "mp3ImdctTwiddle18", [q31(math.cos(math.pi * (2 * k + 1) / 72)) for k in range(18)], 6, "[18]"))
    out.append(fmt_array("int32_t", "mp3ImdctTwiddle9", [q31(math.cos(math.pi * (2 * k + 1) / 36)) for k in range(9)], 9, "[9]"))
    out.append(fmt_array("int32_t", "mp3ImdctTwiddle6", [q31(math.cos(math.pi * (2 * k + 1) / 24)) for k in range(6)], 6, "[6]"))
    out.append(fmt_array("int32_t", "mp3CosFiveDegrees", [q31(math.cos(math.radians(5 * i))) for i in range(18)], 6, "[18]"))

    # Inverse-MDCT windows, Q30: rows for block types 0, 1, 3 (36 taps) and the short window.
    def long_window(block_type, i):
        if block_type == 0:
            return math.sin(math.pi / 36 * (i + 0.5))
        if block_type == 1:
            if i < 18:
                return math.sin(math.pi / 36 * (i + 0.5))
            if i < 24:
                return 1.0
            if i < 30:
                return math.sin(math.pi / 12 * (i - 18 + 0.5))
            return 0.0
        if i < 6:
            return 0.0
        if i < 12:
            return math.sin(math.pi / 12 * (i - 6 + 0.5))
        if i < 18:
            return 1.0
        return math.sin(math.pi / 36 * (i + 0.5))
    wl = [q(long_window(bt, i), WINDOW_Q) for bt in (0, 1, 0, 3) for i in range(36)]
    out.append(fmt_array("int32_t", "mp3LongWindow", wl, 12, "[4][36]", (4,)))
    ws = [q(math.sin(math.pi / 12 * (i + 0.5)), WINDOW_Q) for i in range(12)]
    out.append(fmt_array("int32_t", "mp3ShortWindow", ws, 12, "[12]"))

    # Butterfly factors of the synthesis matrixing's 32-point DCT, Q30: for each split of an
    # N-point DCT (N = 32, 16, 8, 4) the N/2 factors 2 cos(pi (2k + 1) / 2N), then cos(pi/4)
    # for the 2-point transforms.
    factors = []
    for n in (32, 16, 8, 4):
        factors.extend(q(2 * math.cos(math.pi * (2 * k + 1) / (2 * n)), DCT32_Q) for k in range(n // 2))
    factors.append(q(math.cos(math.pi / 4), DCT32_Q))
    assert len(factors) == 31 and max(factors) < 2 ** 31
    out.append(fmt_array("int32_t", "mp3Dct32Factors", factors, 8, "[31]"))

    # Synthesis window D[i] * 2^18 in loop order. The window loop takes outputs j and 32 - j for
    # four j at a time (group g: j = 4g ... 4g + 3), over 16 taps: 8 even-aged history values
    # (factor D[64i + o], negated for o > 16, whose values are the mirror's) and 8 odd-aged ones
    # (D[64i + 32 + o]). Per group and tap: the factors of outputs j = 4g, 4g + 2, 4g + 1, 4g + 3
    # (the vector multiply takes lanes 0 and 2, then 1 and 3), then those of outputs 32 - j in the
    # same order (0 for the absent output 32), each with the offset WINDOW_OFFSET so that the sums
    # run on unsigned products. polyCoefSum holds each lane's sum of factors without the offsets;
    # polyCoefMiddle the odd-aged factors of output 16 (its even-aged values are all 0).
    d = window["D_int"]
    assert len(d) == 512

    def factor(o, tap):
        if o == 32:
            return 0
        if tap < 8:
            return (-1 if o > 16 else 1) * d[64 * tap + o] * 4
        return d[64 * (tap - 8) + 32 + o] * 4

    poly = []
    sums = []
    for g in range(4):
        lanes = [4 * g + l for l in (0, 2, 1, 3)] + [32 - (4 * g + l) for l in (0, 2, 1, 3)]
        for tap in range(16):
            row = [factor(o, tap) for o in lanes]
            assert all(abs(v) < WINDOW_OFFSET for v in row)
            poly.extend(v + WINDOW_OFFSET for v in row)
        sums.extend(sum(factor(o, tap) for tap in range(16)) for o in lanes)
    out.append(fmt_array("uint64_t", "polyCoef", poly, 8, "[4][16][8]", (4, 16)).replace("const", "alignas(16) const", 1))
    out.append(fmt_array("int64_t", "polyCoefSum", sums, 8, "[4][8]", (4,)).replace("const", "alignas(16) const", 1))
    out.append(fmt_array("int32_t", "polyCoefMiddle", [d[64 * i + 48] * 4 for i in range(8)], 8, "[8]"))

    # The same factors for the double-precision window sums, signed and in plain output order,
    # groups in pairs: per pair p and tap, the direct outputs 4g ... 4g + 3 of groups g = 2p and
    # 2p + 1, then their mirrors 32 - 4g ... 29 - 4g (0 for the absent 32). Those sums are exact:
    # products of history values (below 2^31) and factors stay below 2^50, and every partial sum
    # below 2^31 times the output's sum of |factor|, under 2^51.
    wide = []
    for pair in range(2):
        groups = (2 * pair, 2 * pair + 1)
        for tap in range(16):
            wide.extend(factor(4 * g + l, tap) for g in groups for l in range(4))
            wide.extend(factor(32 - (4 * g + l), tap) for g in groups for l in range(4))
    for o in range(33):
        assert sum(abs(factor(o, tap)) for tap in range(16)) < 2 ** 20
    out.append(fmt_array("double", "polyCoefWide", wide, 8, "[2][16][2][8]", (2, 16, 2)).replace("const", "alignas(64) const", 1))
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shared", default=os.environ.get("FULGOR_SHARED_DIR", os.path.join(ROOT, "..", "shared")))
    parser.add_argument("--output", default=OUTPUT)
    parser.add_argument("--stdout", action="store_true")
    args = parser.parse_args()
    text = generate(args.shared)
    if args.stdout:
        sys.stdout.write(text)
    else:
        with open(args.output, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
