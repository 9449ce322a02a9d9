#pragma once
// Where the bars of a track begin. Given the tempo and the analyzer's per-point onset peaks,
// levels and peaks (150 points per second), the search follows chains of onsets one beat apart,
// merges chains that lie on one grid, picks the strongest, aligns its start to a bar and to the
// quiet before a downbeat, and optionally snaps the result to a position the caller suggests.

namespace Fulgor {

class beatgrid {
public:
    // The beat-grid start in milliseconds, or 0 when bpm lies outside 40 .. 250 or is not
    // finite, when count is 0 or when the track has no hit. When no chain is found, the grid is
    // the one the hits of the music's start fall on (a search over its phases, hits counted by
    // their rise in the peaks and in lowBand, which may be null). onsets are consumed (changed);
    // levels and peaks are normalised to 0 .. 1; hintMs <= 0 (or not a number) means no hint.
    // Control or worker thread; allocates its chain list.
    static double process(float bpm, unsigned count, float* onsets, const float* levels, const float* peaks,
                          double hintMs, const float* lowBand = nullptr);
};

}  // namespace Fulgor
