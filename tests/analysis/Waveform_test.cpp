#include "analysis/Waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/Analyzer.h"
#include "decoder/Decoder.h"
#include "decoder/DecoderTestUtil.h"
#include "support/FloatSignals.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

using Fulgor::Waveform;

// Per-point peaks of interleaved stereo at 150 points per second, computed here from the point
// lengths (rate / 150, one more for the first rate mod 150 points of each second), as bytes
// scaled so that the loudest point is 255.
std::vector<int> referenceBytes(const std::vector<float>& stereo, unsigned rate) {
    std::vector<float> peaks;
    std::size_t at = 0;
    for (unsigned point = 0;; ++point) {
        const std::size_t length = rate / 150 + (point % 150 < rate % 150 ? 1 : 0);
        if (at + length > stereo.size() / 2) break;
        float peak = 0.0f;
        for (std::size_t i = 2 * at; i < 2 * (at + length); ++i) peak = std::max(peak, std::fabs(stereo[i]));
        peaks.push_back(peak);
        at += length;
    }
    float largest = 0.0f;
    for (float p : peaks) largest = std::max(largest, p);
    std::vector<int> bytes;
    for (float p : peaks) bytes.push_back(largest > 0.0f ? int(p * 255.0f / largest) : 0);
    return bytes;
}

std::vector<float> shapedNoise(std::size_t frames, unsigned rate, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> out(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float envelope = 0.5f + 0.45f * float(std::sin(2.0 * M_PI * 1.3 * double(f) / rate));
        out[2 * f] = envelope * uniform(random);
        out[2 * f + 1] = 0.5f * envelope * uniform(random);
    }
    return out;
}

std::vector<int> resultBytes(Waveform& waveform) {
    const unsigned char* bytes = waveform.getPeakWaveform(false);
    return std::vector<int>(bytes, bytes + waveform.waveformSize);
}

TEST(Waveform, BytesAreThePointPeaks) {
    for (unsigned rate : {44100u, 48000u, 44101u, 22050u}) {
        const std::vector<float> stereo = shapedNoise(std::size_t(rate) * 3 + 1234, rate, rate);
        Waveform waveform(rate, 5);
        for (std::size_t at = 0; at < stereo.size() / 2; at += 1000)
            waveform.process(stereo.data() + 2 * at, unsigned(std::min<std::size_t>(1000, stereo.size() / 2 - at)));
        EXPECT_EQ(waveform.getPeakWaveform(false), nullptr);
        waveform.makeResult();
        const std::vector<int> expected = referenceBytes(stereo, rate);
        ASSERT_EQ(waveform.waveformSize, int(expected.size())) << rate;
        const std::vector<int> ours = resultBytes(waveform);
        for (std::size_t p = 0; p < expected.size(); ++p)
            ASSERT_NEAR(ours[p], expected[p], 1) << "rate " << rate << " point " << p;
    }
}

// One bad sample (in one channel, fed in blocks of 1000 frames) in each of three seconds: the
// points that hold none are the clean input's, within a byte. Counted as audio, an infinity or a
// 1e30 would be the peak every point is scaled against, and every other point would read 0.
TEST(Waveform, BadSamplesLeaveTheScale) {
    const unsigned rate = 44100;
    const std::vector<float> clean = shapedNoise(std::size_t(rate) * 3, rate, 21);
    const std::vector<int> expected = referenceBytes(clean, rate);
    const std::size_t at[] = {rate / 2 + 17, rate + 4321, 2 * rate + 999};
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
        std::vector<float> stereo = clean;
        for (std::size_t frame : at) stereo[2 * frame] = value;
        Waveform waveform(rate, 3);
        for (std::size_t f = 0; f < stereo.size() / 2; f += 1000)
            waveform.process(stereo.data() + 2 * f, unsigned(std::min<std::size_t>(1000, stereo.size() / 2 - f)));
        waveform.makeResult();
        ASSERT_EQ(waveform.waveformSize, int(expected.size())) << value;
        const std::vector<int> ours = resultBytes(waveform);
        int differ = 0;
        for (std::size_t p = 0; p < expected.size(); ++p)
            if (std::none_of(std::begin(at), std::end(at), [&](std::size_t frame) { return frame / (rate / 150) == p; }))
                differ += std::abs(ours[p] - expected[p]) > 1 ? 1 : 0;
        EXPECT_EQ(differ, 0) << value << ": points without a bad sample that differ from the clean input's";
    }
}

std::vector<float> toFloat(const std::vector<int16_t>& pcm) {
    std::vector<float> out(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = float(pcm[i]) / 32768.0f;
    return out;
}

// A real file through our decoder and the offline analyzer: the waveform bytes are the peaks of
// ffmpeg's decode of the same file (aligned to ours, since decoders trim their start differently;
// a mono file is decoded as mono and doubled, as ours plays it).
TEST(Waveform, BytesMatchThePeaksOfTheDecodedFile) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    const struct {
        const char* file;
        int channels;
    } files[] = {{"mp3-iso/l3-compl.bit", 1},
                 {"aac-iso/al05_44.mp4", 2},
                 {"mp3-iso/l3-hecommon.bit", 2}};
    for (const auto& f : files) {
        const std::string path = fulgortest::testDataPath(f.file);
        Fulgor::Decoder decoder;
        ASSERT_EQ(decoder.open(path.c_str()), 0) << f.file;
        const unsigned rate = decoder.getSamplerate();
        const std::vector<int16_t> ours = dectest::decodeRest(decoder);
        std::vector<int16_t> reference = fulgortest::ffmpegDecode(path, f.channels);
        ASSERT_GT(ours.size(), std::size_t(2 * 16384)) << f.file;
        ASSERT_GT(reference.size() * std::size_t(f.channels == 1 ? 2 : 1), std::size_t(2 * 16384)) << f.file;
        if (f.channels == 1) {
            std::vector<int16_t> stereo;
            for (int16_t sample : reference) stereo.insert(stereo.end(), {sample, sample});
            reference.swap(stereo);
        }

        const std::vector<float> oursFloat = toFloat(ours);
        Fulgor::Analyzer analyzer(rate, int(oursFloat.size() / 2 / rate) + 1);
        analyzer.process(oursFloat.data(), int(oursFloat.size() / 2));
        analyzer.makeResults(60, 200, 120, 0, false, 0, false, false, false);

        // Decoders differ by whole priming lengths or by nothing; their first frames may differ
        // more (how each starts its overlap), so those are left out of the comparison.
        constexpr long kSettleFrames = 4096;
        const std::vector<int16_t> oursSettled(ours.begin() + 2 * kSettleFrames, ours.end());
        const std::vector<int16_t> referenceSettled(reference.begin() + 2 * kSettleFrames, reference.end());
        long lag = 0;
        double bestSnr = -1e9;
        for (long candidate : {0L, 529L, -529L, 576L, -576L, 1024L, -1024L, 1105L, -1105L, 1152L, -1152L, 2048L, -2048L}) {
            const double snr = fulgortest::comparePcm16AtLag(oursSettled, referenceSettled, 2, candidate).snrDb;
            if (snr > bestSnr) bestSnr = snr, lag = candidate;
        }
        ASSERT_GT(bestSnr, 40.0) << f.file << ": the two decodes do not line up";

        // The reference decode shifted onto our frames; frames it lacks stay silent.
        std::vector<float> aligned(ours.size(), 0.0f);
        for (std::size_t i = 0; i < aligned.size(); ++i) {
            const long from = long(i) - 2 * lag;
            if (from >= 0 && std::size_t(from) < reference.size()) aligned[i] = float(reference[std::size_t(from)]) / 32768.0f;
        }
        const std::vector<int> expected = referenceBytes(aligned, rate);
        ASSERT_EQ(analyzer.waveformSize, int(expected.size())) << f.file;
        const unsigned char* bytes = analyzer.getPeakWaveform(false);
        const std::size_t firstPoint = std::size_t((kSettleFrames + std::labs(lag)) * 150 / long(rate)) + 1;
        for (std::size_t p = firstPoint; p + 1 < expected.size(); ++p)
            ASSERT_NEAR(int(bytes[p]), expected[p], 1) << f.file << " point " << p;
    }
}

// The offline analyzer's peak waveform is the same measure.
TEST(Waveform, MatchesTheAnalyzersPeakWaveform) {
    const std::vector<float> stereo = shapedNoise(44100 * 4, 44100, 9);
    Waveform waveform(44100, 4);
    Fulgor::Analyzer analyzer(44100, 4);
    waveform.process(stereo.data(), 44100 * 4);
    analyzer.process(stereo.data(), 44100 * 4);
    waveform.makeResult();
    analyzer.makeResults(60, 200, 120, 0, false, 0, false, false, false);
    ASSERT_EQ(waveform.waveformSize, analyzer.waveformSize);
    const unsigned char* ours = waveform.getPeakWaveform(false);
    const unsigned char* theirs = analyzer.getPeakWaveform(false);
    for (int p = 0; p < waveform.waveformSize; ++p) ASSERT_NEAR(ours[p], theirs[p], 1) << p;
}

TEST(Waveform, ShortSilentAndFullScaleInput) {
    Waveform empty(44100, 1);
    const std::vector<float> short293(2 * 293, 0.5f);
    empty.process(short293.data(), 293);
    empty.makeResult();
    EXPECT_EQ(empty.waveformSize, 0);
    EXPECT_NE(empty.getPeakWaveform(false), nullptr);

    Waveform silent(44100, 1);
    const std::vector<float> silence(2 * 44100, 0.0f);
    silent.process(silence.data(), 44100);
    silent.makeResult();
    ASSERT_EQ(silent.waveformSize, 150);
    for (int b : resultBytes(silent)) EXPECT_EQ(b, 0);

    Waveform sine(44100, 1);
    const std::vector<float> tone = fulgortest::stereoSine(441.0, 44100, 44100, 1.0);
    sine.process(tone.data(), 44100);
    sine.makeResult();
    int loudest = 0;
    for (int b : resultBytes(sine)) loudest = std::max(loudest, b);
    EXPECT_EQ(loudest, 255);
}

TEST(Waveform, CapacityStopsAndGrows) {
    const std::vector<float> stereo = shapedNoise(44100 * 4, 44100, 4);
    Waveform waveform(44100, 1);
    waveform.process(stereo.data(), 44100 * 3);  // capacity: 2 seconds
    waveform.process(stereo.data(), 44100, 3);   // now 4 seconds: one more second fits
    waveform.makeResult();
    EXPECT_EQ(waveform.waveformSize, 450);
}

TEST(Waveform, HandsOverItsResultAndRefusesTinyRates) {
    Waveform waveform(44100, 1);
    const std::vector<float> tone = fulgortest::stereoSine(100.0, 44100, 4410, 0.5);
    waveform.process(tone.data(), 4410);
    waveform.makeResult();
    unsigned char* owned = waveform.getPeakWaveform(true);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(waveform.getPeakWaveform(false), nullptr);
    std::free(owned);
    EXPECT_THROW(Waveform(149, 1), std::invalid_argument);
    Waveform tiny(150, 1);  // a point is one frame
    tiny.process(tone.data(), 150);
    tiny.makeResult();
    EXPECT_EQ(tiny.waveformSize, 150);
}

}  // namespace
