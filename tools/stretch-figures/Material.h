// What the figures are measured on: decoded recordings and generated music, interleaved stereo
// floats at their own sample rate.
#pragma once

#include <string>
#include <vector>

namespace figures {

struct Material {
    std::string name;
    int samplerate = 44100;
    std::vector<float> stereo;
    size_t frames() const { return stereo.size() / 2; }
};

// A file decoded by ffmpeg (down-mixed to stereo); empty when ffmpeg fails.
Material decodeFile(const std::string& path, const std::string& name);

// A dense song: chords, a bass line and drums at 120 BPM, 16 s, 16-bit dithered.
Material generatedSong();
// A chord stem: a low note of 180 Hz held for 8 s while the notes above it change every second.
Material heldLowNote();
// Three notes (180, 225, 270 Hz) held together for all but the last second.
Material heldChord(double seconds = 9.0);
// Three notes (1034, 1378, 1723 Hz: 3:4:5 over 44100 / 128 Hz, two partials each, none shared)
// held throughout, whose waveform repeats every 128 frames (every 256 an octave down), so that its
// level in windows of 256 frames is steady.
Material heldChordOfShortPeriod(double seconds);
// White noise, independent per channel, 16-bit dithered.
Material whiteNoise(double seconds);
// A sine of 440 Hz at half scale, 16-bit dithered.
Material tone(double seconds);

}  // namespace figures
