#!/usr/bin/env python3
"""The synthetic corpus of the analysis tests, one file per run of this script (numpy only).

  make_corpus.py loop BPM SECONDS OFFSET_MS STYLE VARIANT OUT.wav
    A drum loop: kick, snare and hi-hat sounds placed on a 4/4 bar, the bar repeated, silence
    before the first downbeat (at OFFSET_MS). STYLE: backbeat (kick on 1, 3 and 3-and, snare on
    2 and 4, eighth-note hats) or four (kick on every beat, snare on 2 and 4, off-beat hats).
    VARIANT: clean, or dirty (a room's reverb and pink noise 30 dB down).
  make_corpus.py chords TONIC MODE OUT.wav
    I-IV-V-I (major) or i-iv-V-i (minor, with the raised leading tone of the harmonic minor),
    each chord 2 seconds of plucked strings (the root in the bass, the triad above it), played
    three times: 24 seconds. TONIC counts semitones from A (0 = A, 3 = C, ...).

Output: 44100 Hz stereo 16-bit WAV, peak at -1 dBFS. The same arguments give the same file:
every noise source is seeded from them.
"""
import sys
import wave
import zlib

import numpy as np

RATE = 44100


def seeded(*parts):
    return np.random.default_rng(zlib.crc32(" ".join(str(p) for p in parts).encode()))


def db(gain):
    return 10.0 ** (gain / 20.0)


def quarter_sine_fades(x, fade_in_s, fade_out_s):
    """Quarter-sine fade in at the start and fade out over the end of the sound."""
    t = np.arange(len(x)) / RATE
    gain = np.ones(len(x))
    rising = t < fade_in_s
    gain[rising] = np.sin(0.5 * np.pi * t[rising] / fade_in_s)
    end = len(x) / RATE
    falling = t > end - fade_out_s
    gain[falling] = np.sin(0.5 * np.pi * (end - t[falling]) / fade_out_s)
    return x * gain


def highpass(x, hz):
    """Two-pole Butterworth high-pass (the cookbook's with Q = 1/sqrt(2)); the sounds it filters
    are short, so a plain loop will do."""
    w = 2 * np.pi * hz / RATE
    alpha = np.sin(w) / np.sqrt(2.0)
    cosine = np.cos(w)
    b0, b1, b2 = (1 + cosine) / 2, -(1 + cosine), (1 + cosine) / 2
    a0, a1, a2 = 1 + alpha, -2 * cosine, 1 - alpha
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    out = np.empty(len(x))
    x1 = x2 = y1 = y2 = 0.0
    for i, v in enumerate(x.tolist()):
        y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, y
        out[i] = y
    return out


def drum_sounds(rng):
    t = np.arange(int(0.3 * RATE)) / RATE
    # A sine gliding down from 160 to 45 Hz.
    kick = np.sin(2 * np.pi * (160 * t + (45 - 160) * t * t / (2 * 0.3)))
    kick = quarter_sine_fades(kick, 0.001, 0.28) * db(-6)
    n = int(0.18 * RATE)
    snare = 0.5 * (rng.uniform(-1, 1, n) + np.sin(2 * np.pi * 190 * np.arange(n) / RATE))
    snare = highpass(quarter_sine_fades(snare, 0.001, 0.17) * db(-12), 400)
    hat = highpass(rng.uniform(-1, 1, int(0.05 * RATE)) * db(-16), 7000)
    hat = quarter_sine_fades(hat, 0.001, 0.045)
    return {"kick": kick, "snare": snare, "hat": hat}


def drum_bar(bpm, style, sounds):
    beat = 60.0 / bpm
    bar = np.zeros(round(4 * beat * RATE))
    if style == "backbeat":
        hits = [("kick", 0), ("kick", 2), ("kick", 2.5), ("snare", 1), ("snare", 3)]
        hits += [("hat", h / 2) for h in range(8)]
    elif style == "four":
        hits = [("kick", k) for k in range(4)] + [("snare", 1), ("snare", 3)]
        hits += [("hat", h + 0.5) for h in range(4)]
    else:
        raise SystemExit("unknown style " + style)
    for name, position in hits:
        at = round(position * beat * RATE)
        sound = sounds[name][: len(bar) - at]
        bar[at:at + len(sound)] += sound
    return np.clip(bar, -1.0, 1.0)


def room(x, rng):
    """A room of about 0.6 s reverberation time: decaying noise as the impulse response, its
    sound added to the dry signal."""
    t = np.arange(int(0.8 * RATE)) / RATE
    response = rng.standard_normal(len(t)) * np.exp(-6.9 * t / 0.6)
    response[: int(0.01 * RATE)] = 0.0  # the first reflections come 10 ms late
    size = 1 << int(np.ceil(np.log2(len(x) + len(response))))
    wet = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(response, size), size)[: len(x)]
    wet *= 0.5 * np.sqrt(np.mean(x * x) / max(np.mean(wet * wet), 1e-20))
    return x + wet


def pink_noise(frames, rng):
    """Noise with a 1/f power spectrum, peak at full scale."""
    spectrum = np.fft.rfft(rng.standard_normal(frames))
    f = np.arange(len(spectrum))
    spectrum[1:] /= np.sqrt(f[1:])
    spectrum[0] = 0.0
    noise = np.fft.irfft(spectrum, frames)
    return noise / np.max(np.abs(noise))


def drum_loop(bpm, seconds, offset_ms, style, variant):
    rng = seeded("loop", bpm, seconds, offset_ms, style, variant)
    bar = drum_bar(bpm, style, drum_sounds(rng))
    bars = int(np.ceil(seconds * bpm / 240.0)) + 1
    frames = int(round(seconds * RATE))
    loop = np.concatenate([np.zeros(round(offset_ms * RATE / 1000.0)), np.tile(bar, bars)])[:frames]
    if variant == "dirty":
        wet = room(loop * db(-6), rng)
        left = 0.5 * wet + 0.5 * db(-30) * pink_noise(frames, rng)
        right = 0.5 * wet + 0.5 * db(-30) * pink_noise(frames, rng)
        return np.stack([left, right], axis=1)
    if variant != "clean":
        raise SystemExit("unknown variant " + variant)
    return np.stack([loop, loop], axis=1)


def pluck(hz, seconds, rng):
    """A plucked string: harmonics that decay the faster the higher they are."""
    t = np.arange(int(seconds * RATE)) / RATE
    out = np.zeros(len(t))
    for k in range(1, 9):
        if k * hz >= RATE / 2:
            break
        out += np.exp(-t * (1.5 + 0.8 * k)) * np.sin(2 * np.pi * k * hz * t + rng.uniform(0, 2 * np.pi)) / k
    attack = min(len(t), int(0.002 * RATE))
    out[:attack] *= np.linspace(0.0, 1.0, attack)
    return out


def chords(tonic, mode):
    rng = seeded("chords", tonic, mode)
    third = 4 if mode == "major" else 3
    # Chord roots and thirds in semitones above the tonic: I/i, IV/iv, V (always major), I/i.
    progression = [(0, third), (5, third), (7, 4), (0, third)]
    played = []
    for root_step, chord_third in progression:
        root = (tonic + root_step) % 12
        # Semitones relative to A4 (440 Hz): the bass in the octave from A2, the triad from A3 up.
        low = root - 12
        notes = [root - 24, low, low + chord_third, low + 7, low + 12]
        chord = sum(pluck(440.0 * 2.0 ** (n / 12.0), 2.0, rng) for n in notes)
        played.append(chord * db(-6) / np.max(np.abs(chord)))
    bar = np.concatenate(played)
    music = np.tile(bar, 3)
    return np.stack([music, music], axis=1)


def write_wav(path, stereo):
    peak = np.max(np.abs(stereo))
    if peak > 0:
        stereo = stereo * (db(-1) / peak)
    pcm = np.round(stereo * 32767.0).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


def main(argv):
    if len(argv) == 8 and argv[1] == "loop":
        audio = drum_loop(int(argv[2]), int(argv[3]), int(argv[4]), argv[5], argv[6])
    elif len(argv) == 5 and argv[1] == "chords":
        audio = chords(int(argv[2]), argv[3])
    else:
        raise SystemExit(__doc__)
    write_wav(argv[-1], audio)


if __name__ == "__main__":
    main(sys.argv)
