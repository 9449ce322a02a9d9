"""Synthetic echo rooms for the echo-canceller tests, written as raw float32 files.

usage: make_rooms.py OUT_DIR [SECONDS]

Every scenario NAME gets NAME.ref (far end, what the loudspeaker plays), NAME.echo (the far end
convolved with the room's impulse response) and NAME.near (what the microphone hears besides the
echo: noise at -45 dB below the echo, plus near-end speech where the scenario has double talk).
The microphone signal is echo + near. 48 kHz mono.

Impulse responses: a direct-path delay, then Gaussian noise under an exponential decay reaching
-60 dB at the end of the stated length; scaled to an echo power gain of -6 dB.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import fftconvolve

RATE = 48000

TEXT_FAR = ("The quick brown fox jumps over the lazy dog. A journey of a thousand miles begins "
            "with a single step. Every cloud has a silver lining, and the early bird catches the "
            "worm. Actions speak louder than words, so keep your eyes on the road ahead.")
TEXT_NEAR = ("Hello, can you hear me now? I think the line is much clearer than it was this "
             "morning. Let us meet on Tuesday at noon to go over the numbers once more.")


def impulse_response(ms, delay_ms, seed):
    n = int(RATE * ms / 1000)
    rng = np.random.default_rng(seed)
    h = rng.standard_normal(n) * np.exp(-np.log(1000.0) * np.arange(n) / n)
    h = np.concatenate([np.zeros(int(RATE * delay_ms / 1000)), h])
    return h * (0.5 / np.sqrt(np.sum(h * h)))


def speech(text, voice, frames):
    with tempfile.TemporaryDirectory() as tmp:
        wav, raw = os.path.join(tmp, "s.wav"), os.path.join(tmp, "s.f32")
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", wav, text], check=True)
        subprocess.run(["sox", wav, "-r", str(RATE), "-t", "f32", "-c", "1", raw], check=True)
        x = np.fromfile(raw, dtype=np.float32).astype(np.float64)
    x = np.tile(x, frames // len(x) + 1)[:frames]
    return x * (0.1 / np.sqrt(np.mean(x * x)))


def white(frames, rms, seed):
    return np.random.default_rng(seed).standard_normal(frames) * rms


def write(out_dir, name, ref, echo, near):
    for suffix, x in (("ref", ref), ("echo", echo), ("near", near)):
        x.astype(np.float32).tofile(os.path.join(out_dir, name + "." + suffix))


def main():
    out_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    frames = int(RATE * seconds)
    far_noise = white(frames, 0.1, 1)
    far_speech = speech(TEXT_FAR, "en-us", frames)
    near_speech = speech(TEXT_NEAR, "en-gb+f3", frames) * 0.7
    irs = {ms: impulse_response(ms, 2.0, 100 + ms) for ms in (10, 40, 100)}

    def echo_of(x, h):
        return fftconvolve(x, h)[:frames]

    def noise_floor(echo, seed):
        return white(frames, np.sqrt(np.mean(echo * echo)) * 10 ** (-45 / 20), seed)

    for ms, h in irs.items():
        echo = echo_of(far_noise, h)
        write(out_dir, "noise_ir%d" % ms, far_noise, echo, noise_floor(echo, 7))

    echo = echo_of(far_speech, irs[40])
    write(out_dir, "speech_ir40", far_speech, echo, noise_floor(echo, 8))

    # The echo path changes half-way: the loudspeaker or the talker moved.
    other = impulse_response(40, 5.0, 999)
    half = frames // 2
    echo = np.concatenate([echo_of(far_noise, irs[40])[:half], echo_of(far_noise, other)[half:]])
    write(out_dir, "path_change", far_noise, echo, noise_floor(echo, 9))

    # Double talk: the near end speaks over the far end from 40 % to 70 % of the run.
    echo = echo_of(far_speech, irs[40])
    talk = np.zeros(frames)
    talk[int(0.4 * frames):int(0.7 * frames)] = 1.0
    write(out_dir, "double_talk", far_speech, echo, noise_floor(echo, 10) + near_speech * talk)
    (near_speech * talk).astype(np.float32).tofile(os.path.join(out_dir, "double_talk.talk"))


if __name__ == "__main__":
    main()
