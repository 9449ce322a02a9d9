#!/usr/bin/env python3
"""Generates the SBR and parametric-stereo decoder's constant tables.

Reads the checked JSON tables (Huffman codebooks, QMF window, noise table, start and stop channel
tables) from <shared>/tables/sbr-ps and writes engine/decoder/sbr/sbrTables.cpp. The dequantisation
tables are computed here by rule so that the engine has no static initialisers.

usage: gen_sbr_tables.py <shared-tables-sbr-ps-dir> <output.cpp>
"""
import json
import math
import os
import sys

LEAF_BIAS = 64  # a tree leaf holds (decoded delta - 64), always negative

# Sampling frequency index of the SBR output rate -> SBR rate (Hz) whose rows apply.
RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
# Start offset row per rate index; rows for 12000 Hz and below are never reached.
START_ROW = [5, 5, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0]

SBR_BOOKS = [
    ("tHuffmanEnv1_5dB", "t_huffman_env_1_5dB"),
    ("fHuffmanEnv1_5dB", "f_huffman_env_1_5dB"),
    ("tHuffmanEnvbal_1_5dB", "t_huffman_env_bal_1_5dB"),
    ("fHuffmanEnvbal_1_5dB", "f_huffman_env_bal_1_5dB"),
    ("tHuffmanEnv3_0dB", "t_huffman_env_3_0dB"),
    ("fHuffmanEnv3_0dB", "f_huffman_env_3_0dB"),
    ("tHuffmanEnvbal_3_0dB", "t_huffman_env_bal_3_0dB"),
    ("fHuffmanEnvbal_3_0dB", "f_huffman_env_bal_3_0dB"),
    ("tHuffmanNoise3_0dB", "t_huffman_noise_3_0dB"),
    ("tHuffmanNoiseBal_3_0dB", "t_huffman_noise_bal_3_0dB"),
]
PS_BOOKS = [
    ("psHuffIidDf", "iid_default_df"), ("psHuffIidDt", "iid_default_dt"),
    ("psHuffIidFineDf", "iid_fine_df"), ("psHuffIidFineDt", "iid_fine_dt"),
    ("psHuffIccDf", "icc_df"), ("psHuffIccDt", "icc_dt"),
    ("psHuffIpdDf", "ipd_df"), ("psHuffIpdDt", "ipd_dt"),
    ("psHuffOpdDf", "opd_df"), ("psHuffOpdDt", "opd_dt"),
]


def load(dirname, name):
    with open(os.path.join(dirname, name)) as f:
        return json.load(f)


def build_tree(entries):
    """Node-pair array: decoding starts at [bit]; n >= 0 continues at [2n + bit]; a negative entry
    is a leaf holding value - LEAF_BIAS."""
    nodes = [[None, None]]
    for e in entries:
        bits = e["codeword_bits"]
        assert len(bits) == e["length"]
        node = 0
        for i, b in enumerate(bits):
            b = int(b)
            if i == len(bits) - 1:
                assert nodes[node][b] is None
                nodes[node][b] = e["value"] - LEAF_BIAS
                assert -128 <= nodes[node][b] < 0
            else:
                if nodes[node][b] is None:
                    nodes.append([None, None])
                    nodes[node][b] = len(nodes) - 1
                node = nodes[node][b]
                assert isinstance(node, int) and node >= 0
    flat = [v for pair in nodes for v in pair]
    assert all(v is not None for v in flat), "incomplete prefix code"
    assert max(flat) < 128
    return flat


def fmt_float(x):
    s = repr(float(x))
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def emit_array(out, ctype, name, values, per_line, fmt=str):
    out.append(f"const {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    out.append("")


def emit_rows(out, ctype, name, rows, fmt):
    dims = []
    r = rows
    while isinstance(r, list):
        dims.append(len(r))
        r = r[0]

    def render(v):
        if isinstance(v, list):
            return "{" + ", ".join(render(x) for x in v) + "}"
        return fmt(v)
    out.append(f"const {ctype} {name}" + "".join(f"[{d}]" for d in dims) + " = {")
    for row in rows:
        out.append("    " + render(row) + ",")
    out.append("};")
    out.append("")


def emit_ps_tables(out, src):
    hybrid = load(src, "ps_hybrid.json")["prototypes"]
    for cname, jname in [("psProto20_8", "g_20_qmf0_8band"), ("psProto20_2", "g_20_qmf1_2_2band"),
                         ("psProto34_12", "g_34_qmf0_12band"), ("psProto34_8", "g_34_qmf1_8band"),
                         ("psProto34_4", "g_34_qmf2_4_4band")]:
        emit_array(out, "float", cname, hybrid[jname]["taps"], 7, fmt_float)
    bands = load(src, "ps_bands_decorrelation.json")
    emit_array(out, "unsigned char", "psParamBandOfK20", bands["param_band_of_k_20"]["value"], 24)
    emit_array(out, "unsigned char", "psParamBandOfK34", bands["param_band_of_k_34"]["value"], 24)
    for n in ("20", "34"):
        groups = bands["groups_" + n]["groups"]
        emit_array(out, "unsigned char", "psGroupBorders" + n, bands["groups_" + n]["borders_k"], 24)
        emit_array(out, "unsigned char", "psGroupBand" + n, [g["parameter_band"] for g in groups], 24)
        emit_array(out, "unsigned char", "psGroupNegate" + n, [g["negate_ipd_opd"] for g in groups], 24)
    rules = bands["mapping_rules"]
    for cname, key in [("psMap20to34", "20_to_34"), ("psMap10to34", "10_to_34")]:
        rows = []
        for src_bins in rules[key]:
            assert 1 <= len(src_bins) <= 2
            rows.append([src_bins[0], src_bins[-1]])
        emit_rows(out, "unsigned char", cname, rows, str)
    # 34 to 20 bands: up to four source bins per target (a bin listed twice counts twice), the
    # rest of the row padded with 255.
    rows = []
    for src_bins in rules["34_to_20"]:
        assert 1 <= len(src_bins) <= 4
        rows.append(src_bins + [255] * (4 - len(src_bins)))
    emit_rows(out, "unsigned char", "psMap34to20", rows, str)
    frac = bands["fractional_delay_tables"]
    for n in ("20", "34"):
        emit_rows(out, "float", "psPhiFract" + n, frac["phi_fract_" + n], fmt_float)
        emit_rows(out, "float", "psQFract" + n, frac["Q_fract_" + n], fmt_float)
    emit_array(out, "float", "psAllpassA", bands["decorrelator"]["allpass_coefficient_a"], 3, fmt_float)
    mix = load(src, "ps_quantization_mixing.json")["mixing"]
    for cname, a, b in [("psMixADefault", "default", "A"), ("psMixAFine", "fine", "A"),
                        ("psMixBDefault", "default", "B"), ("psMixBFine", "fine", "B")]:
        emit_rows(out, "float", cname, mix[a][b], fmt_float)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, dst = sys.argv[1], sys.argv[2]
    out = ["// generated by tools/sbr-tables/gen_sbr_tables.py; do not edit",
           '#include "decoder/sbr/sbrTables.h"', "", "namespace Fulgor::sbr {", ""]

    huff = {b["name"]: b for b in load(src, "sbr_huffman.json")["codebooks"]}
    for cname, jname in SBR_BOOKS:
        emit_array(out, "signed char", cname, build_tree(huff[jname]["entries"]), 16)
    pshuff = {b["name"]: b for b in load(src, "ps_huffman.json")["codebooks"]}
    for cname, jname in PS_BOOKS:
        emit_array(out, "signed char", cname, build_tree(pshuff[jname]["entries"]), 16)

    window = load(src, "sbr_qmf_window.json")["c"]
    assert len(window) == 640
    out.append("// The prototype window w[0..639] followed by one 0.")
    emit_array(out, "float", "qmfWindow", window + [0.0], 6, fmt_float)

    noise = load(src, "sbr_noise_table.json")
    emit_array(out, "float", "noiseTableRe", noise["V_re"], 6, fmt_float)
    emit_array(out, "float", "noiseTableIm", noise["V_im"], 6, fmt_float)

    freq = load(src, "sbr_frequency_tables.json")
    per_rate = {r["fs"]: r for r in freq["per_sample_rate"]}

    def nint(x):
        return int(math.floor(x + 0.5))

    def band_f(fs, lo, mid, hi):
        return lo if fs < 32000 else (mid if fs < 64000 else hi)

    start_min, stop_min, stop_rows = [], [], []
    for fs in RATES:
        if fs in per_rate:
            r = per_rate[fs]
            start_min.append(r["startMin"])
            stop_min.append(r["stopMin"])
            stop_rows.append(r["k2_offset_by_bs_stop_freq_0_13"])
        else:  # never reached (output rates of 12000 Hz and below): computed by the same rule
            smin = nint(band_f(fs, 3000, 4000, 5000) * 128 / fs)
            pmin = nint(band_f(fs, 6000, 8000, 10000) * 128 / fs)
            start_min.append(smin)
            stop_min.append(pmin)
            stop_rows.append([0] * 14)
    offset_rows = [r["offset"] for r in freq["start_offset_rows"]["rows"]]
    offset_rows.append(freq["drm_offset_row_not_in_14496_3"]["offset"])
    assert len(offset_rows) == 7
    emit_array(out, "unsigned char", "qmfStartChannelMinTable", start_min, 12)
    emit_array(out, "unsigned char", "qmfStartChannelOffsetIndexTable", START_ROW, 12)
    out.append("const signed char qmfStartChannelOffset[7][16] = {")
    for row in offset_rows:
        out.append("    {" + ", ".join(str(v) for v in row) + "},")
    out.append("};")
    out.append("")
    emit_array(out, "unsigned char", "qmfStopChannelMinTable", stop_min, 12)
    out.append("const unsigned char qmfStopChannelOffset[12][14] = {")
    for row in stop_rows:
        out.append("    {" + ", ".join(str(v) for v in row) + "},")
    out.append("};")
    out.append("")

    # Dequantisation tables, by rule.
    dequant = [64.0 * 2.0 ** k for k in range(64)] + [64.0 * 2.0 ** (k + 0.5) for k in range(64)]
    emit_array(out, "float", "dequantTab", dequant, 4, fmt_float)
    emit_array(out, "float", "divTab", [1.0 / (1.0 + 2.0 ** (6 - q)) for q in range(31)], 4, fmt_float)
    emit_array(out, "float", "panTab", [1.0 / (1.0 + 2.0 ** (12 - k)) for k in range(25)], 4, fmt_float)
    out.append("const float divTabCoupling[31][13] = {")
    for q in range(31):
        row = [1.0 / (1.0 + 2.0 ** (7 - q) / (1.0 + 2.0 ** (12 - 2 * j))) for j in range(13)]
        out.append("    {" + ", ".join(fmt_float(v) for v in row) + "},")
    out.append("};")
    out.append("")
    emit_ps_tables(out, src)
    out.append("}  // namespace Fulgor::sbr")
    text = "\n".join(out) + "\n"
    with open(dst, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
