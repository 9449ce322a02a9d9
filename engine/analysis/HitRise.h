#pragma once
// How far a hit rises in the analyzer's per-point envelopes (150 points per second), shared by the
// tempo's beat coverage and the beat grid: a hit's rise in an envelope, its rise in power, and
// the noise of claps and snares.
//
// Noise bursts: a clap or a snare is broadband noise, which rises in the narrow band at 2 kHz and
// in the one at 9 kHz alike; white noise stands at 0.47 of its 9 kHz amplitude at 2 kHz (the
// square root of the bands' widths). A hat rises at 9 kHz and hardly at 2 kHz; a kick, a bass or a
// plucked note's partial rises at 2 kHz and hardly at 9 kHz. A point's burst is the smaller of its
// amplitude rise at 2 kHz and kWhiteNoiseShare of its rise at 9 kHz: only noise that reaches down
// to 2 kHz counts, and the louder it is the more. How bright the noise is, its 2 kHz rise over its
// 9 kHz rise in amplitude (its tilt), tells a clap or a snare (0.2 and more) from a hat (0.04; 20
// dB and more down at 2 kHz): from kHatTilt to kClapTilt a burst counts in proportion.
#include <algorithm>
#include <cmath>

namespace Fulgor::analysis {

inline constexpr unsigned kHitPoints = 6;         // a hit's rise is summed over 40 ms
inline constexpr float kWhiteNoiseShare = 0.47f;  // white noise's 2 kHz amplitude over its 9 kHz one
inline constexpr float kHatTilt = 0.07f, kClapTilt = 0.2f;
// The music's first sound: the first point whose peak reaches this share of the loudest (26 dB
// down: a soft hat or a pickup opening the music reaches it, the fade of a reverb tail or the
// dither of silence does not). Silence before it, however long, moves nothing in the reading:
// the octave is judged from it on and the grid's first beat is never before it. Moved alone, over
// the widened style table's 2,112 songs of one seed (analysis_style_table --drawn 1 --widened):
// 0.025 changes 8 readings (2 better), 0.1 changes 25 (16 better, 9 worse); kept where the grid
// has had it.
inline constexpr float kEntryPeak = 0.05f;

// The first point whose (normalised) peak reaches kEntryPeak; -1 when none does.
inline int musicEntry(const float* peaks, unsigned count) {
    for (unsigned p = 0; p < count; ++p)
        if (peaks[p] >= kEntryPeak) return int(p);
    return -1;
}

// How far the kHitPoints points from p stand above the lower of the two points before p, summed,
// each point taken as `measure` of its value; 0 when they do not rise (or the sum is not finite).
// Needs 2 <= p and p + kHitPoints <= the envelope's length.
template <typename Measure>
float riseOf(const float* envelope, unsigned p, Measure measure) {
    const float floor = std::min(measure(envelope[p - 1]), measure(envelope[p - 2]));
    float hit = 0.0f;
    for (unsigned k = 0; k < kHitPoints; ++k) hit += measure(envelope[p + k]) - floor;
    return hit > 0.0f && std::isfinite(hit) ? hit : 0.0f;
}

inline float riseAt(const float* envelope, unsigned p) {
    return riseOf(envelope, p, [](float value) { return value; });
}

// The rise in power. A burst of noise adds its power to that of a steady partial in the same
// band, but its amplitude only as far as their phases let it: in a band as narrow as the one at
// 2 kHz (29 Hz), one partial of the chords can hide most of a clap's rise in amplitude.
inline float powerRiseAt(const float* envelope, unsigned p) {
    return riseOf(envelope, p, [](float value) { return value * value; });
}

// How far a rise of `presence` at 2 kHz and `treble` at 9 kHz (in power) sounds like a clap or a
// snare's noise rather than a hat: 1 from kClapTilt, 0 below kHatTilt (see above); a rise at 2 kHz
// alone counts whole, none at all nothing.
inline float clapTilt(float presence, float treble) {
    if (!(presence > 0.0f)) return 0.0f;
    if (!(treble > 0.0f)) return 1.0f;
    return std::clamp((std::sqrt(presence / treble) - kHatTilt) / (kClapTilt - kHatTilt), 0.0f, 1.0f);
}

// The noise burst at point p from the narrow bands at 2 kHz (presence) and 9 kHz (treble), in
// their amplitude (see above). Same bounds on p as riseOf.
inline float noiseBurstAt(const float* presence, const float* treble, unsigned p) {
    const float presenceRise = powerRiseAt(presence, p), trebleRise = powerRiseAt(treble, p);
    return clapTilt(presenceRise, trebleRise) *
           std::min(std::sqrt(presenceRise), kWhiteNoiseShare * std::sqrt(trebleRise));
}

// A hat's rise at point p from the same two bands: its rise at 9 kHz (in amplitude) as far as it is
// dark at 2 kHz (below kHatTilt whole, from kClapTilt nothing), as a hat's noise is and a clap's
// or a snare's is not. Same bounds on p as riseOf.
inline float hatRiseAt(const float* presence, const float* treble, unsigned p) {
    const float presenceRise = powerRiseAt(presence, p), trebleRise = powerRiseAt(treble, p);
    return std::sqrt(trebleRise) * (1.0f - clapTilt(presenceRise, trebleRise));
}

}  // namespace Fulgor::analysis
