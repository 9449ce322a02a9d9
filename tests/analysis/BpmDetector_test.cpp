#include "analysis/BpmDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace bpmDetector = Fulgor::bpmDetector;

constexpr float kPointsPerSecond = 150.0f;

// A peak envelope at 150 points per second: a hit (1, then 0.5) on every beat, a low floor
// elsewhere; `accentEvery` beats get a stronger hit (the floor stays below the onset threshold).
std::vector<float> beatEnvelope(double bpm, double seconds, int accentEvery = 0) {
    std::vector<float> envelope(std::size_t(seconds * kPointsPerSecond), 0.02f);
    const double beatPoints = 60.0 / bpm * kPointsPerSecond;
    for (int beat = 0;; ++beat) {
        const auto p = std::size_t(std::lround(beat * beatPoints));
        if (p + 1 >= envelope.size()) break;
        envelope[p] = accentEvery > 0 && beat % accentEvery == 0 ? 1.0f : 0.8f;
        envelope[p + 1] = 0.4f;
    }
    return envelope;
}

TEST(BpmDetector, FindsTheTempoOfABeatEnvelope) {
    for (double bpm : {110.0, 120.0, 128.0, 140.0}) {
        const std::vector<float> envelope = beatEnvelope(bpm, 60.0);
        const auto count = unsigned(envelope.size());
        const float estimate = bpmDetector::estimate(envelope.data(), nullptr, kPointsPerSecond, count, 60, 200);
        // The coarse estimate is a whole lag of the envelope: within one point of the beat.
        EXPECT_NEAR(60.0 * kPointsPerSecond / estimate, 60.0 * kPointsPerSecond / bpm, 1.0) << bpm;
        EXPECT_NEAR(bpmDetector::process2(envelope.data(), count, estimate, 60, 200, 2), bpm, 0.5) << bpm;
    }
}

// The octave follows the onsets, whatever octave the estimate names: hits on every beat at 180
// are 180, hits on every beat at 90 are 90 (their double tempo has nothing on every other
// beat), hits on every beat at 70 are 70 although 140 is in the range too. An estimate in
// 75..100 keeps two decimals instead of snapping to an integer.
TEST(BpmDetector, OctaveFollowsTheOnsets) {
    struct Case {
        double envelopeBpm;
        float estimate, expected;
    };
    for (const Case& c : {Case{90, 90, 90}, Case{180, 90, 180}, Case{180, 180, 180}, Case{150, 75, 150},
                          Case{150, 150, 150}, Case{70, 140, 70}, Case{70, 70, 70}, Case{120, 120, 120}}) {
        const std::vector<float> envelope = beatEnvelope(c.envelopeBpm, 60.0, 2);
        const float bpm = bpmDetector::process2(envelope.data(), unsigned(envelope.size()), c.estimate, 60, 200, 2);
        EXPECT_NEAR(bpm, c.expected, 0.5f) << c.envelopeBpm << " BPM with an estimate of " << c.estimate;
        if (c.estimate >= 75.0f && c.estimate < 100.0f) {
            EXPECT_FLOAT_EQ(bpm, std::round(bpm * 100.0f) / 100.0f);
        }
    }
    // Folded into a range below: 90.
    const std::vector<float> envelope = beatEnvelope(180.0, 60.0, 2);
    EXPECT_NEAR(bpmDetector::process2(envelope.data(), unsigned(envelope.size()), 180.0f, 60, 100, 2), 90.0f, 0.5f);
}

// A kick on every beat at 90 BPM and, between the beats, a hit whose peak stands 0.6 as tall.
// By the peaks alone the off-beats carry a beat of their own (180). Told the register, a hat
// (rising in level only) counts for little and the kick's tempo stays; a snare (rising below the
// treble as much as in level) still makes the faster reading.
TEST(BpmDetector, HitsAboveTheLowRegisterDoNotDoubleTheTempo) {
    const double bpm = 90.0, seconds = 30.0;
    const std::size_t count = std::size_t(seconds * kPointsPerSecond);
    std::vector<float> peaks(count, 0.02f), level(count, 0.01f), lowBand(count, 0.005f);
    std::vector<float> lowNotes(count, 0.002f), hatNotes(count, 0.002f), snareNotes(count, 0.002f);
    const double beatPoints = 60.0 / bpm * kPointsPerSecond;
    for (int beat = 0;; ++beat) {
        const auto kick = std::size_t(std::lround(beat * beatPoints));
        const auto offBeat = std::size_t(std::lround((beat + 0.5) * beatPoints));
        if (offBeat + 6 >= count) break;
        for (std::size_t k = 0; k < 6; ++k) {
            const float decay = 1.0f / float(1 + k);
            peaks[kick + k] = decay;
            level[kick + k] = 0.6f * decay;
            lowBand[kick + k] = 0.5f * decay;
            peaks[offBeat + k] = 0.6f * decay;
            level[offBeat + k] = 0.15f * decay;
            snareNotes[offBeat + k] = 0.1f * decay;  // a snare's body; a hat has none
        }
    }
    const auto n = unsigned(count);
    using Fulgor::analysis::HitRegister;
    EXPECT_NEAR(bpmDetector::process2(peaks.data(), n, 90.0f, 60, 200, 5), 180.0f, 0.5f) << "peaks alone";
    const HitRegister hat{level.data(), lowBand.data(), lowNotes.data(), hatNotes.data()};
    EXPECT_NEAR(bpmDetector::process2(peaks.data(), n, 90.0f, 60, 200, 5, hat), 90.0f, 0.5f) << "hats";
    const HitRegister snare{level.data(), lowBand.data(), lowNotes.data(), snareNotes.data()};
    EXPECT_NEAR(bpmDetector::process2(peaks.data(), n, 90.0f, 60, 200, 5, snare), 180.0f, 0.5f) << "snares";
    // A held bass note below 75 Hz: over a point the low band's output ripples from one point to
    // the next, and the ripple lends no hat a low register.
    std::vector<float> rippling(lowBand);
    for (std::size_t p = 1; p < count; p += 2) rippling[p] += 0.15f;
    const HitRegister overBass{level.data(), rippling.data(), lowNotes.data(), hatNotes.data()};
    EXPECT_NEAR(bpmDetector::process2(peaks.data(), n, 90.0f, 60, 200, 5, overBass), 90.0f, 0.5f)
        << "hats over a rippling bass";
    // Noise with no body: a clap rises at 2 kHz nearly as much as at 9 kHz and still makes the
    // faster reading (the off-beats are its 2 and 4); a hat is 20 dB down at 2 kHz and does not.
    for (const float twoKilohertz : {0.3f, 0.03f}) {
        std::vector<float> presence(count, 0.0f), treble(count, 0.0f);
        for (int beat = 0;; ++beat) {
            const auto offBeat = std::size_t(std::lround((beat + 0.5) * beatPoints));
            if (offBeat + 6 >= count) break;
            for (std::size_t k = 0; k < 6; ++k) {
                treble[offBeat + k] = 0.01f / float(1 + k);
                presence[offBeat + k] = twoKilohertz * treble[offBeat + k];
            }
        }
        const HitRegister noise{level.data(), lowBand.data(), lowNotes.data(), hatNotes.data(), presence.data(),
                                treble.data()};
        EXPECT_NEAR(bpmDetector::process2(peaks.data(), n, 90.0f, 60, 200, 5, noise),
                    twoKilohertz > 0.1f ? 180.0f : 90.0f, 0.5f)
            << "noise " << twoKilohertz << " as strong at 2 kHz as at 9 kHz";
    }
}

// A kick on 1 and 3, the kick on 1 carrying the bar's accent, and between the kicks a hit at 0.38
// of its peak: under the every-beat evenness of 0.45, over the every-other one of 0.22. At 170
// BPM a clap (bright noise, nothing low) is the backbeat and the tempo is 170; a chord stab (a
// low register) or a hat keeps the kicks' 85. At 65 BPM a louder clap makes every beat even and
// the kicks under every other one keep 65, though twice that is the home octave.
TEST(BpmDetector, ClapsBetweenTheKicksAreABackbeat) {
    const double seconds = 30.0;
    const std::size_t count = std::size_t(seconds * kPointsPerSecond);
    struct Between {
        const char* name;
        double bpm;
        float peak, notes, twoKilohertz;  // the rise below the treble, and at 2 kHz of that at 9 kHz
        float expected;
    };
    for (const Between& between :
         {Between{"clap", 170.0, 0.38f, 0.0f, 0.3f, 170.0f}, Between{"chord stab", 170.0, 0.38f, 0.1f, 0.0f, 85.0f},
          Between{"hat", 170.0, 0.38f, 0.0f, 0.03f, 85.0f}, Between{"loud clap", 65.0, 0.6f, 0.0f, 0.3f, 65.0f}}) {
        const double beatPoints = 60.0 / between.bpm * kPointsPerSecond;
        std::vector<float> peaks(count, 0.02f), level(count, 0.01f), lowBand(count, 0.005f), notes(count, 0.002f);
        std::vector<float> presence(count, 0.0f), treble(count, 0.0f);
        for (int beat = 0;; ++beat) {
            const auto at = std::size_t(std::lround(beat * beatPoints));
            if (at + 6 >= count) break;
            const bool kick = beat % 2 == 0, downbeat = beat % 4 == 0;
            for (std::size_t k = 0; k < 6; ++k) {
                const float decay = 1.0f / float(1 + k);
                if (kick) {
                    peaks[at + k] = (downbeat ? 1.0f : 0.6f) * decay;
                    level[at + k] = 0.6f * peaks[at + k];
                    lowBand[at + k] = 0.5f * peaks[at + k];
                    continue;
                }
                peaks[at + k] = between.peak * decay;
                level[at + k] = 0.2f * decay;
                notes[at + k] = 0.002f + between.notes * decay;
                treble[at + k] = 0.01f * decay;
                presence[at + k] = between.twoKilohertz * treble[at + k];
            }
        }
        using Fulgor::analysis::HitRegister;
        const HitRegister hits{level.data(), lowBand.data(), notes.data(), notes.data(), presence.data(), treble.data()};
        EXPECT_NEAR(bpmDetector::process2(peaks.data(), unsigned(count), float(between.bpm), 60, 200, 5, hits),
                    between.expected, 0.5f)
            << between.name << " at " << between.bpm << " BPM";
    }
}

// Claps alone on 2 and 4 with hats on every beat and no kick: the claps are a backbeat, the
// hats between them its beats 1 and 3, and the tempo is the hats' (130), not the claps' (65).
// With a kick on 1 and 3 under the hats, kick and clap alternate on the same beats. With a bass
// note entering on 1 of each bar, the downbeats and the hats on 3 add up to more than the claps
// at 65 BPM: the claps are still that octave's beats. A bright clap's noise that rises in the note
// bands from G#4 (up to 1.7 kHz) does not make it a low hit.
TEST(BpmDetector, HatsBetweenClapsWithoutAKickKeepTheirTempo) {
    const double bpm = 130.0, seconds = 30.0;
    const std::size_t count = std::size_t(seconds * kPointsPerSecond);
    struct Loop {
        const char* name;
        bool kick;            // on 1 and 3
        float downbeatPeak;   // the hat on 1, with a bass note when above the hat's 0.6
        float clapHighNotes;  // the clap's output in the note bands from G#4
    };
    for (const Loop& loop : {Loop{"no kick", false, 0.6f, 0.0f}, Loop{"kick on 1 and 3", true, 0.6f, 0.0f},
                             Loop{"bass note on 1", false, 2.2f, 0.0f},
                             Loop{"clap up to 1.7 kHz", false, 0.6f, 0.1f}}) {
        std::vector<float> peaks(count, 0.02f), level(count, 0.01f), lowBand(count, 0.005f), notes(count, 0.002f);
        std::vector<float> highNotes(count, 0.002f);
        std::vector<float> presence(count, 0.0f), treble(count, 0.0f);
        const double beatPoints = 60.0 / bpm * kPointsPerSecond;
        for (int beat = 0;; ++beat) {
            const auto at = std::size_t(std::lround(beat * beatPoints));
            if (at + 6 >= count) break;
            const bool clap = beat % 2 == 1, bass = beat % 4 == 0 && loop.downbeatPeak > 0.6f;
            for (std::size_t k = 0; k < 6; ++k) {
                const float decay = 1.0f / float(1 + k);
                peaks[at + k] = (clap || loop.kick ? 1.0f : beat % 4 == 0 ? loop.downbeatPeak : 0.6f) * decay;
                level[at + k] = (clap ? 0.25f : loop.kick || bass ? 0.6f : 0.15f) * decay;
                treble[at + k] = 0.01f * decay;
                presence[at + k] = (clap ? 0.3f : 0.03f) * treble[at + k];
                if ((loop.kick && !clap) || bass) lowBand[at + k] = 0.5f * decay;
                if (clap) highNotes[at + k] = 0.002f + loop.clapHighNotes * decay;
            }
        }
        using Fulgor::analysis::HitRegister;
        const HitRegister hits{level.data(),    lowBand.data(),  notes.data(),
                               highNotes.data(), presence.data(), treble.data()};
        EXPECT_NEAR(bpmDetector::process2(peaks.data(), unsigned(count), 130.0f, 60, 200, 5, hits), 130.0f, 0.5f)
            << loop.name;
    }
}

// The search around the estimate covers the tempos the estimate's lag stands for: a tempo
// between two lags, or next to 100 or 150 BPM, is found from either neighbouring lag's estimate
// (the estimate is 9000 / lag at 150 points per second).
TEST(BpmDetector, EveryTempoIsFoundFromItsEstimate) {
    for (double bpm : {104.5, 105.0, 144.0, 144.5, 145.0, 149.5, 151.0, 197.8}) {
        const std::vector<float> envelope = beatEnvelope(bpm, 60.0);
        const double lag = 9000.0 / bpm;
        for (double estimateLag : {std::floor(lag), std::ceil(lag)}) {
            const auto estimate = float(9000.0 / estimateLag);
            for (float tolerance : {2.0f, 5.0f})
                EXPECT_NEAR(bpmDetector::process2(envelope.data(), unsigned(envelope.size()), estimate, 60, 200,
                                                  tolerance),
                            bpm, 0.5)
                    << bpm << " BPM from an estimate of " << estimate << ", tolerance " << tolerance;
        }
    }
}

// An onset stands above the noise floor around it: steady noise has none however it is scaled,
// a beat envelope has them, silence has none.
TEST(BpmDetector, OnsetsStandAboveTheNoiseFloor) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> peak(0.93f, 1.0f);  // the point peaks of full-scale white noise
    std::vector<float> noise(4500);
    for (float& v : noise) v = peak(random);
    EXPECT_FALSE(bpmDetector::hasOnsets(noise.data(), unsigned(noise.size())));
    EXPECT_EQ(bpmDetector::process2(noise.data(), unsigned(noise.size()), 120.0f, 60, 200, 5), 0.0f);
    const std::vector<float> beats = beatEnvelope(120.0, 30.0);
    EXPECT_TRUE(bpmDetector::hasOnsets(beats.data(), unsigned(beats.size())));
    const std::vector<float> silent(4500, 0.0f);
    EXPECT_FALSE(bpmDetector::hasOnsets(silent.data(), unsigned(silent.size())));
    EXPECT_FALSE(bpmDetector::hasOnsets(nullptr, 100));
}

TEST(BpmDetector, FoldsIntoTheRange) {
    const std::vector<float> envelope = beatEnvelope(174.0, 60.0);
    const auto count = unsigned(envelope.size());
    EXPECT_NEAR(bpmDetector::process2(envelope.data(), count, 174.0f, 60, 90, 2), 87.0f, 0.5f);
    EXPECT_NEAR(bpmDetector::process2(envelope.data(), count, 174.0f, 200, 400, 2), 348.0f, 1.0f);
}

// Onsets need a group of 6 points to rise above a decaying threshold: a silent envelope has none.
TEST(BpmDetector, NoOnsetsOrTooFewPointsGiveNoTempo) {
    const std::vector<float> silent(9000, 0.0f);
    for (float estimate : {0.0f, 90.0f, 120.0f, 170.0f})
        EXPECT_EQ(bpmDetector::process2(silent.data(), 9000, estimate, 60, 200, 2), 0.0f);
    int integerPart = -1, thousandths = -1;
    EXPECT_EQ(Fulgor::bpmDetectorProcess(true, silent.data(), nullptr, 9000, 60, 200, &integerPart, &thousandths), 0.0f);
    EXPECT_EQ(integerPart, 0);
    EXPECT_EQ(thousandths, 0);
    const std::vector<float> envelope = beatEnvelope(120.0, 30.0);
    EXPECT_EQ(bpmDetector::process2(envelope.data(), 9, 120.0f, 60, 200, 2), 0.0f);
    EXPECT_EQ(bpmDetector::processI(nullptr, 100, 60, 200), 0.0f);
}

TEST(BpmDetector, EstimateRefusesDegenerateArguments) {
    const std::vector<float> envelope = beatEnvelope(120.0, 30.0);
    const auto count = unsigned(envelope.size());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(bpmDetector::estimate(envelope.data(), nullptr, kPointsPerSecond, 0, 60, 200), 0.0f);
    EXPECT_EQ(bpmDetector::estimate(envelope.data(), nullptr, kPointsPerSecond, count, 200, 60), 0.0f);
    EXPECT_EQ(bpmDetector::estimate(envelope.data(), nullptr, kPointsPerSecond, count, nan, 200), 0.0f);
    EXPECT_EQ(bpmDetector::estimate(envelope.data(), nullptr, 0.0f, count, 60, 200), 0.0f);
    // 100 points hold no beat at 60 BPM: no lag long enough.
    EXPECT_EQ(bpmDetector::estimate(envelope.data(), nullptr, kPointsPerSecond, 100, 60, 200), 0.0f);
    // A second envelope adds its own autocorrelation: the same one twice changes nothing.
    EXPECT_EQ(bpmDetector::estimate(envelope.data(), envelope.data(), kPointsPerSecond, count, 60, 200),
              bpmDetector::estimate(envelope.data(), nullptr, kPointsPerSecond, count, 60, 200));
}

TEST(BpmDetector, HistogramRunReportsRoundedParts) {
    const std::vector<float> envelope = beatEnvelope(128.0, 60.0);
    int integerPart = 0, thousandths = 0;
    const float bpm = Fulgor::bpmDetectorProcess(false, envelope.data(), nullptr, unsigned(envelope.size()), 126,
                                                 130, &integerPart, &thousandths);
    EXPECT_NEAR(bpm, 128.0f, 0.5f);
    EXPECT_EQ(integerPart, int(std::lround(bpm)));
    EXPECT_EQ(thousandths, int(std::lround(std::fabs(bpm - std::round(bpm)) * 1000.0f)));
}

TEST(BpmDetector, ByteEnvelopeGivesTheSameTempo) {
    const std::vector<float> envelope = beatEnvelope(120.0, 60.0);
    std::vector<unsigned char> bytes(4 * envelope.size());
    for (std::size_t p = 0; p < envelope.size(); ++p) bytes[4 * p] = static_cast<unsigned char>(envelope[p] * 255.0f);
    const auto count = unsigned(envelope.size());
    EXPECT_NEAR(bpmDetector::processI(bytes.data(), count, 110, 130), 120.0f, 0.5f);
    EXPECT_NEAR(bpmDetector::processI(bytes.data(), count, 0, 0), 120.0f, 0.5f);
}

}  // namespace
