#include "analysis/BandpassFilterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "AnalysisCorpus.h"
#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

using Fulgor::BandpassFilterbank;

// Band values after each block of `block` frames (the bank's bands reset between blocks).
std::vector<std::vector<float>> bandsPerBlock(BandpassFilterbank& bank, const std::vector<float>& stereo,
                                              unsigned block) {
    std::vector<std::vector<float>> result;
    for (std::size_t at = 0; at + block <= stereo.size() / 2; at += block) {
        bank.process(stereo.data() + 2 * at, block, 0);
        result.emplace_back(bank.getBands(), bank.getBands() + bank.numberOfBands());
        bank.resetBands();
    }
    return result;
}

TEST(BandpassFilterbank, KeepsWholeGroupsOfFourBands) {
    std::vector<float> frequencies(64, 1000.0f), widths(64, 1.0f);
    EXPECT_EQ(BandpassFilterbank(56, frequencies.data(), widths.data(), 44100, 1).numberOfBands(), 56u);
    EXPECT_EQ(BandpassFilterbank(58, frequencies.data(), widths.data(), 44100, 1).numberOfBands(), 56u);
    EXPECT_EQ(BandpassFilterbank(3, frequencies.data(), widths.data(), 44100, 1).numberOfBands(), 0u);
}

// sox's band-pass (the same cookbook design with 0 dB peak gain, width in octaves, run in double
// precision) over the mid signal gives the reference: each band is half of it, since the bank
// filters left + right. The bank keeps its coefficients as floats: for the narrowest band (a third
// of a semitone at 110 Hz, poles 1.5e-4 inside the unit circle) their rounding moves the centre by
// a few percent of the band's width, so block sums of noise agree within 1 %.
TEST(BandpassFilterbank, BandsMatchSoxBandpassOfTheMidSignal) {
    FULGOR_REQUIRE_TOOLS("sox");
    struct Band {
        float frequency, octaves;
    };
    const Band bands[] = {{110.0f, 1.0f / 36.0f}, {440.0f, 1.0f / 36.0f}, {1661.2188f, 1.0f / 36.0f},
                          {45.0f, 0.5f},          {2000.0f, 1.0f / 48.0f}, {9000.0f, 1.0f / 48.0f},
                          {70.0f, 3.0f},          {4550.0f, 3.0f}};
    std::vector<float> frequencies, widths;
    for (const Band& band : bands) {
        frequencies.push_back(band.frequency);
        widths.push_back(band.octaves);
    }
    const unsigned frames = 44100 * 2, block = 1024;
    const std::vector<float> stereo = analysistest::whiteNoise(frames, 0.4f, 7);
    std::vector<float> mid(frames);
    for (unsigned f = 0; f < frames; ++f) mid[f] = stereo[2 * f] + stereo[2 * f + 1];

    BandpassFilterbank bank(8, frequencies.data(), widths.data(), 44100, 1);
    const auto ours = bandsPerBlock(bank, stereo, block);

    const std::string dir = fulgortest::makeTempDir("filterbank");
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/mid.f32", mid));
    for (std::size_t b = 0; b < std::size(bands); ++b) {
        char effect[96];
        std::snprintf(effect, sizeof effect, "bandpass %.9g %.9go", double(bands[b].frequency), double(bands[b].octaves));
        const std::string out = dir + "/band" + std::to_string(b) + ".f32";
        ASSERT_EQ(fulgortest::runCommand("sox -t f32 -r 44100 -c 1 '" + dir + "/mid.f32' -t f32 '" + out + "' " +
                                         effect + " 2>/dev/null"),
                  0);
        const std::vector<float> reference = fulgortest::readFloat32(out);
        ASSERT_EQ(reference.size(), frames);
        for (std::size_t k = 0; k < ours.size(); ++k) {
            double expected = 0.0;
            for (unsigned f = 0; f < block; ++f) expected += 0.5 * std::fabs(double(reference[k * block + f]));
            ASSERT_NEAR(ours[k][b], expected, 1e-2 * expected + 1e-4)
                << "band " << bands[b].frequency << " Hz, block " << k;
        }
    }
}

// The bank's recurrence against the cookbook filter in double precision, for processNoAdd: each
// band holds |output| of the block's last frame.
TEST(BandpassFilterbank, ProcessNoAddKeepsTheLastFrame) {
    const float frequency[4] = {220.0f, 1000.0f, 3000.0f, 12000.0f}, width[4] = {0.5f, 1.0f, 1.0f / 12.0f, 2.0f};
    BandpassFilterbank bank(4, frequency, width, 48000, 1);
    const std::vector<float> stereo = fulgortest::stereoSine(1000.0, 48000, 4800, 0.5);
    for (unsigned at = 0; at < 4800; at += 480) {
        bank.processNoAdd(stereo.data() + 2 * at, 480, 0);
        for (int b = 0; b < 4; ++b) {
            const double w = 2.0 * M_PI * frequency[b] / 48000.0;
            const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * width[b] * w / std::sin(w));
            const double b0 = alpha / (1.0 + alpha), a1 = -2.0 * std::cos(w) / (1.0 + alpha),
                         a2 = (1.0 - alpha) / (1.0 + alpha);
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0, y = 0;
            for (unsigned f = 0; f < at + 480; ++f) {
                const double x = double(stereo[2 * f]) + double(stereo[2 * f + 1]);
                y = b0 * (x - x2) - a1 * y1 - a2 * y2;
                x2 = x1, x1 = x, y2 = y1, y1 = y;
            }
            EXPECT_NEAR(bank.getBands()[b], 0.5 * std::fabs(y), 1e-3 + 1e-3 * std::fabs(y)) << frequency[b] << " Hz";
        }
    }
}

// Whole, in odd blocks or in blocks longer than the bank's internal slices: the same bits.
TEST(BandpassFilterbank, BlockBoundariesDoNotChangeTheResult) {
    std::vector<float> frequencies, widths;
    for (int k = 0; k < 56; ++k) {
        frequencies.push_back(float(60.0 * std::pow(2.0, k / 6.0)));
        widths.push_back(k % 2 ? 1.0f / 36.0f : 1.0f);
    }
    const std::vector<float> stereo = analysistest::whiteNoise(20000, 0.5f, 3);
    auto run = [&](std::vector<unsigned> blocks) {
        BandpassFilterbank bank(56, frequencies.data(), widths.data(), 44100, 1);
        std::size_t at = 0;
        for (std::size_t i = 0; at < 20000; ++i) {
            const unsigned n = std::min<unsigned>(blocks[i % blocks.size()], unsigned(20000 - at));
            bank.process(stereo.data() + 2 * at, n, 0);
            at += n;
        }
        std::vector<float> result(bank.getBands(), bank.getBands() + 56);
        result.push_back(bank.getSumVolume());
        result.push_back(bank.getPeakVolume());
        return result;
    };
    const std::vector<float> whole = run({20000});
    EXPECT_EQ(run({1, 7, 293, 1024, 1025, 3000}), whole);
    EXPECT_EQ(run({4096}), whole);
}

TEST(BandpassFilterbank, SetsKeepTheirOwnState) {
    const float frequency[8] = {100, 200, 400, 800, 100, 200, 400, 800}, width[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<float> a = analysistest::whiteNoise(4000, 0.3f, 1), b = analysistest::whiteNoise(4000, 0.3f, 2);
    BandpassFilterbank shared(4, frequency, width, 44100, 2), alone(4, frequency, width, 44100, 1);
    for (unsigned at = 0; at < 4000; at += 500) {
        shared.process(b.data() + 2 * at, 500, 1);  // the other stream, interleaved in time
        shared.resetBands();
        shared.process(a.data() + 2 * at, 500, 0);
        alone.process(a.data() + 2 * at, 500, 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(shared.getBands()[k], alone.getBands()[k]);
        shared.resetBands();
        alone.resetBands();
    }
    const float before = shared.getBands()[0];
    shared.process(a.data(), 100, 2);  // no such set: nothing happens
    shared.process(a.data(), 100, -1);
    EXPECT_EQ(shared.getBands()[0], before);
}

TEST(BandpassFilterbank, VolumesAndSilence) {
    const float frequency[4] = {100, 1000, 5000, 10000}, width[4] = {1, 1, 1, 1};
    BandpassFilterbank bank(4, frequency, width, 44100, 1);
    EXPECT_EQ(bank.getAverageVolume(), 0.0f);
    const std::vector<float> silence(2 * 1000, 0.0f);
    bank.process(silence.data(), 1000, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bank.getBands()[k], 0.0f);
    EXPECT_EQ(bank.getAverageVolume(), 0.0f);
    EXPECT_EQ(bank.getPeakVolume(), 0.0f);

    const float frames[] = {0.5f, -0.25f, -1.0f, 0.125f};  // two stereo frames
    bank.process(frames, 2, 0);
    EXPECT_FLOAT_EQ(bank.getSumVolume(), 1.875f);
    EXPECT_FLOAT_EQ(bank.getAverageVolume(), 1.875f / 1002.0f);  // frames counted, silence included
    EXPECT_FLOAT_EQ(bank.getPeakVolume(), 1.0f);
    bank.resetSumAndAverageVolume();
    EXPECT_EQ(bank.getAverageVolume(), 0.0f);
    EXPECT_FLOAT_EQ(bank.getPeakVolume(), 1.0f);
    bank.resetPeakVolume();
    EXPECT_EQ(bank.getPeakVolume(), 0.0f);
}

// A new rate recomputes the coefficients and clears every set's state: a ringing filter falls
// silent at once.
TEST(BandpassFilterbank, RateChangeClearsTheFilterState) {
    const float frequency[8] = {440, 440, 440, 440, 440, 440, 440, 440}, width[8] = {0.1f, 0.1f, 0.1f, 0.1f,
                                                                                     0.1f, 0.1f, 0.1f, 0.1f};
    BandpassFilterbank bank(4, frequency, width, 44100, 2);
    const std::vector<float> tone = fulgortest::stereoSine(440.0, 44100, 4410, 0.5);
    bank.process(tone.data(), 4410, 0);
    bank.process(tone.data(), 4410, 1);
    const std::vector<float> silence(2 * 100, 0.0f);
    bank.resetBands();
    bank.process(silence.data(), 100, 0);
    EXPECT_GT(bank.getBands()[0], 0.0f);  // still ringing

    bank.samplerate = 48000;
    for (int set = 0; set < 2; ++set) {
        bank.resetBands();
        bank.process(silence.data(), 100, set);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bank.getBands()[k], 0.0f) << "set " << set;
    }
}

// Bands above half the sample rate keep finite coefficients and never produce anything that is
// not finite; bad input samples count as 0 and do not poison the filters.
TEST(BandpassFilterbank, DegenerateBandsAndInputStayFinite) {
    const float frequency[8] = {30000, 22050, 0, 9000, 440, 440, 440, 440},
                width[8] = {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f};
    BandpassFilterbank bank(8, frequency, width, 44100, 1);
    std::vector<float> bad = fulgortest::stereoSine(440.0, 44100, 2000, 0.5);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    bad[201] = std::numeric_limits<float>::infinity();
    bad[302] = -std::numeric_limits<float>::infinity();
    bank.process(bad.data(), 2000, 0);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(bank.getBands()[k])) << k;
    EXPECT_TRUE(std::isfinite(bank.getSumVolume()));
    EXPECT_TRUE(std::isfinite(bank.getPeakVolume()));

    // After the bad block, a clean tone gives what it gives after zeros in the same places.
    std::vector<float> zeroed = bad;
    for (int i : {100, 201, 302}) zeroed[std::size_t(i)] = 0.0f;
    BandpassFilterbank clean(8, frequency, width, 44100, 1);
    clean.process(zeroed.data(), 2000, 0);
    const std::vector<float> tone = fulgortest::stereoSine(440.0, 44100, 1000, 0.5);
    bank.resetBands();
    clean.resetBands();
    bank.process(tone.data(), 1000, 0);
    clean.process(tone.data(), 1000, 0);
    for (int k = 4; k < 8; ++k) EXPECT_NEAR(bank.getBands()[k], clean.getBands()[k], 1e-3f * clean.getBands()[k]);
}

}  // namespace
