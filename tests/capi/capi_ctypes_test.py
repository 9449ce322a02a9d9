#!/usr/bin/env python3
"""The flat C interface from Python through ctypes (standard library only).

A player driven through the FG functions renders what the player node renders through
tonweave-host; the effect functions give what the effect node gives; the exported resampler
wrapper FulgorResampler follows sox's `rate` on a sweep, block by block.

Environment: FULGOR_LIBRARY (the built libTonweaveFulgor.so), TONWEAVE_HOST (the tonweave-host
tool), CAPI_SCRATCH (a scratch folder, made and emptied here).
"""
import ctypes
import math
import os
import shutil
import struct
import subprocess
import time
import unittest

LIBRARY = os.environ.get("FULGOR_LIBRARY", "")
HOST = os.environ.get("TONWEAVE_HOST", "")
SCRATCH = os.environ.get("CAPI_SCRATCH", "")

c_float_p = ctypes.POINTER(ctypes.c_float)


def read_wav(path):
    """(rate, channels, list of interleaved float samples) of a 16-bit PCM or 32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    offset, fmt, samples = 12, None, None
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack_from("<I", data, offset + 4)[0]
        body = data[offset + 8:offset + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == 0xFFFE:  # extensible: the sub-format's first two bytes are the code
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif tag == b"data":
            samples = body
        offset += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (len(samples) // 2), samples)]
    elif code == 3 and bits == 32:
        values = list(struct.unpack("<%df" % (len(samples) // 4), samples))
    else:
        raise ValueError("%s: format %d, %d bits not read here" % (path, code, bits))
    return rate, channels, values


def sox(*args):
    subprocess.run(["sox"] + list(args), check=True, capture_output=True, timeout=60)


def host(*args):
    subprocess.run([HOST] + list(args), check=True, capture_output=True, timeout=120)


def floats(values):
    return (ctypes.c_float * len(values))(*values)


def block_snr_db(reference, test):
    signal = sum(r * r for r in reference)
    noise = sum((r - t) * (r - t) for r, t in zip(reference, test))
    if noise == 0:
        return math.inf
    return 10 * math.log10(signal / noise) if signal > 0 else -math.inf


def open_library():
    lib = ctypes.CDLL(LIBRARY)
    b, f, i, u, d, p = ctypes.c_bool, ctypes.c_float, ctypes.c_int, ctypes.c_uint, ctypes.c_double, ctypes.c_void_p
    signatures = {
        "FGAdvancedAudioPlayerNew": (p, [u, ctypes.c_ubyte]),
        "FGAdvancedAudioPlayerDelete": (None, [p]),
        "FGAdvancedAudioPlayerOpen": (None, [p, ctypes.c_char_p]),
        "FGAdvancedAudioPlayerPlay": (None, [p, b]),
        "FGAdvancedAudioPlayerProcess": (b, [p, c_float_p, b, u, f, d, d, d, d]),
        "FGAdvancedAudioPlayerGetLastEvent": (i, [p]),
        "FGAdvancedAudioPlayerSetTempFolder": (None, [ctypes.c_char_p]),
        "FGReverbNew": (p, [u, u]),
        "FGReverbDelete": (None, [p]),
        "FGReverbSetEnabled": (None, [p, b]),
        "FGReverbSetMix": (None, [p, f]),
        "FGReverbSetRoomSize": (None, [p, f]),
        "FGReverbSetDamp": (None, [p, f]),
        "FGReverbProcess": (b, [p, c_float_p, c_float_p, u]),
        "FGVersion": (i, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


class FulgorResampler:
    """The exported C++ class driven through its mangled symbols: constructor, destructor and the
    float and 16-bit six-argument process forms."""
    PREFIX = "_ZN8tonweave10extensions6fulgor15FulgorResampler"
    OBJECT_BYTES = 256  # more than the object's size (a handle and three scratch records)

    def __init__(self, lib):
        self.lib = lib
        self.memory = ctypes.create_string_buffer(self.OBJECT_BYTES)
        self.this = ctypes.cast(self.memory, ctypes.c_void_p)
        u = ctypes.c_uint
        self.process_float = getattr(lib, self.PREFIX + "7processEPfS3_jjjj")
        self.process_float.restype = u
        self.process_float.argtypes = [ctypes.c_void_p, c_float_p, c_float_p, u, u, u, u]
        self.process_short = getattr(lib, self.PREFIX + "7processEPsPfjjjj")
        self.process_short.restype = u
        self.process_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), c_float_p, u, u, u, u]
        getattr(lib, self.PREFIX + "C1Ev")(self.this)

    def close(self):
        getattr(self.lib, self.PREFIX + "D1Ev")(self.this)

    def convert(self, samples, channels, source_rate, destination_rate, as_short, block_frames):
        """Interleaved input in calls of block_frames frames; the interleaved stereo output."""
        frames = len(samples) // channels
        out = []
        portions = -(-block_frames // 4096)  # each portion gives at most its share + 1 frame
        capacity = 2 * (block_frames * destination_rate // source_rate + portions + 16)
        buffer = (ctypes.c_float * capacity)()
        for start in range(0, frames, block_frames):
            portion = samples[start * channels:min(frames, start + block_frames) * channels]
            n = len(portion) // channels
            if as_short:
                data = (ctypes.c_short * len(portion))(*[max(-32768, min(32767, round(v * 32767))) for v in portion])
                written = self.process_short(self.this, data, buffer, source_rate, destination_rate, n, channels)
            else:
                written = self.process_float(self.this, floats(portion), buffer, source_rate, destination_rate, n,
                                             channels)
            out.extend(buffer[:2 * written])
        return out


@unittest.skipUnless(LIBRARY and HOST and SCRATCH, "FULGOR_LIBRARY, TONWEAVE_HOST and CAPI_SCRATCH are needed")
class CInterfaceFromPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.lib = open_library()

    def path(self, name):
        return os.path.join(SCRATCH, name)

    def test_version(self):
        self.assertEqual(self.lib.FGVersion(), 20607)

    def render_player(self, source, rate, seconds, block):
        """What a player made through the C interface renders, block by block at `rate`, with the
        same pacing as tonweave-host (it opens and plays at once, as the player node does)."""
        lib = self.lib
        lib.FGAdvancedAudioPlayerSetTempFolder(SCRATCH.encode())
        player = lib.FGAdvancedAudioPlayerNew(rate, 0)
        self.assertTrue(player)
        lib.FGAdvancedAudioPlayerOpen(player, source.encode())
        lib.FGAdvancedAudioPlayerPlay(player, False)
        out = (ctypes.c_float * (2 * block))()
        rendered, started = [], time.monotonic()
        total = int(round(seconds * rate))
        for done in range(0, total, block):
            # At most four times real time, so that the reading thread keeps ahead.
            time.sleep(max(0.0, started + done / rate / 4 - time.monotonic()))
            frames = min(block, total - done)
            if not lib.FGAdvancedAudioPlayerProcess(player, out, False, frames, 1.0, 0.0, -1.0, -1.0, -1.0):
                ctypes.memset(out, 0, ctypes.sizeof(out))
            rendered.extend(out[:2 * frames])
        lib.FGAdvancedAudioPlayerDelete(player)
        return rendered

    def test_player_renders_as_the_player_node_does(self):
        # A 48 kHz source played at 44.1 kHz: the player's resampler is in the path.
        source = self.path("player-source.wav")
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", source, "synth", "3", "sine", "220-3000", "sine", "330",
            "vol", "0.5")
        node_output = self.path("player-node.wav")
        host("process", "--float", "--seconds", "2.5", "--rate", "44100", "--block", "512", "-", node_output,
             "AdvancedAudioPlayer:path=" + source)
        rate, channels, node = read_wav(node_output)
        self.assertEqual((rate, channels), (44100, 2))
        mine = self.render_player(source, 44100, 2.5, 512)

        # The two start after however many blocks the open took: compare from the first sound.
        def first_sound(samples):
            return next(i for i, v in enumerate(samples) if v != 0.0) // 2 * 2
        node, mine = node[first_sound(node):], mine[first_sound(mine):]
        length = min(len(node), len(mine))
        self.assertGreater(length, 2 * 44100, "both render more than a second of the source")
        mismatches = [i for i in range(length) if abs(node[i] - mine[i]) > 1e-6]
        self.assertEqual(mismatches[:5], [], "first differing samples of %d compared" % length)

    def test_reverb_gives_what_the_reverb_node_gives(self):
        source = self.path("reverb-source.wav")
        sox("-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "floating-point", source, "synth", "1", "pluck", "C3",
            "pluck", "E3", "vol", "0.6")
        node_output = self.path("reverb-node.wav")
        host("process", "--float", source, node_output, "Reverb:enabled=true,mix=0.6,roomSize=0.9,damp=0.2")
        _, _, node = read_wav(node_output)
        _, _, samples = read_wav(source)

        lib = self.lib
        reverb = lib.FGReverbNew(44100, 48000)
        lib.FGReverbSetMix(reverb, 0.6)
        lib.FGReverbSetRoomSize(reverb, 0.9)
        lib.FGReverbSetDamp(reverb, 0.2)
        lib.FGReverbSetEnabled(reverb, True)
        mine = []
        for start in range(0, len(samples), 2 * 512):
            block = floats(samples[start:start + 2 * 512])
            lib.FGReverbProcess(reverb, block, block, len(block) // 2)
            mine.extend(block)
        lib.FGReverbDelete(reverb)
        self.assertEqual(len(mine), len(node))
        mismatches = [i for i in range(len(node)) if node[i] != mine[i]]
        self.assertEqual(mismatches[:5], [])

    def resample_against_sox(self, source_rate, destination_rate, channels, as_short, block_frames):
        source = self.path("sweep-%d-%d.wav" % (source_rate, channels))
        reference = self.path("sweep-%d-%d-to-%d.wav" % (source_rate, channels, destination_rate))
        # 4 seconds from 50 Hz to 4 kHz, the second channel (when there is one) an octave below.
        effects = ["synth", "4", "sine", "50:4000"] + (["sine", "25:2000"] if channels == 2 else []) + ["vol", "0.7"]
        sox("-n", "-r", str(source_rate), "-c", str(channels), "-b", "16", source, *effects)
        # The engine's linear interpolation answers one input frame late: the reference is
        # delayed by as much before sox resamples it.
        sox(source, "-b", "32", "-e", "floating-point", reference, "delay", *["1s"] * channels, "rate", "-v",
            str(destination_rate))
        _, _, samples = read_wav(source)
        _, _, expected = read_wav(reference)
        resampler = FulgorResampler(self.lib)
        try:
            out = resampler.convert(samples, channels, source_rate, destination_rate, as_short, block_frames)
        finally:
            resampler.close()
        frames = len(out) // 2
        self.assertLessEqual(abs(frames - len(expected) // channels), 2)
        # Stereo output: a mono source is on both sides.
        if channels == 1:
            self.assertEqual(out[0::2], out[1::2])
            expected = [v for v in expected for _ in (0, 1)]
        # Block by block over 2048 output frames, skipping the first and last block (the filters'
        # edges): the linear interpolation follows the band-limited reference within its own
        # error, which grows with frequency. A drift, a lost or repeated portion or a wrong rate
        # falls far below.
        snrs = []
        for start in range(2048, frames - 4096, 2048):
            snrs.append(block_snr_db(expected[2 * start:2 * (start + 2048)], out[2 * start:2 * (start + 2048)]))
        return snrs

    def check_snrs(self, snrs, low_band_db, high_band_db):
        """The first tenth of the sweep (below 450 Hz) and every block."""
        tenth = len(snrs) // 10
        self.assertGreater(min(snrs[:tenth]), low_band_db, snrs[:tenth])
        self.assertGreater(min(snrs), high_band_db, ["%.1f" % v for v in snrs])

    def test_resampler_follows_sox_on_a_mono_float_sweep(self):
        # Calls of 10000 frames: the wrapper converts them in portions of 4096.
        snrs = self.resample_against_sox(44100, 48000, 1, False, 10000)
        print(" block SNR %.1f dB to %.1f dB" % (min(snrs), max(snrs)), end="", flush=True)
        self.check_snrs(snrs, 55.0, 27.0)

    def test_resampler_follows_sox_on_a_stereo_16_bit_sweep(self):
        snrs = self.resample_against_sox(48000, 44100, 2, True, 1000)
        print(" block SNR %.1f dB to %.1f dB" % (min(snrs), max(snrs)), end="", flush=True)
        self.check_snrs(snrs, 55.0, 27.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
