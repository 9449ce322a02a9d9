#pragma once
// Drum loops made in the test process, with a known tempo and first downbeat: kick, snare, clap and
// hi-hat on a 4/4 pattern, optionally over a plucked bass, sustained chords and plucks and through
// a small room, with a seeded generator for the noise sounds and the small velocity changes of
// each hit. Four bars are rendered once and repeated (their tails wrap round, so the repeat is
// seamless); the stream starts with silence before the first downbeat, in which a pickup may
// sound. Nothing is written to disk: the frames go straight to the analyzer, so hundreds of loops
// cost only their analysis.
#include <cstddef>
#include <memory>
#include <vector>

#include "analysis/Analyzer.h"

namespace analysistest {

enum class Drums {
    FourOnTheFloor,  // kick on every beat, snare on 2 and 4, hats between the beats
    Backbeat,        // kick on 1, 3 and the "and" of 3, snare on 2 and 4, hats on every eighth
    KickOnOneAndThree,  // a kick on beats 1 and 3 and nothing else: a half-time reading is as good
    KickAndHats,     // a low sine kick on every beat, a short high hat between the beats
    KickHatsAndClap,  // the same, and a clap on 2 and 4
    HalfTime,        // kick on 1, snare on 3, hats on every eighth
    Breakbeat,       // kick on 1, the last sixteenth of 2 and the "and" of 3, snare on 2 and 4
                     // with a ghost note before beat 1, hats on every eighth
    HatsAndClap,     // hats on every eighth, a bright clap on 2 and 4, no kick
    KickAndClap,     // kick on 1 and 3, a bright clap on 2 and 4
    None,            // no drums at all
    HipHop,          // kick on 1 and the "and"s of 2 and 3, snare on 2 and 4, hats on every eighth;
                     // the off-beat eighths swung (late by 0.14 of a beat, or as drawn)
};

// What sounds in the lead-in just before the first downbeat.
enum class Pickup {
    None,
    Snare,      // a snare hit one beat before the downbeat
    TwoSnares,  // snare hits one beat and half a beat before it
    SoftHat,    // one soft hat one beat before it
};

struct LoopRecipe {
    double bpm = 120.0;
    Drums drums = Drums::FourOnTheFloor;
    bool bassAndChords = false;
    int tonic = 0;                 // pitch class of the chords' key, from A
    double leadInSeconds = 0.25;   // silence before the first downbeat
    double peakDb = -1.0;          // level of the loudest sample
    unsigned seed = 1;
    // KickAndHats and KickHatsAndClap only: the hat's peak over the kick's, the corner of its
    // high-pass (a dull hat at 3 kHz to a thin one at 10 kHz), a click on the kick's attack.
    double hatLevel = 0.33;
    double hatHighPassHz = 7000.0;
    bool kickClick = false;
    bool smallRoom = false;        // reverb of a small room (about 0.4 s) over the whole loop
    // With bassAndChords: the bass plucked once a bar (on 1) instead of on every beat.
    bool bassOncePerBar = false;
    bool plucks = false;           // a plucked arpeggio of the chord, one note a beat
    Pickup pickup = Pickup::None;  // needs a lead-in longer than a beat
    // 0: the fixed kit above. Any other value draws, from this seed, each drum's timbre, level,
    // tuning and decay (a kick's pitch fall, a snare's tone and noise, a hat from closed to open,
    // a clap's brightness), a swing of the off-beats, a small drift of every hit but the first
    // downbeat, and a fill at the end of the fourth bar (see DrawnKit in SyntheticLoop.cpp).
    unsigned soundSeed = 0;
    // With a soundSeed: layers on the eighths and sixteenths drawn from it as well, by a generator
    // of their own (the kit's draws stay as they were): a plucked note of random pitch on every
    // eighth, an arpeggio of the chord on the sixteenths or both, a shaker on the sixteenths, and
    // for four-on-the-floor the hats' pattern (open hats on the off-beats over soft closed
    // sixteenths, or closed hats on every eighth at one level); see drawLayers. Drums alone (no
    // bassAndChords) take none.
    bool layers = false;
};

class SyntheticLoop {
public:
    SyntheticLoop(const LoopRecipe& recipe, unsigned rate);

    // The next frames of the stream, interleaved stereo.
    void render(float* stereo, std::size_t frames);

    // The tempo of the pattern as rendered (its length is a whole number of frames).
    double tempo() const;
    double firstDownbeatMs() const;

private:
    std::vector<float> pattern;  // four bars, interleaved stereo, repeated
    std::vector<float> pickup;   // interleaved stereo from the stream's start, added over it
    std::size_t leadInFrames = 0;
    std::size_t position = 0;    // frames of the stream rendered so far
    unsigned rate;
};

// The analyzer after `seconds` of the loop, fed in blocks of 4096 frames (capacity: the length).
std::unique_ptr<Fulgor::Analyzer> analyseLoop(const LoopRecipe& recipe, unsigned rate, double seconds);

// Runs any stereo source through an analyzer in blocks, without holding the whole signal.
template <typename Source>
std::unique_ptr<Fulgor::Analyzer> analyseStream(Source&& source, unsigned rate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    auto analyzer = std::make_unique<Fulgor::Analyzer>(rate, static_cast<int>(seconds));
    std::vector<float> block(2 * 4096);
    for (std::size_t at = 0; at < frames; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, frames - at);
        source(block.data(), n);
        analyzer->process(block.data(), static_cast<unsigned>(n));
    }
    return analyzer;
}

}  // namespace analysistest
