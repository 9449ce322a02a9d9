// see BeatCoverage.h
#include "analysis/BeatCoverage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/HitRise.h"
#include "analysis/Quantile.h"

namespace Fulgor::analysis {

namespace {

constexpr int kBeats = 8;                 // beats per stretch
// Beats from one stretch's start to the next: the stretches overlap by half, so every beat is read
// in two of them and no reading hangs on where the cuts between stretches fall (cut end to end from
// the music's entry, a sox-made hats-and-clap groove at 75 BPM read at 150 when 1.2 s of silence
// moved the cuts, which a half-time groove after 0.6 s of silence needed elsewhere). 2 beats makes
// the same groove 150 again; 4 reads both. Against 8 (end to end) the widened style table changes
// in 17 readings of 2,112, 11 of them better.
constexpr double kStretchStep = 4.0;
constexpr double kEveryBeat = 0.45;       // median evenness of hits on every beat
constexpr double kEveryOtherBeat = 0.22;  // below it, hits only on every other beat
constexpr float kQuietStretch = 0.25f;    // of the typical strong beat: a break, not counted
constexpr float kLowBeatShare = 0.5f;       // of what a beat counts, owed to its low register: a low hit
constexpr double kBackbeatLowShare = 0.5;  // of the evenness of all hits, the low hits' under a backbeat
// Of what the strongest phase's beats add up to, the least that the phase half a beat from it must
// carry to be read instead when its beats are evener (see beatPhase): the claps of a backbeat at
// half its tempo carry 0.85 to 1.15 of what the downbeats' phase does with the fixed kit, and down
// to about 0.6 with drums drawn at random (a loud kick and bass on 1, a thin clap), which then
// read at twice their tempo near 60 BPM; a phase carrying half of it made a recording with no
// steady beat even. Songs with drawn drums read the same from 0.55 to 0.6 (analysis_style_table
// --drawn 1, both generators); 0.5 and 0.65 each change a few.
constexpr float kHalfBeatPhaseShare = 0.6f;
// Of a hit's size, the part its rise below the treble must reach for the hit to count whole:
// kicks, toms and snares with a body reach 0.5 and more, a snare of plain noise about 0.4, hats
// and cymbals 0.05 to 0.2.
constexpr float kLowRegisterShare = 0.4f;
// The mean level of a burst of noise is about a quarter of its peak.
constexpr float kNoiseLevelPerPeak = 0.25f;
// Nothing but subdivisions between the beats: the low hits there (kicks, bass notes, snares' bodies)
// stay under this share of those on the beats.
constexpr double kSubdivisionLowShare = 0.4;
// A snare or a clap on every other beat: its parity of the beats carries at least two and a half
// times the noise of the other (the bass and chords entering on each bar's first beat, or a clap a
// layer of plucks nearly hides, carry less).
constexpr double kBackbeatNoise = 2.5;
// Noise between the beats doubles a reading only when, summed over them, its 2 kHz rise over its
// 9 kHz rise in amplitude reaches this tilt (HitRise.h), the middle of kHatTilt and kClapTilt,
// where one burst counts half as a clap. Measured over the sums of drawn songs: hats high-passed
// at 4 to 10 kHz between sine kicks 0.04 to 0.13, at 3 to 3.4 kHz 0.18 to 0.23; claps between
// kicks (high-passed at 0.6 to 2.2 kHz) 0.16 to 0.99, most above 0.2. The widened style table
// (analysis_style_table --drawn 1 --widened) changes in 1 reading of 2,112 at 0.10, 4 at 0.17 and
// 6 at 0.2 (stretches end to end); a hat high-passed below about 3.5 kHz is as bright at 2 kHz as
// the thinnest clap here and still doubles.
constexpr double kClapsBetweenTilt = 0.135;
// Where a beat's eighth falls: from straight (half a beat) to a triplet swing (two thirds; a
// hip-hop groove swings its eighths to 0.6-0.67), with about a point to spare on either side at
// the fastest tempos. The sixteenths beside it, where hats that divide the beat in four sound
// too: from a tenth to three tenths of the beat and from three quarters to nine tenths.
constexpr double kEighthFrom = 0.35, kEighthTo = 0.7;
constexpr double kSixteenthsBefore[] = {0.1, 0.3}, kSixteenthsAfter[] = {0.75, 0.9};
// A beat's largest hat rise, on average, below which no hat is heard: the rounding of the bands'
// filters leaves 1e-10 to 1e-8 on a kit with no hats at all; the softest hats the style table
// draws rise about 1e-3 in a beat, so a ratio of rounding never counts as hats. Over the widened
// style table (6,336 songs) 0 to 1e-5 read alike; 1e-4 loses one of the slow grooves it reads.
constexpr double kHatHeard = 1e-6;
// How much louder than the eighth's hat a beat's own hat may be and still count as the same hats:
// a drummer accents the hats on the beat, and a swung hip-hop groove plays its off-beat hats
// softer (6 dB here). Over the widened style table 3 reads one song otherwise and 1 reads four
// slow hip-hop grooves at twice their tempo.
constexpr double kAccentOnTheBeat = 2.0;

// Each point's value averaged with the one before it (the first kept as it is).
std::vector<float> pairMeans(const float* envelope, unsigned points) {
    std::vector<float> means(points);
    for (unsigned p = 0; p < points; ++p) means[p] = p == 0 ? envelope[0] : 0.5f * (envelope[p] + envelope[p - 1]);
    return means;
}

struct RegisterWeights {
    float belowTreble;  // the low hits, claps and snares
    float low;          // the low hits alone
    float kick;         // kicks and bass notes alone: the low band's share
};

// How far a hit sounds like a clap or a snare's noise rather than a hat, by how bright its noise
// is (HitRise.h's clapTilt); 0 without the two bands.
float clapShare(const HitRegister& hits, unsigned p) {
    if (hits.presence == nullptr || hits.treble == nullptr) return 0.0f;
    return clapTilt(powerRiseAt(hits.presence, p), powerRiseAt(hits.treble, p));
}

// The part of a hit that counts: 1 when its rise below the treble is at least kLowRegisterShare
// of its size, less in proportion below that; as much as it sounds like a clap when more. The
// low part alone, the rise in the low band and the note bands below G#4, is kept too: a clap with
// no body below 1 kHz still rises in the note bands from G#4 (up to 1.7 kHz). So is the low band's
// part alone (25 .. 200 Hz: a kick, a bass note), which a snare's body (its tone from about 150 Hz
// up, in the note bands) hardly reaches. Its size is its rise in level or, when a louder sound
// around it hides it in the mean level (a hat over a long kick), what its peak implies. Without
// the register every hit counts whole, and none as a kick.
RegisterWeights registerWeights(const HitRegister& hits, float peakRise, unsigned p) {
    if (hits.level == nullptr || hits.lowBand == nullptr || hits.lowNotes == nullptr || hits.highNotes == nullptr)
        return {1.0f, 1.0f, 0.0f};
    const float size = std::max(hits.scale * riseAt(hits.level, p), kNoiseLevelPerPeak * peakRise);
    const float kick = hits.scale * riseAt(hits.lowBand, p);
    const float low = kick + hits.scale * riseAt(hits.lowNotes, p);
    const float belowTreble = low + hits.scale * riseAt(hits.highNotes, p);
    const float needed = kLowRegisterShare * size;
    const auto share = [needed](float rise) { return rise >= needed ? 1.0f : rise / needed; };
    return {std::max(share(belowTreble), clapShare(hits, p)), share(low), share(kick)};
}

// The point of the largest rise within one point of a (fractional) point position; -1 when none
// of them lies in the envelope.
long largestPointNear(const float* rise, unsigned count, double position) {
    const long centre = std::lround(position);
    long largest = -1;
    for (long p = centre - 1; p <= centre + 1; ++p)
        if (p >= 0 && p < long(count) && (largest < 0 || rise[p] > rise[largest])) largest = p;
    return largest;
}

float largestNear(const float* rise, unsigned count, double position) {
    const long p = largestPointNear(rise, count, position);
    return p < 0 ? 0.0f : rise[p];
}

// What the 8 beats from `at` add up to.
float beatSum(const float* rise, unsigned count, double at, double beat) {
    float sum = 0.0f;
    for (int k = 0; k < kBeats; ++k) sum += largestNear(rise, count, at + k * beat);
    return sum;
}

// The largest value from point `from` to point `to` (fractional, rounded in), 0 when none.
float largestWithin(const float* values, unsigned count, double from, double to) {
    float largest = 0.0f;
    const long last = std::min(long(count) - 1, long(std::floor(to)));
    for (long p = std::max(0L, long(std::ceil(from))); p <= last; ++p) largest = std::max(largest, values[p]);
    return largest;
}

// The 8 beats from `at`, sorted.
void sortedBeats(const float* rise, unsigned count, double at, double beat, float (&beats)[kBeats]) {
    for (int k = 0; k < kBeats; ++k) beats[k] = largestNear(rise, count, at + k * beat);
    std::sort(beats, beats + kBeats);
}

// The second weakest of the 8 beats from `at` over their second strongest.
float beatEvenness(const float* rise, unsigned count, double at, double beat) {
    float beats[kBeats];
    sortedBeats(rise, count, at, beat, beats);
    const float second = beats[kBeats - 2];
    return second > 0.0f ? beats[1] / second : 0.0f;
}

// The phase (in points from `start`) whose 8 beats add up to the most.
int strongestPhase(const float* rise, unsigned count, double start, double beat) {
    const int phases = std::max(1, int(std::ceil(beat)));
    int bestPhase = 0;
    float bestSum = -1.0f;
    for (int phase = 0; phase < phases; ++phase) {
        const float sum = beatSum(rise, count, start + phase, beat);
        if (sum > bestSum) {
            bestSum = sum;
            bestPhase = phase;
        }
    }
    return bestPhase;
}

// The phase half a beat from `phase`: of the phases within a point of it, the strongest.
int halfBeatPhase(const float* rise, unsigned count, double start, double beat, int phase) {
    const int phases = std::max(1, int(std::ceil(beat)));
    double middle = phase + 0.5 * beat;
    if (middle >= beat) middle -= beat;
    const long centre = std::lround(middle);
    int best = -1;
    float bestSum = -1.0f;
    for (long p = std::max(0L, centre - 1); p <= std::min(long(phases) - 1, centre + 1); ++p) {
        const float sum = beatSum(rise, count, start + double(p), beat);
        if (sum > bestSum) {
            bestSum = sum;
            best = int(p);
        }
    }
    return best < 0 ? phase : best;
}

// The phase (in points from `start`) whose beats the tests read. The phase whose 8 beats add up
// to the most finds them; but at half the tempo of a backbeat, the first beat of each bar (where
// the bass and chords enter) with a hat on the third adds up to about as much as the claps on 2
// and 4, either way by a tenth or so with how the hits fall on the points. So the phase half a beat
// from the strongest is read instead when it carries at least kHalfBeatPhaseShare as much and its
// beats are evener: the reading's beats then all carry onsets.
int beatPhase(const float* rise, unsigned count, double start, double beat) {
    const int strongest = strongestPhase(rise, count, start, beat);
    const int half = halfBeatPhase(rise, count, start, beat, strongest);
    if (half == strongest) return strongest;
    const bool carries =
        beatSum(rise, count, start + half, beat) >= kHalfBeatPhaseShare * beatSum(rise, count, start + strongest, beat);
    return carries && beatEvenness(rise, count, start + half, beat) > beatEvenness(rise, count, start + strongest, beat)
               ? half
               : strongest;
}

}  // namespace

BeatCoverage::BeatCoverage(const float* peaks, unsigned points, double rate, HitRegister hits)
    : rise(points), lowRise(points), kickRise(points), bursts(points), hats(points),
      hearsNoise(hits.presence != nullptr && hits.treble != nullptr), presence(hits.presence), treble(hits.treble),
      count(points), pointsPerSecond(rate) {
    // A point (6.7 ms) is shorter than half the period of a bass note below 75 Hz: the low band's
    // output over a point ripples under a held note, and each ripple would read as a low rise
    // under whatever hits over it. Over two points the ripple of notes down to 37.5 Hz evens out.
    std::vector<float> lowBand;
    if (hits.lowBand != nullptr) {
        lowBand = pairMeans(hits.lowBand, points);
        hits.lowBand = lowBand.data();
    }
    for (unsigned p = 2; p + kHitPoints <= count; ++p) {
        const float hit = riseAt(peaks, p);
        if (!(hit > 0.0f)) continue;
        const RegisterWeights weights = registerWeights(hits, hit, p);
        rise[p] = hit * weights.belowTreble;
        lowRise[p] = hit * weights.low;
        kickRise[p] = hit * weights.kick;
        if (!hearsNoise) continue;
        bursts[p] = hits.scale * noiseBurstAt(hits.presence, hits.treble, p);
        // Little of a hat sounds below the treble; a kick's click or a pluck's attack does.
        hats[p] = hits.scale * hatRiseAt(hits.presence, hits.treble, p) * (1.0f - weights.belowTreble);
    }
}

double BeatCoverage::beatPoints(double bpm) const { return 60.0 * pointsPerSecond / bpm; }

double BeatCoverage::evenness(double bpm) const { return evennessOf(rise.get(), bpm); }

double BeatCoverage::evennessOf(const float* rises, double bpm) const {
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return 0.0;
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    std::vector<float> strong, even;
    for (double start = 0.0; start + span + 1.0 < double(count); start += kStretchStep * beat) {
        float beats[kBeats];
        sortedBeats(rises, count, start + beatPhase(rises, count, start, beat), beat, beats);
        const float second = beats[kBeats - 2];
        strong.push_back(second);
        even.push_back(second > 0.0f ? beats[1] / second : 0.0f);
    }
    if (strong.empty()) return 0.0;
    // Typical: the upper quartile of the stretches' strong beats, so that a long break does not
    // set the measure.
    std::vector<float> sorted = strong;
    std::sort(sorted.begin(), sorted.end());
    const float typical = sorted[sorted.size() * 3 / 4];
    std::vector<float> counted;
    for (std::size_t s = 0; s < strong.size(); ++s)
        if (strong[s] > 0.0f && strong[s] >= kQuietStretch * typical) counted.push_back(even[s]);
    return counted.empty() ? 0.0 : double(quantile(counted, 2));
}

double BeatCoverage::beatStrength(double bpm) const {
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return 0.0;
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    double sum = 0.0;
    int beats = 0;
    for (double start = 0.0; start + span + 1.0 < double(count); start += kStretchStep * beat) {
        sum += double(beatSum(rise.get(), count, start + strongestPhase(rise.get(), count, start, beat), beat));
        beats += kBeats;
    }
    return beats > 0 ? sum / beats : 0.0;
}

bool BeatCoverage::onsetsOnEveryBeat(double bpm) const { return evenness(bpm) >= kEveryBeat; }

bool BeatCoverage::hitsOnlyEveryOtherBeat(double bpm) const { return evenness(bpm) < kEveryOtherBeat; }

bool BeatCoverage::kicksOnEveryBeat(double bpm) const {
    return onsetsOnEveryBeat(bpm) && shareOfTheBeats(kickRise.get(), bpm, 1) >= kLowBeatShare;
}

BeatCoverage::AroundTheBeats BeatCoverage::aroundTheBeats(double bpm, const float* phaseFrom) const {
    AroundTheBeats around;
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return around;
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    for (double start = 0.0; start + span + beat + 1.0 < double(count); start += kStretchStep * beat) {
        const double at = start + strongestPhase(phaseFrom, count, start, beat);
        for (int k = 0; k < kBeats; ++k) {
            const double on = at + k * beat, between = at + (k + 0.5) * beat;
            (k % 2 == 0 ? around.noiseEven : around.noiseOdd) += double(largestNear(bursts.get(), count, on));
            around.noiseBetween += 0.5 * double(largestNear(bursts.get(), count, between));
            around.lowOn += double(largestNear(lowRise.get(), count, on));
            around.lowBetween += double(largestNear(lowRise.get(), count, between));
            float offTheBeat = 0.0f;
            for (const double part : {0.25, 0.5, 0.75})
                offTheBeat = std::max(offTheBeat, largestNear(lowRise.get(), count, at + (k + part) * beat));
            around.lowOffTheBeat += double(offTheBeat);
            around.noiseOffTheBeat += double(largestWithin(bursts.get(), count, at + (k + 0.25) * beat,
                                                           at + (k + 0.75) * beat));
        }
    }
    return around;
}

double BeatCoverage::AroundTheBeats::noiseBetweenShare() const {
    const double on = std::max(noiseEven, noiseOdd);
    if (on > 0.0) return noiseBetween / on;
    return noiseBetween > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
}

bool BeatCoverage::AroundTheBeats::backbeatOnTheBeats() const {
    return std::max(noiseEven, noiseOdd) >= kBackbeatNoise * std::min(noiseEven, noiseOdd);
}

double BeatCoverage::tiltBetween(double bpm) const {
    if (!hearsNoise || !(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return 0.0;
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    double presenceRise = 0.0, trebleRise = 0.0;
    for (double start = 0.0; start + span + beat + 1.0 < double(count); start += kStretchStep * beat) {
        const double at = start + strongestPhase(kickRise.get(), count, start, beat);
        for (int k = 0; k < kBeats; ++k) {
            const long p = largestPointNear(bursts.get(), count, at + (k + 0.5) * beat);
            if (p < 2 || p + long(kHitPoints) > long(count)) continue;
            presenceRise += double(powerRiseAt(presence, unsigned(p)));
            trebleRise += double(powerRiseAt(treble, unsigned(p)));
        }
    }
    return trebleRise > 0.0 ? std::sqrt(presenceRise / trebleRise) : 0.0;
}

bool BeatCoverage::clapsBetween(double bpm) const {
    return aroundTheBeats(bpm, kickRise.get()).noiseBetweenShare() > 1.0 && tiltBetween(bpm) >= kClapsBetweenTilt;
}

bool BeatCoverage::subdivisionsBetween(double bpm) const { return onlySubdivisions(bpm, false); }

bool BeatCoverage::clearlySubdivisionsBetween(double bpm) const { return onlySubdivisions(bpm, true); }

bool BeatCoverage::onlySubdivisions(double bpm, bool clearly) const {
    if (!hearsNoise) return false;
    const AroundTheBeats around = aroundTheBeats(bpm, kickRise.get());
    // A snare heard on every other beat fixes the beat, and kicks off it are its syncopation (a
    // slow breakbeat's); without one a kick off the beat may mark a beat itself (rock's on the
    // "and" of 3, read at half its tempo).
    const bool backbeat = around.backbeatOnTheBeats();
    const double lowBetween = backbeat ? around.lowBetween : around.lowOffTheBeat;
    // Clearly: without a backbeat heard, the noise between stays under that of the beats as a
    // whole, not only under the louder parity's (what only the first beat of each bar carries,
    // the bass and chords entering, is no snare).
    const double noiseOn = clearly && !backbeat ? 0.5 * (around.noiseEven + around.noiseOdd)
                                                : std::max(around.noiseEven, around.noiseOdd);
    return around.noiseBetween < noiseOn && lowBetween < kSubdivisionLowShare * around.lowOn;
}

bool BeatCoverage::clapsAlone(double bpm) const {
    if (!onsetsOnEveryBeat(bpm) || lowHitsOnEveryOtherBeat(bpm) || evennessOf(bursts.get(), bpm) < kEveryBeat)
        return false;
    // Noise on every beat and as strong anywhere between them (swung or not) is a layer on the
    // eighths (plucks, a shaker), not claps: the mean of the largest between each two beats stays
    // under half of the mean on the quieter parity of the beats (hats between claps alone hardly
    // rise at 2 kHz).
    const AroundTheBeats around = aroundTheBeats(bpm, bursts.get());
    return around.noiseOffTheBeat < std::min(around.noiseEven, around.noiseOdd);
}

double BeatCoverage::hatsDivideInTwo(double bpm) const {
    if (!hearsNoise || !(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return -1.0;
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    const auto within = [&](double from, const double (&part)[2]) {
        return double(largestWithin(hats.get(), count, from + part[0] * beat, from + part[1] * beat));
    };
    double inTheBeats = 0.0, onTheEighths = 0.0, onTheSixteenths = 0.0, beats = 0.0;
    for (double start = 0.0; start + span + beat + 1.0 < double(count); start += kStretchStep * beat) {
        const double at = start + strongestPhase(rise.get(), count, start, beat);
        for (int k = 0; k < kBeats; ++k, beats += 1.0) {
            const double from = at + k * beat;
            // A beat's hats from a point before it: a hat's rise sets in a point before its onset.
            inTheBeats += double(largestWithin(hats.get(), count, from - 1.0, from + beat - 1.0));
            onTheEighths += double(largestWithin(hats.get(), count, from + kEighthFrom * beat, from + kEighthTo * beat));
            onTheSixteenths += std::max(within(from, kSixteenthsBefore), within(from, kSixteenthsAfter));
        }
    }
    if (!(inTheBeats > kHatHeard * beats)) return -1.0;
    if (!(onTheEighths > 0.0)) return 0.0;
    return std::min(kAccentOnTheBeat * onTheEighths / inTheBeats, onTheEighths / (onTheEighths + onTheSixteenths));
}

bool BeatCoverage::lowHitsOnEveryOtherBeat(double bpm) const {
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return false;
    return shareOfTheBeats(lowRise.get(), bpm, kBeats / 2) >= kLowBeatShare;
}

float BeatCoverage::shareOfTheBeats(const float* part, double bpm, int rank) const {
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    std::vector<float> ranked;
    for (double start = 0.0; start + span + 1.0 < double(count); start += kStretchStep * beat) {
        const int phase = beatPhase(rise.get(), count, start, beat);
        float shares[kBeats];
        for (int k = 0; k < kBeats; ++k) {
            // The part's share of the beat's own hit, not of a rise beside it.
            const long p = largestPointNear(rise.get(), count, start + phase + k * beat);
            shares[k] = p >= 0 && rise[p] > 0.0f ? std::min(1.0f, part[p] / rise[p]) : 0.0f;
        }
        std::sort(shares, shares + kBeats);
        ranked.push_back(shares[rank]);
    }
    return ranked.empty() ? 0.0f : quantile(ranked, 2);
}

bool BeatCoverage::backbeatBetween(double bpm) const {
    const double all = evenness(bpm);
    return all >= kEveryOtherBeat && evennessOf(lowRise.get(), bpm) < kBackbeatLowShare * all;
}

}  // namespace Fulgor::analysis
