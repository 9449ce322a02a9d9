#pragma once
// Where the bars of a track begin. Given the tempo and the analyzer's per-point onset peaks,
// levels and peaks (150 points per second), the search follows chains of onsets one beat apart,
// merges chains that lie on one grid, picks the strongest, puts its beats on the claps (a clap or
// a snare marks a beat, not the space between two), starts the bars at the music's entry when it
// lies on the grid, aligns the start to a bar and to the quiet before a downbeat, and optionally
// snaps the result to a position the caller suggests.

namespace Fulgor {

class beatgrid {
public:
    // The beat-grid start in milliseconds, or 0 when bpm lies outside 40 .. 250 or is not
    // finite, when count is 0 or when the track has no hit. When no chain is found, the grid is
    // the one the hits of the music's start fall on (a search over its phases, hits counted by
    // their rise in the peaks and in lowBand, which may be null). bursts, one per point, is the
    // noise of claps and snares (HitRise.h's noiseBurstAt; null: the grid is not moved to them).
    // onsets are consumed (changed); levels and peaks are normalised to 0 .. 1; hintMs <= 0 (or not
    // a number) means no hint. Control or worker thread; allocates its chain list.
    static double process(float bpm, unsigned count, float* onsets, const float* levels, const float* peaks,
                          double hintMs, const float* lowBand = nullptr, const float* bursts = nullptr);
};

}  // namespace Fulgor
