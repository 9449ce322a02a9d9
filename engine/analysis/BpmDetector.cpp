// The final tempo: histogram runs over the octave 75..150 and around the coarse estimate, a
// preference for round tempo values, and the octave the onsets decide within the caller's range.
// See BpmDetector.h.
#include "analysis/BpmDetector.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "analysis/BeatCoverage.h"
#include "analysis/HitRise.h"

namespace Fulgor {

namespace {

using analysis::BeatCoverage;
using analysis::HitRegister;

constexpr int kInvalidScore = -1000;
constexpr double kPointsPerSecond = 150.0;  // the histogram's groups of 6 points are 0.04 s
// The wide search covers one octave, reaching past both of its ends: a tempo just outside a
// search range is pulled onto the range's edge, so no tempo may sit at an edge of every search.
constexpr float kOctaveLow = 75.0f, kOctaveHigh = 150.0f, kOctaveMargin = 3.0f;
// The estimate is a whole lag of the envelope: the tempo it stands for lies within 1.5 lags.
constexpr double kEstimateLags = 1.5;
// A result this close to its search range's edge (relative) was pulled there: it is not used.
constexpr double kEdgeShare = 0.002;
// Runs whose fastest even octaves lie this close (relative) read the same beat, one of them a
// little off (two runs of a 20 s song put it 2.6 % apart); no two beats of a piece lie that close
// (8:9 is 12 %).
constexpr double kSameBeatShare = 0.05;

struct Run {
    float tempo = 0.0f;
    int thousandths = 0;  // -1 marks a result that may not be used
    int score = 0;
    int roundness = 0;  // the part of the score owed to a round value
    bool valid = false;
    float low = 0.0f, high = 0.0f;  // the search range
    double hold = 0.0;              // how strongly the onsets hold its beats; 0 when not known
};

Run histogramRun(bool merging, const float* peaks, unsigned count, float low, float high) {
    Run run;
    run.low = low;
    run.high = high;
    int integerPart = 0;
    run.tempo = bpmDetectorProcess(merging, peaks, nullptr, count, low, high, &integerPart, &run.thousandths);
    return run;
}

// How round a tempo is, from the thousandths of its remainder.
void scoreRoundness(Run& run) {
    const int t = run.thousandths;
    run.valid = run.tempo > 10.0f && t >= 0;
    if (!run.valid)
        run.score = kInvalidScore;
    else if (t == 0)
        run.score = 60;
    else if (t < 30)
        run.score = 55;
    else if (t == 500)
        run.score = 50;
    else if (t >= 471 && t <= 529)
        run.score = 45;
    else if (t % 100 == 0)
        run.score = 40;
    else
        run.score = 0;
    run.roundness = run.score;
}

// Thousandths near one half count as round as an integer when two runs score the same.
int tieThousandths(int t) { return t >= 471 && t <= 529 ? 0 : t; }

// Of two runs with the same score, whether the candidate wins: the one with smaller thousandths,
// unless neither is round and the onsets hold the beats of one more strongly. A value nearer a
// whole number says nothing of a tempo that is not one, and the histogram's merged peaks can put
// one of two such runs half a percent off, where its beats slide off the onsets.
bool winsTie(const Run& candidate, const Run& current) {
    if (candidate.roundness == 0 && current.roundness == 0 && candidate.hold > 0.0 && current.hold > 0.0 &&
        candidate.hold != current.hold)
        return candidate.hold > current.hold;
    return tieThousandths(candidate.thousandths) < tieThousandths(current.thousandths);
}

// Walks the runs that `eligible` admits, in order: a higher score wins, or the same score and
// winsTie; an invalid first choice gives way to any valid run. -1 when none is admitted.
template <typename Eligible>
int chooseRun(const Run* runs, int count, Eligible eligible) {
    int choice = -1;
    for (int r = 0; r < count; ++r) {
        if (!eligible(runs[r])) continue;
        if (choice < 0) {
            choice = r;
            continue;
        }
        const Run& current = runs[choice];
        const Run& candidate = runs[r];
        if ((!current.valid && candidate.valid) || candidate.score > current.score ||
            (candidate.score == current.score && winsTie(candidate, current)))
            choice = r;
    }
    return choice;
}

// The same tempo up to octaves, within 0.1 BPM at the lower octave of the two.
bool sameBeat(float a, float b) {
    if (!(a > 0.0f) || !(b > 0.0f)) return false;
    if (a > b) std::swap(a, b);
    for (int i = 0; i < 8 && b > 1.5f * a; ++i) b /= 2.0f;
    return std::fabs(a - b) < 0.1f;
}

// Bonuses between the two runs of each search (merging and plain) that agree within 1 BPM, and
// between runs of the wide and the narrow search that find the same beat.
void addAgreementBonuses(Run* runs, int count) {
    for (int pair = 0; pair + 1 < count; pair += 2) {
        if (std::fabs(runs[pair].tempo - runs[pair + 1].tempo) < 1.0f) {
            runs[pair].score += 25;
            runs[pair + 1].score += 25;
        }
    }
    for (int a = 0; a < 2 && a < count; ++a) {
        for (int b = 2; b < count; ++b) {
            if (sameBeat(runs[a].tempo, runs[b].tempo)) {
                runs[a].score += 20;
                runs[b].score += 20;
            }
        }
    }
}

// Halves above the range and doubles below it; a result below 1 is no tempo.
float foldIntoRange(float bpm, float bpmLow, float bpmHigh) {
    if (!(bpm >= 1.0f)) return 0.0f;
    for (int i = 0; i < 64 && bpm > bpmHigh; ++i) bpm /= 2.0f;
    for (int i = 0; i < 64 && bpm < bpmLow; ++i) bpm *= 2.0f;
    return bpm;
}

// A histogram that finds nothing inside its range reports the nearest candidate it could make,
// on the range's edge: such a result says nothing about the material.
bool atRangeEdge(const Run& run) {
    const double margin = kEdgeShare * double(run.tempo);
    return double(run.tempo) <= double(run.low) + margin || double(run.tempo) >= double(run.high) - margin;
}

// The octaves of a tempo from a quarter of bpmLow up to bpmHigh, slowest first.
std::vector<double> octavesOf(float tempo, float bpmLow, float bpmHigh) {
    std::vector<double> octaves;
    double bpm = foldIntoRange(tempo, bpmLow, bpmHigh);
    if (!(bpm > 0.0)) return octaves;
    while (bpm / 2.0 >= double(bpmLow) / 4.0) bpm /= 2.0;
    for (; bpm <= double(bpmHigh); bpm *= 2.0) octaves.push_back(bpm);
    return octaves;
}

// How fast the material's beat runs in the run's tempo family: its fastest octave whose every
// beat carries an onset (a slower octave always has them when a faster one does), 0 when none.
// A reading that is not the beat at any octave (3:2, 4:5 of it) only passes at a much slower
// octave, if at all, so the family with the fastest such octave holds the material's beat.
double fastestEvenOctave(const std::vector<double>& octaves, const BeatCoverage& coverage) {
    for (auto bpm = octaves.rbegin(); bpm != octaves.rend(); ++bpm)
        if (coverage.onsetsOnEveryBeat(*bpm)) return *bpm;
    return 0.0;
}

// The octave of the material's beat. Its home is the octave within 75 .. 150 (folded into the range
// when outside it). A kick on every beat of the home with nothing but subdivisions between (hats,
// plucks, an arpeggio or a shaker; no low hit, less noise of claps and snares than on the beats) is
// the beat: a slow four-on-the-floor whose eighths carry onsets too. Otherwise a faster octave in
// the range replaces it when the onsets fall on every beat of that octave (a kick on every beat at
// 150 BPM is 150, not 75: the home's beats then have kicks between). Twice the home replaces it
// when claps or snares' noise fall between the home's low hits (a backbeat, see BeatCoverage.h),
// however much weaker than the kick on 1 they stand, unless the home's kicks are the beat. For the
// same reason half the home replaces it when the home's beats are not all carried and half of it
// has a kick on every beat with clearly nothing but subdivisions between (moving the reading asks
// for more than keeping it, see BeatCoverage::clearlySubdivisionsBetween). Claps alone on every
// beat of the home, with no kick under them, are 2 and 4 of a backbeat: the hats between them are 1
// and 3, the tempo twice the home. A slower one replaces the home when it clearly has hits only on
// every other beat (a kick on every beat at 70 BPM with hats between is 70, not 140): then the
// fastest octave in the range whose beats all carry onsets, or, when only octaves below the range
// do, the slowest octave in the range. When not even every other beat of that fastest octave
// carries a low hit (claps alone on 2 and 4, no kick), its beats are a backbeat: the hats between
// them are its beats 1 and 3, and the tempo is twice theirs. Other material between the two (a
// snare with a body much weaker than the kick, hats on every eighth) keeps the home.
double octaveOfTheBeat(float tempo, const std::vector<double>& octaves, const BeatCoverage& coverage, float bpmLow,
                       float bpmHigh) {
    const double home = foldIntoRange(foldIntoRange(tempo, kOctaveLow, kOctaveHigh), bpmLow, bpmHigh);
    double fastestInRange = 0.0, slowestInRange = 0.0;
    bool evenBelowRange = false;
    for (double bpm : octaves) {
        const bool even = coverage.onsetsOnEveryBeat(bpm);
        if (bpm < double(bpmLow)) {
            evenBelowRange = evenBelowRange || even;
            continue;
        }
        if (slowestInRange == 0.0) slowestInRange = bpm;
        if (even) fastestInRange = bpm;
    }
    const auto kickIsTheBeat = [&] { return coverage.kicksOnEveryBeat(home) && coverage.subdivisionsBetween(home); };
    if (fastestInRange > home * 1.01 && !kickIsTheBeat()) return fastestInRange;
    const bool twiceInRange = 2.0 * home <= double(bpmHigh);
    if (twiceInRange && coverage.backbeatBetween(2.0 * home) && !kickIsTheBeat()) return 2.0 * home;
    const double half = home / 2.0;
    if (half >= double(bpmLow) && !coverage.onsetsOnEveryBeat(home) && coverage.kicksOnEveryBeat(half) &&
        coverage.clearlySubdivisionsBetween(half))
        return half;
    if (twiceInRange && coverage.clapsAlone(home)) return 2.0 * home;
    if (!coverage.hitsOnlyEveryOtherBeat(home)) return home;
    if (fastestInRange > 0.0)
        return coverage.lowHitsOnEveryOtherBeat(fastestInRange) ? fastestInRange : std::fmin(home, 2.0 * fastestInRange);
    return evenBelowRange && slowestInRange > 0.0 ? slowestInRange : home;
}

// How clearly hats divide a beat in two (BeatCoverage::hatsDivideInTwo): at most kHatsOnlyOnTheBeat
// at the reading and at least kHatsDivideTheHalf at half of it make half of it the beat. Hats on
// every eighth of a slow groove stand near 1 at its tempo and near 0 at twice it. Moved alone over
// the widened style table (6,336 songs), no reading right without the rule goes wrong from 0.15
// to 0.5 for the first and from 0.65 to 0.85 for the second; the slow grooves read right move by
// up to 4 (0.15 and 0.85 four fewer, 0.5 two more, 0.65 three more).
constexpr double kHatsOnlyOnTheBeat = 0.3, kHatsDivideTheHalf = 0.75;

// The beat is the pulse the hats divide in two: half the reading when its beats have hats on them
// and hardly any between, and hats fall clearly on the eighths of half of it. A half-time groove
// at 64 BPM (a kick on 1, a snare on 3, hats on every eighth) has a hit on every other beat of 128
// and hats on every one of them; whether the evenness of its beats read it at 64 or 128 depended
// on where its stretches were cut, and so on the silence before it.
double halfTheHatsDivide(double beat, const BeatCoverage& coverage, float bpmLow) {
    const double half = beat / 2.0;
    if (half < double(bpmLow)) return beat;
    const double onTheBeat = coverage.hatsDivideInTwo(beat);
    if (onTheBeat < 0.0 || onTheBeat > kHatsOnlyOnTheBeat) return beat;
    return coverage.hatsDivideInTwo(half) >= kHatsDivideTheHalf ? half : beat;
}

// The octave the tempo is reported in: the octave of the material's beat, or twice it when the
// noise of claps and snares falls between its beats, as it does when a backbeat reads at half its
// tempo by its kicks. A clap or a snare marks a beat, not the space between two.
double reportedOctave(float tempo, const std::vector<double>& octaves, const BeatCoverage& coverage, float bpmLow,
                      float bpmHigh) {
    const double beat = octaveOfTheBeat(tempo, octaves, coverage, bpmLow, bpmHigh);
    return 2.0 * beat <= double(bpmHigh) && coverage.clapsBetween(beat) ? 2.0 * beat : beat;
}

// The tempo of the material's beat: of the runs whose family has the fastest even octave (see
// fastestEvenOctave; within kSameBeatShare of it), the roundest, reported in the octave the
// material decides. When no run's beats are found in the material, the roundest run, folded into
// the range, or half of it where the hats divide half of it in two: a slow groove whose kicks and
// snares leave some beats empty at every octave reads the same as when one of its octaves passes.
float chooseTempo(Run* runs, int count, const BeatCoverage& coverage, float bpmLow, float bpmHigh) {
    std::vector<double> even(std::size_t(count), 0.0);
    double fastest = 0.0;
    for (int r = 0; r < count; ++r) {
        if (!runs[r].valid || atRangeEdge(runs[r])) continue;
        even[std::size_t(r)] = fastestEvenOctave(octavesOf(runs[r].tempo, bpmLow, bpmHigh), coverage);
        fastest = std::fmax(fastest, even[std::size_t(r)]);
    }
    if (fastest > 0.0) {
        const auto findsBeat = [&](int r) {
            const double e = even[std::size_t(r)];
            return e > 0.0 && std::fabs(e / fastest - 1.0) < kSameBeatShare;
        };
        for (int r = 0; r < count; ++r)
            if (findsBeat(r)) runs[r].hold = coverage.beatStrength(even[std::size_t(r)]);
        const int choice = chooseRun(runs, count, [&](const Run& run) { return findsBeat(int(&run - runs)); });
        const Run& run = runs[choice];
        return float(reportedOctave(run.tempo, octavesOf(run.tempo, bpmLow, bpmHigh), coverage, bpmLow, bpmHigh));
    }
    const int choice = chooseRun(runs, count, [](const Run&) { return true; });
    return float(halfTheHatsDivide(foldIntoRange(runs[choice].tempo, bpmLow, bpmHigh), coverage, bpmLow));
}

// The register from a point on (the bands it lacks stay absent).
HitRegister heardFrom(HitRegister hits, unsigned from) {
    for (const float** band : {&hits.level, &hits.lowBand, &hits.lowNotes, &hits.highNotes, &hits.presence, &hits.treble})
        if (*band != nullptr) *band += from;
    return hits;
}

}  // namespace

float bpmDetector::process2(const float* peaks, unsigned count, float estimate, float bpmLow, float bpmHigh,
                            float tolerance, HitRegister hits) {
    if (peaks == nullptr || count < 10) return 0.0f;
    // The whole octave, and a narrow range around the estimate wide enough for the lag the
    // estimate was read from.
    Run runs[4];
    int runCount = 0;
    runs[runCount++] = histogramRun(true, peaks, count, kOctaveLow - kOctaveMargin, kOctaveHigh + kOctaveMargin);
    runs[runCount++] = histogramRun(false, peaks, count, kOctaveLow - kOctaveMargin, kOctaveHigh + kOctaveMargin);
    if (estimate > 0.0f && std::isfinite(estimate)) {
        const double lagStep = double(estimate) * double(estimate) / (60.0 * kPointsPerSecond);
        const float halfWidth = float(std::fmax(double(tolerance), kEstimateLags * lagStep));
        runs[runCount++] = histogramRun(true, peaks, count, estimate - halfWidth, estimate + halfWidth);
        runs[runCount++] = histogramRun(false, peaks, count, estimate - halfWidth, estimate + halfWidth);
    }
    for (int r = 0; r < runCount; ++r) scoreRoundness(runs[r]);
    addAgreementBonuses(runs, runCount);

    // The octave is judged over stretches of beats cut from the music's first sound on: silence
    // before it, however long, moves no cut (a half-time groove after 0.6 s of silence read at
    // half). The histograms read the whole track: read from the entry too, their groups of points
    // moved the tempo by hundredths of a BPM, which moved a beat or 30 ms the grids of songs read
    // right with the silence counted (the widened style table, 6,336 songs: 12 more readings main
    // had right read wrong, 6 fewer both right).
    const unsigned from = unsigned(std::max(0, analysis::musicEntry(peaks, count)));
    const BeatCoverage coverage(peaks + from, count - from, kPointsPerSecond, heardFrom(hits, from));
    const float bpm = chooseTempo(runs, runCount, coverage, bpmLow, bpmHigh);
    if (estimate >= 75.0f && estimate < 100.0f) return std::round(bpm * 100.0f) / 100.0f;
    const float nearest = std::round(bpm);
    return std::fabs(bpm - nearest) <= 0.01f ? nearest : bpm;
}

float bpmDetector::processI(const unsigned char* envelope8, unsigned count, float low, float high) {
    if (envelope8 == nullptr || count < 10) return 0.0f;
    int integerPart = 0, thousandths = 0;
    if (low != 0.0f && high != 0.0f) {
        const float merged = bpmDetectorProcess(true, nullptr, envelope8, count, low, high, &integerPart, &thousandths);
        if (thousandths == 0) return merged;
        return bpmDetectorProcess(false, nullptr, envelope8, count, low, high, &integerPart, &thousandths);
    }
    Run runs[4];
    for (int r = 0; r < 4; ++r) {
        runs[r].tempo =
            bpmDetectorProcess(r % 2 == 0, nullptr, envelope8, count, 75.0f, 150.0f, &integerPart, &runs[r].thousandths);
        scoreRoundness(runs[r]);
    }
    return runs[chooseRun(runs, 4, [](const Run&) { return true; })].tempo;
}

}  // namespace Fulgor
