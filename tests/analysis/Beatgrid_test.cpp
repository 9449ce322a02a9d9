#include "analysis/Beatgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Fulgor::beatgrid;

constexpr double kPointMs = 1000.0 / 150.0;
constexpr unsigned kPoints = 4500;  // 30 seconds

// Per-point inputs of the search: onset peaks, and levels and peaks normalised to 0..1. Levels
// stay loud (no entries after quiet) and peaks high (no quiet before downbeats) unless a test
// says otherwise.
struct Track {
    std::vector<float> onsets = std::vector<float>(kPoints, 0.0f);
    std::vector<float> levels = std::vector<float>(kPoints, 0.8f);
    std::vector<float> peaks = std::vector<float>(kPoints, 1.0f);

    // Strong onsets every `beatPoints` from `first`, for `beats` beats.
    void chain(int first, int beatPoints, int beats, float strength) {
        for (int b = 0; b < beats && first + b * beatPoints < int(kPoints); ++b)
            onsets[std::size_t(first + b * beatPoints)] = strength;
    }
    double run(float bpm, double hintMs = 0.0) {
        return beatgrid::process(bpm, kPoints, onsets.data(), levels.data(), peaks.data(), hintMs);
    }
};

TEST(Beatgrid, RefusesTempoOutsideItsRangeAndEmptyTracks) {
    for (float bpm : {39.9f, 250.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Track track;
        track.chain(2, 75, 60, 20.0f);
        EXPECT_EQ(track.run(bpm), 0.0) << bpm;
    }
    Track track;
    EXPECT_EQ(beatgrid::process(120.0f, 0, track.onsets.data(), track.levels.data(), track.peaks.data(), 0), 0.0);
    EXPECT_EQ(track.run(120.0f), 0.0);  // no onset above 10: no chain
    track.chain(2, 75, 15, 20.0f);      // reaching 15 beats is not enough
    EXPECT_EQ(track.run(120.0f), 0.0);
}

TEST(Beatgrid, StartFallsWithinTheFirstBar) {
    for (int start : {2, 302, 1202}) {  // 13.33 ms, then one and four bars later
        Track track;
        track.chain(start, 75, 40, 20.0f);
        EXPECT_NEAR(track.run(120.0f), 2 * kPointMs, 1e-6) << start;
    }
    Track offBeat;  // one beat into a bar
    offBeat.chain(77, 75, 40, 20.0f);
    EXPECT_NEAR(offBeat.run(120.0f), 77 * kPointMs, 1e-6);
}

// With a grid at 13.33 ms + n x 500 ms: a hint within 4 points of a grid position snaps to it,
// looking forward or back from the unhinted start; one further away changes nothing.
TEST(Beatgrid, HintSnapsToANearbyGridPosition) {
    struct Case {
        int startPoint;
        double hint, expected;
    };
    const Case cases[] = {
        {2, 1010.0, 1013.0 + 1.0 / 3.0},  {2, 1041.0, 2 * kPointMs},      {2, 1045.0, 2 * kPointMs},
        {152, 20.0, 2 * kPointMs},         {152, 530.0, 513.0 + 1.0 / 3.0}, {152, 1000.0, 1013.0 + 1.0 / 3.0},
        {2, -5.0, 2 * kPointMs},
    };
    for (const Case& c : cases) {
        Track track;
        track.chain(c.startPoint, 75, 40, 20.0f);
        EXPECT_NEAR(track.run(120.0f, c.hint), c.expected, 1e-6) << c.startPoint << " hint " << c.hint;
    }
}

// Two chains a whole number of beats apart join, and their summed strength beats a stronger chain
// alone; half a beat apart they stay separate and the stronger one wins.
TEST(Beatgrid, ChainsOnOneGridMerge) {
    Track sameGrid;
    sameGrid.chain(2, 75, 20, 11.0f);
    sameGrid.chain(2 + 25 * 75, 75, 30, 20.0f);  // 25 beats later, after a gap
    EXPECT_NEAR(sameGrid.run(120.0f), 2 * kPointMs, 1e-6);

    Track halfBeat;
    halfBeat.chain(2, 75, 20, 11.0f);
    halfBeat.chain(2 + 25 * 75 + 37, 75, 30, 20.0f);  // 250 ms off the first chain's grid
    EXPECT_NEAR(halfBeat.run(120.0f), std::fmod((2 + 25 * 75 + 37) * kPointMs, 2000.0), 1e-6);
}

// Bars whose start is preceded by a quiet point move the grid back to it. At 128 BPM a bar is
// 281.25 points, so most bar starts fall between points and the point each one looks back from
// is not a matter of rounding.
TEST(Beatgrid, AlignsToTheQuietBeforeDownbeats) {
    const double beatPoints = 60.0 / 128.0 * 150.0, barPoints = 4 * beatPoints;
    auto chain128 = [&](Track& track, int first) {
        for (int b = 0; first + b * beatPoints < kPoints - 1; ++b)
            track.onsets[std::size_t(std::lround(first + b * beatPoints))] = 20.0f;
    };
    Track track;
    chain128(track, 302);
    const double phase = 302 * kPointMs - 1875.0;  // 138.33 ms
    for (double bar = phase * 0.15; bar < kPoints; bar += barPoints)
        if (bar > 5) track.peaks[std::size_t(std::floor(bar)) - 2] = 0.2f;  // one point before
    EXPECT_NEAR(track.run(128.0f), phase - kPointMs, 1e-6);

    // A grid that would move before 0 starts at 0: the track begins on its downbeat, whose quiet
    // lies before the first sample.
    Track early;
    chain128(early, 0);
    for (double bar = barPoints; bar < kPoints; bar += barPoints) early.peaks[std::size_t(std::floor(bar)) - 3] = 0.2f;
    EXPECT_EQ(early.run(128.0f), 0.0);
}

// A chain starts at its first strong onset; the grid starts at the music's first beat on that
// chain's grid: the earliest hit (a peak of a quarter or more, twice the point before) reached
// beat by beat back from the chain, across at most two beats in a row without a hit.
TEST(Beatgrid, StartsAtTheFirstBeatBeforeTheChain) {
    struct Case {
        const char* name;
        int firstHit, chainFrom;       // points; beats every 75 points (120 BPM), a bar is 300
        std::vector<int> silentBeats;  // beats without a hit, counted from the first hit
        float hitPeak;                 // of the hits before the chain
        int expectedPoint;
    };
    const Case cases[] = {
        {"hits from the first point", 0, 450, {}, 1.0f, 0},
        {"after a lead-in", 152, 152 + 6 * 75, {}, 1.0f, 152},
        {"two beats without a hit", 2, 2 + 8 * 75, {2, 3}, 1.0f, 2},
        {"three beats without a hit", 2, 2 + 8 * 75, {2, 3, 4}, 1.0f, 2 + 5 * 75 - 300},
        {"hits too quiet", 2, 2 + 5 * 75, {}, 0.2f, 2 + 5 * 75 - 300},
    };
    for (const Case& c : cases) {
        Track track;
        std::fill(track.peaks.begin(), track.peaks.end(), 0.05f);
        for (int beat = 0; c.firstHit + beat * 75 < int(kPoints); ++beat) {
            const bool silent = std::find(c.silentBeats.begin(), c.silentBeats.end(), beat) != c.silentBeats.end();
            const int p = c.firstHit + beat * 75;
            if (!silent) track.peaks[std::size_t(p)] = p < c.chainFrom ? c.hitPeak : 1.0f;
        }
        track.chain(c.chainFrom, 75, 40, 20.0f);
        EXPECT_NEAR(track.run(120.0f), c.expectedPoint * kPointMs, 1e-6) << c.name;
    }
}

// A pickup (one or two hits in the silence a beat, or a beat and half a beat, before the first
// downbeat) does not start the bars: after it the sound falls to the silence before the music,
// far below what the music keeps between its beats. The same holds when the pickup is loud enough
// to start the chain itself, and for music whose level falls to 0 after each hit but which has a
// hat in the middle of its beats (a drum machine's kick and hat) where the pickup's beat has none.
// Music that keeps no sound between its beats at all is still traced back to its earliest hit.
TEST(Beatgrid, APickupLeavesTheBarStartOnTheFirstDownbeat) {
    struct Case {
        const char* name;
        std::vector<int> pickups;  // points before the downbeat (at 450); beats every 75
        bool pickupStartsChain;
        float floorBetweenBeats;  // the music's level between its hits
        float offBeatHat;         // the peak of a hat half a beat after each of the music's beats
        int expectedPoint;
    };
    const Case cases[] = {
        {"no pickup", {}, false, 0.3f, 0.0f, 450},
        {"a hit a beat before", {375}, false, 0.3f, 0.0f, 450},
        {"hits a beat and half a beat before", {375, 412}, false, 0.3f, 0.0f, 450},
        {"a pickup that starts the chain", {375}, true, 0.3f, 0.0f, 450},
        {"music with silence between its hits", {375}, false, 0.0f, 0.0f, 375},
        {"silence and a soft hat between the music's hits", {375}, false, 0.0f, 0.1f, 450},
        {"the same, the pickup starting the chain", {375}, true, 0.0f, 0.1f, 450},
    };
    for (const Case& c : cases) {
        Track track;
        std::fill(track.levels.begin(), track.levels.end(), 0.0f);
        std::fill(track.peaks.begin(), track.peaks.end(), 0.0f);
        for (int p = 450; p < int(kPoints); ++p) track.levels[std::size_t(p)] = c.floorBetweenBeats;
        const auto hit = [&](int p, float peak) {
            for (int k = 0; k < 6 && p + k < int(kPoints); ++k) {
                track.peaks[std::size_t(p + k)] = peak / float(1 + k);
                track.levels[std::size_t(p + k)] = std::max(track.levels[std::size_t(p + k)], 0.9f * peak / float(1 + k));
            }
        };
        for (int p = 450; p < int(kPoints); p += 75) {
            hit(p, 1.0f);
            if (c.offBeatHat > 0.0f) hit(p + 37, c.offBeatHat);
        }
        for (int p : c.pickups) hit(p, 1.0f);
        track.chain(c.pickupStartsChain ? c.pickups.front() : 450 + 4 * 75, 75, 40, 20.0f);
        EXPECT_NEAR(track.run(120.0f), (c.expectedPoint % 300) * kPointMs, 1e-6) << c.name;  // a bar is 300
    }
}

// Onsets too weak to start chains become strong where a loud stretch follows quiet.
TEST(Beatgrid, EntriesAfterQuietStartChains) {
    Track track;
    std::fill(track.levels.begin(), track.levels.end(), 0.1f);
    std::fill(track.onsets.begin(), track.onsets.end(), 1.0f);
    for (int beat = 32; beat < int(kPoints); beat += 75)
        for (int p = beat; p < beat + 5 && p < int(kPoints); ++p) track.levels[std::size_t(p)] = 0.9f;
    EXPECT_NEAR(track.run(120.0f), 32 * kPointMs, 1e-6);

    std::fill(track.levels.begin(), track.levels.end(), 0.9f);  // no quiet: no chain
    std::fill(track.onsets.begin(), track.onsets.end(), 1.0f);
    EXPECT_EQ(track.run(120.0f), 0.0);
}

}  // namespace
