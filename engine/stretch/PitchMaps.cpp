// see PitchMaps.h
#include "stretch/PitchMaps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/SampleOps.h"
#include "stretch/BinArithmetic.h"

namespace Fulgor {

namespace {

// Frequency factors of the whole semitones -12..-1 and 1..12, as float.
constexpr float kSemitoneRates[24] = {
    0.5f,        0.529731572f, 0.561231077f, 0.594603658f, 0.629960656f, 0.667420089f,
    0.707106948f, 0.749153793f, 0.793700814f, 0.840896785f, 0.890899122f, 0.943874776f,
    1.05946374f, 1.12246275f,  1.18920791f,  1.25992203f,  1.33484089f,  1.41421473f,
    1.49830842f, 1.58740246f,  1.68179440f,  1.78179920f,  1.88775063f,  2.0f};

struct BuiltinEntry {
    float rate;
    int16_t length;
    int16_t map[pitchMapBins];
};

// map[i] = trunc(i x rate) up to the first i whose target passes the last bin; zeros from there.
constexpr std::array<BuiltinEntry, 24> makeBuiltinTable() {
    std::array<BuiltinEntry, 24> table{};
    for (int e = 0; e < 24; ++e) {
        BuiltinEntry& entry = table[static_cast<size_t>(e)];
        entry.rate = kSemitoneRates[e];
        entry.length = pitchMapBins;
        for (int i = 0; i < pitchMapBins; ++i) entry.map[i] = 0;
        for (int i = 0; i < pitchMapBins; ++i) {
            const int target = static_cast<int>(static_cast<float>(i) * entry.rate);
            if (target > pitchMapBins - 1) {
                entry.length = static_cast<int16_t>(i);
                break;
            }
            entry.map[i] = static_cast<int16_t>(target);
        }
    }
    return table;
}

constexpr std::array<BuiltinEntry, 24> kBuiltinTable = makeBuiltinTable();
static_assert(kBuiltinTable[12].length == 967 && kBuiltinTable[23].length == 512);

constexpr double kSemitone = 1.05946309436;  // 2^(1/12)
constexpr double kCent = 1.00057778951;      // 2^(1/1200)

}  // namespace

const int16_t* builtinPitchMap(int semitones, float* rate, int16_t* length) {
    if (semitones == 0 || semitones < -12 || semitones > 12) return nullptr;
    const BuiltinEntry& entry = kBuiltinTable[static_cast<size_t>(semitones < 0 ? semitones + 12 : semitones + 11)];
    *rate = entry.rate;
    *length = entry.length;
    return entry.map;
}

PitchMapSelection makePitchShiftMap(int cents, int16_t* buffer) {
    PitchMapSelection selection{};
    if (cents % 100 == 0 && cents / 100 >= -12 && cents / 100 <= 12) {
        // A shift of 0 takes the -1 entry; it is never used, since no shift means no remapping.
        const int semitones = cents == 0 ? -1 : cents / 100;
        selection.map = builtinPitchMap(semitones, &selection.ratio, &selection.length);
        return selection;
    }
    // 2^(cents / 1200) by repeated products; negative shifts start two octaves down.
    double ratio = 1.0;
    int remaining = cents;
    if (cents < 0) {
        ratio = 0.25;
        remaining = cents + 2400;
    }
    remaining = std::clamp(remaining, 0, 4800);  // callers clamp to +-2400; bounds the loops regardless
    for (int k = 0; k < remaining / 100; ++k) ratio *= kSemitone;
    for (int k = 0; k < remaining % 100; ++k) ratio *= kCent;

    int16_t length = pitchMapBins;
    std::memset(buffer, 0, pitchMapBins * sizeof(int16_t));
    for (int i = 0; i < pitchMapBins; ++i) {
        const double target = std::trunc(static_cast<double>(i) * ratio);
        if (target > pitchMapBins - 1) {
            length = static_cast<int16_t>(i);
            break;
        }
        buffer[i] = static_cast<int16_t>(target);
    }
    selection.map = buffer;
    selection.length = length;
    selection.ratio = static_cast<float>(ratio);
    return selection;
}

PitchMapSelection makeCompressionMap(int frequency, double samplerate, int fftSize, int16_t* buffer) {
    const int half = std::clamp(fftSize / 2, 2, pitchMapBins);
    const double rate = samplerate > 0.0 ? samplerate : 44100.0;
    // lo is the bin of F/2, hi the bin of F. A frequency at or above half the sample rate would
    // make the fold range empty or inverted and push hi past the spectrum: clamp both.
    const double f = std::max(0.0, static_cast<double>(frequency));
    const int lo = static_cast<int>(std::min(std::trunc(half * f / rate), static_cast<double>(half - 1)));
    const int hi = static_cast<int>(std::min(std::trunc(2.0 * half * f / rate), static_cast<double>(half)));

    std::memset(buffer, 0, pitchMapBins * sizeof(int16_t));
    for (int i = 0; i < lo; ++i) buffer[i] = static_cast<int16_t>(i);
    const double step = static_cast<double>(hi - lo) / static_cast<double>(half - lo);
    double accumulator = 0.0;
    int target = lo;
    for (int i = lo; i < half; ++i) {
        buffer[i] = static_cast<int16_t>(target);
        accumulator += step;
        if (accumulator >= 1.0) {
            ++target;
            accumulator -= 1.0;
        }
    }
    PitchMapSelection selection{};
    selection.map = buffer;
    selection.length = static_cast<int16_t>(hi);
    selection.ratio = static_cast<float>(step);
    return selection;
}

namespace {

// A region moved by whole bins sounds at its shifted frequency by its phase advance, while its
// lobe lies `offset` bins (at most half a bin) from that frequency: within each frame the
// partial's phase turns across the window by the offset, and overlapping frames add up below its
// level by the squared Hann window's transform at the offset, g(offset) = 1 - 0.395 offset^2 +
// 0.067 offset^4 (0.86 dB at half a bin). Each bin is moved by its region's frequency and raised
// by 1 / g, to within 0.0005.
void findMoves(const float* __restrict frequencies, float* __restrict moves, float* __restrict gains, int bins,
               float spread) {
    const float limit = static_cast<float>(bins);
    for (int k = 0; k < bins; ++k) {
        const float exact = spread * frequencies[k];
        const bool inside = std::fabs(exact) < limit;  // false for a NaN too
        const float move = nearestWhole(choose(inside, exact, limit));
        const float offset = choose(inside, exact - move, 0.0f), squared = offset * offset;
        moves[k] = move;
        gains[k] = choose(inside, 1.0f + squared * (0.3951f + 0.091f * squared), 0.0f);
    }
}

// A transient's regions turn by their moves (SpectralRegions).
void findTurns(const float* __restrict moves, const float* __restrict onsetTurns, float* __restrict turns, int bins) {
    for (int k = 0; k < bins; ++k) turns[k] = moves[k] * onsetTurns[k];
}

struct BinMoves {
    const float* moves;
    const float* gains;
    const float* turns;
};

// Moves each bin to its target: what lands on one target adds up in power (the regions that
// overlap there are other partials, or noise, whose phases turn apart from frame to frame: summed
// in magnitude they sounded louder than they are), and it keeps the phase of the louder (the later
// on a tie). With Overlaps the out magnitudes hold powers until the caller takes their roots;
// without, every target takes one bin at most and is written without being read. Moves past the
// spectrum land nowhere; returns the power of those (before their gains).
template <bool Turns, bool Overlaps>
float moveBins(const float* __restrict inMagnitude, const float* __restrict inPhase, const BinMoves& by,
              float* __restrict outMagnitude, float* __restrict outPhase, int bins) {
    const float* __restrict moves = by.moves;
    const float* __restrict gains = by.gains;
    const float* __restrict turns = by.turns;
    float dropped = 0.0f;
    for (int k = 0; k < bins; ++k) {
        const int t = k + static_cast<int>(moves[k]);
        if (static_cast<unsigned>(t) >= static_cast<unsigned>(bins)) {
            dropped += inMagnitude[k] * inMagnitude[k];
            continue;
        }
        const float m = inMagnitude[k] * gains[k];
        const float phase = Turns ? wrapCycles(inPhase[k] + turns[k]) : inPhase[k];
        if constexpr (Overlaps) {  // in power: the caller takes the roots
            const float there = outMagnitude[t], power = m * m;
            outPhase[t] = choose(power >= there, phase, outPhase[t]);
            outMagnitude[t] = there + power;
        } else {
            outPhase[t] = phase;
            outMagnitude[t] = m;
        }
    }
    return dropped;
}

// Up, no two bins land on one target: each region's frequency lies within a bin of its peak and
// peaks lie two bins apart at least, so the regions' frequencies, and their moves, rise with them.
template <bool Turns>
float moveAllBins(const float* inMagnitude, const float* inPhase, const BinMoves& by, float* outMagnitude,
                  float* outPhase, int bins, bool up) {
    if (up) return moveBins<Turns, false>(inMagnitude, inPhase, by, outMagnitude, outPhase, bins);
    const float dropped = moveBins<Turns, true>(inMagnitude, inPhase, by, outMagnitude, outPhase, bins);
    SquareRoot(outMagnitude, outMagnitude, static_cast<unsigned int>(bins));
    return dropped;
}

}  // namespace

float shiftRegions(SpectralRegions& regions, float ratio, int binCount, const float* inMagnitude, const float* inPhase,
                   float* outMagnitude, float* outPhase) {
    // Where nothing lands the magnitude is 0 and the phase is never heard: it keeps what it held.
    std::memset(outMagnitude, 0, static_cast<size_t>(binCount) * sizeof(float));
    float* moves = regions.binMoves.get();
    float* gains = regions.binGains.get();
    float* turns = regions.binTurns.get();
    findMoves(regions.binFrequencies.get(), moves, gains, binCount, ratio - 1.0f);
    // Most frames hold no transient: they move their phases as they are.
    float dropped;
    if (regions.turning) {
        findTurns(moves, regions.binOnsetTurns.get(), turns, binCount);
        dropped = moveAllBins<true>(inMagnitude, inPhase, {moves, gains, turns}, outMagnitude, outPhase, binCount,
                                    ratio > 1.0f);
    } else {
        dropped = moveAllBins<false>(inMagnitude, inPhase, {moves, gains, turns}, outMagnitude, outPhase, binCount,
                                     ratio > 1.0f);
    }
    // The analysis holds nothing at DC (PolarFFT), so all bins count.
    const unsigned int count = static_cast<unsigned int>(binCount);
    return std::max(0.0f, DotProduct(inMagnitude, inMagnitude, count) - dropped);
}

void foldSpectrum(const PitchMapSelection& selection, int binCount, bool fold, const float* inMagnitudeLeft,
                  const float* inMagnitudeRight, const float* inPhaseLeft, const float* inPhaseRight,
                  float* outMagnitudeLeft, float* outMagnitudeRight, float* outPhaseLeft, float* outPhaseRight) {
    const int kept = std::clamp<int>(selection.length, 0, binCount);
    const size_t keptBytes = static_cast<size_t>(kept) * sizeof(float);
    const size_t restBytes = static_cast<size_t>(binCount - kept) * sizeof(float);
    std::memcpy(outMagnitudeLeft, inMagnitudeLeft, keptBytes);
    std::memcpy(outMagnitudeRight, inMagnitudeRight, keptBytes);
    std::memcpy(outPhaseLeft, inPhaseLeft, keptBytes);
    std::memcpy(outPhaseRight, inPhaseRight, keptBytes);
    std::memset(outMagnitudeLeft + kept, 0, restBytes);
    std::memset(outMagnitudeRight + kept, 0, restBytes);
    std::memset(outPhaseLeft + kept, 0, restBytes);
    std::memset(outPhaseRight + kept, 0, restBytes);
    if (!fold) return;
    const int last = std::min(binCount, pitchMapBins);
    for (int i = kept; i < last; ++i) {
        const int t = selection.map[i];
        if (t < 0 || t >= kept) continue;  // every fold target lies in the kept band
        outMagnitudeLeft[t] += inMagnitudeLeft[i] * selection.ratio;
        outMagnitudeRight[t] += inMagnitudeRight[i] * selection.ratio;
    }
}

}  // namespace Fulgor
