#include "decoder/sbr/sbrQmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Fulgor::sbr;

namespace {

// Analysis then synthesis of every band: the core signal comes back at twice the rate.
std::vector<int16_t> roundTrip(const std::vector<int16_t>& in, int bands) {
    qmfAnalysisInfo* analysis = qmfAnalysisInit(32);
    qmfSynthesisInfo* synthesis = qmfSynthesisInit(64);
    std::vector<int16_t> out(in.size() * 2);
    static float re[32][64], im[32][64];
    for (size_t frame = 0; frame + 1024 <= in.size(); frame += 1024) {
        for (auto& row : re) for (float& v : row) v = 1e9f;  // bands 32..63 must be cleared by us
        qmfAnalysis(analysis, in.data() + frame, 32, re, im, bands);
        for (int l = 0; l < 32; ++l)
            for (int k = 32; k < 64; ++k) re[l][k] = im[l][k] = 0.0f;
        qmfSynthesis(synthesis, re, im, 32, out.data() + 2 * frame);
    }
    qmfAnalysisDestroy(analysis);
    qmfSynthesisDestroy(synthesis);
    return out;
}

}  // namespace

TEST(SbrQmf, RoundTripReconstructsTheSignalAtTwiceTheRate) {
    const int frames = 8;
    std::vector<int16_t> in(1024 * frames);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = static_cast<int16_t>(8000.0 * std::sin(0.05 * n) + 3000.0 * std::sin(1.3 * n + 0.4));
    const std::vector<int16_t> out = roundTrip(in, 32);
    // Find the bank delay at the doubled rate, then compare with the input's even samples.
    double bestErr = 1e300;
    int bestDelay = -1;
    for (int delay = 0; delay < 1200; ++delay) {
        double err = 0;
        for (size_t n = 2048; n < 4096; ++n) {
            const double d = out[2 * n + delay] - in[n];
            err += d * d;
        }
        if (err < bestErr) {
            bestErr = err;
            bestDelay = delay;
        }
    }
    double signal = 0, noise = 0;
    for (size_t n = 2048; n + 1 < in.size() - 1024; ++n) {
        signal += double(in[n]) * in[n];
        const double d = out[2 * n + bestDelay] - in[n];
        noise += d * d;
    }
    const double snr = 10 * std::log10(signal / noise);
    EXPECT_GT(snr, 40.0) << "delay " << bestDelay;
}

TEST(SbrQmf, AnalysisLeavesUnrequestedBandsClearedAndUpperBandsAlone) {
    qmfAnalysisInfo* analysis = qmfAnalysisInit(32);
    std::vector<int16_t> in(1024, 1000);
    static float re[32][64], im[32][64];
    for (auto& row : re) for (float& v : row) v = 7.0f;
    qmfAnalysis(analysis, in.data(), 32, re, im, 10);
    for (int l = 0; l < 32; ++l) {
        for (int k = 10; k < 32; ++k) ASSERT_EQ(0.0f, re[l][k]);
        for (int k = 32; k < 64; ++k) ASSERT_EQ(7.0f, re[l][k]);
    }
    EXPECT_GT(std::fabs(re[31][0]), 500.0f);  // DC lands in band 0
    EXPECT_LT(std::fabs(re[31][5]), 1.0f);
    qmfAnalysisDestroy(analysis);
}

TEST(SbrQmf, SynthesisSaturatesAndTruncates) {
    qmfSynthesisInfo* synthesis = qmfSynthesisInit(64);
    static float re[32][64], im[32][64];
    for (int l = 0; l < 32; ++l) re[l][0] = 1e9f;
    std::vector<int16_t> out(2048);
    qmfSynthesis(synthesis, re, im, 32, out.data());
    int16_t lo = 0, hi = 0;
    for (int16_t v : out) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(32767, hi);
    EXPECT_EQ(-32768, lo);
    qmfSynthesisDestroy(synthesis);
}
