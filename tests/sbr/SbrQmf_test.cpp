/*
 * Tests the analysis and synthesis filter banks in two ways. A round trip feeds 16-bit samples
 * through both and measures the error at twice the rate, while two direct evaluations in double
 * precision serve as references for each bank on random input. Both the banks and the references
 * carry sample history from one slot to the next, so each pair must see the same slots in the same
 * order from its creation on. The remaining tests pin down which bands are written and how the
 * output is limited.
 */
#include "decoder/sbr/sbrQmf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "decoder/sbr/sbrTables.h"

using namespace Fulgor::sbr;

namespace {

// Analysis then synthesis of every band: the core signal comes back at twice the rate.
std::vector<int16_t> roundTrip(const std::vector<int16_t>& in, int bands) {
    qmfAnalysisInfo* analysis = qmfAnalysisInit(32);
    qmfSynthesisInfo* synthesis = qmfSynthesisInit(64);
    // A slot takes 32 samples in and gives 64 out, so 1024 input samples make 32 slots and 2048
    // outputs. A tail shorter than 1024 samples is not processed and its output stays zero.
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
    // The two amplitudes add up to at most 11000, well inside 16 bits, so clipping can't be the
    // cause of a poor result.
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = static_cast<int16_t>(8000.0 * std::sin(0.05 * n) + 3000.0 * std::sin(1.3 * n + 0.4));
    const std::vector<int16_t> out = roundTrip(in, 32);
    // Find the bank delay at the doubled rate, then compare with the input's even samples.
    double bestErr = 1e300;
    int bestDelay = -1;
    // The search stays inside the output: the largest index is 2 * 4095 + 1199 = 9389 of 16384. It
    // starts at sample 2048, after the banks' start-up.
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
    // Stopping 1024 input samples early leaves 2048 output samples for the delay, so 2 * n +
    // bestDelay can't run past the end.
    for (size_t n = 2048; n + 1 < in.size() - 1024; ++n) {
        signal += double(in[n]) * in[n];
        const double d = out[2 * n + bestDelay] - in[n];
        noise += d * d;
    }
    const double snr = 10 * std::log10(signal / noise);
    // 40 dB means the error power is below one ten-thousandth of the signal power.
    EXPECT_GT(snr, 40.0) << "delay " << bestDelay;
}

TEST(SbrQmf, AnalysisLeavesUnrequestedBandsClearedAndUpperBandsAlone) {
    qmfAnalysisInfo* analysis = qmfAnalysisInit(32);
    std::vector<int16_t> in(1024, 1000);
    static float re[32][64], im[32][64];
    // The marker 7 tells the two cases apart: bands 10 to 31 must be overwritten with zero, bands
    // 32 to 63 must still hold it.
    for (auto& row : re) for (float& v : row) v = 7.0f;
    qmfAnalysis(analysis, in.data(), 32, re, im, 10);
    for (int l = 0; l < 32; ++l) {
        for (int k = 10; k < 32; ++k) ASSERT_EQ(0.0f, re[l][k]);
        for (int k = 32; k < 64; ++k) ASSERT_EQ(7.0f, re[l][k]);
    }
    // The last slot is used because the window spans 320 samples, ten slots, so by then the
    // history holds nothing but the constant 1000.
    EXPECT_GT(std::fabs(re[31][0]), 500.0f);  // DC lands in band 0
    EXPECT_LT(std::fabs(re[31][5]), 1.0f);
    qmfAnalysisDestroy(analysis);
}

TEST(SbrQmf, SynthesisSaturatesAndTruncates) {
    qmfSynthesisInfo* synthesis = qmfSynthesisInit(64);
    static float re[32][64], im[32][64];
    // The arrays are static and so start at zero; band 0 alone drives the output, far beyond the
    // 16-bit range in both directions.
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

namespace {

constexpr double pi = 3.14159265358979323846;

// The standard's analysis bank evaluated in double: history newest first, window w[2n], the
// complex modulation summed directly.
struct ReferenceAnalysis {
    std::vector<double> x = std::vector<double>(320, 0.0);

    // Takes 32 new samples and returns 32 complex bands. Also sets scale to the sum of 2 * |u[n]|,
    // which no band can exceed in either part because sine and cosine stay within 1.
    void slot(const int16_t* in, double* re, double* im, double* scale) {
        // Runs from the oldest sample down, so that each value is moved before its place is
        // overwritten.
        for (int n = 319; n >= 32; --n) x[static_cast<size_t>(n)] = x[static_cast<size_t>(n - 32)];
        for (int n = 0; n < 32; ++n) x[static_cast<size_t>(n)] = in[31 - n];
        double u[64];
        *scale = 0;
        for (int n = 0; n < 64; ++n) {
            u[n] = 0;
            // Folds the 320 samples into 64 sums, 64 apart, using every second window entry; the
            // last index read is 2 * (63 + 256) = 638.
            for (int j = 0; j < 5; ++j) u[n] += x[static_cast<size_t>(n + 64 * j)] * double(qmfWindow[2 * (n + 64 * j)]);
            *scale += 2 * std::fabs(u[n]);
        }
        for (int k = 0; k < 32; ++k) {
            re[k] = im[k] = 0;
            for (int n = 0; n < 64; ++n) {
                const double a = pi * (k + 0.5) * (2.0 * n - 0.5) / 64.0;
                re[k] += 2 * u[n] * std::cos(a);
                im[k] += 2 * u[n] * std::sin(a);
            }
        }
    }
};

// The standard's synthesis bank in double, without the final truncation.
struct ReferenceSynthesis {
    std::vector<double> v = std::vector<double>(1280, 0.0);

    void slot(const float* re, const float* im, double* out) {
        // Each slot adds 128 values in front, and the 1280 kept therefore cover the latest ten
        // slots. As in the analysis, the move starts at the old end.
        for (int n = 1279; n >= 128; --n) v[static_cast<size_t>(n)] = v[static_cast<size_t>(n - 128)];
        for (int n = 0; n < 128; ++n) {
            double sum = 0;
            for (int k = 0; k < 64; ++k) {
                const double a = pi * (k + 0.5) * (2.0 * n - 255.0) / 128.0;
                sum += (double(re[k]) * std::cos(a) - double(im[k]) * std::sin(a)) / 64.0;
            }
            v[static_cast<size_t>(n)] = sum;
        }
        // Each output sums ten products, two from every stretch of 256 values: one at offset j,
        // one at 192 + j. At i = 4 and j = 63 these reach v[1279] and window entry 639, the last
        // ones used.
        for (int j = 0; j < 64; ++j) {
            out[j] = 0;
            for (int i = 0; i < 5; ++i)
                out[j] += v[static_cast<size_t>(256 * i + j)] * double(qmfWindow[128 * i + j]) +
                          v[static_cast<size_t>(256 * i + 192 + j)] * double(qmfWindow[128 * i + 64 + j]);
        }
    }
};

}  // namespace

// Calls of 1, 7, 32 and 45 slots (beyond one pass of 32) in a row, at full-scale and quiet
// levels: every band of every slot within single-precision accuracy of the direct sums.
TEST(SbrQmf, AnalysisMatchesTheStandardsFormulaInDouble) {
    qmfAnalysisInfo* analysis = qmfAnalysisInit(32);
    // Created once, outside the loops, because the history must run on across calls of different
    // lengths just as it does in the tested bank.
    ReferenceAnalysis reference;
    std::mt19937 random(7);
    static float re[45][64], im[45][64];
    double worst = 0;
    for (const int slots : {1, 7, 32, 45, 32, 7}) {
        for (const double level : {32767.0, 3.0}) {
            std::uniform_real_distribution<double> sample(-level, level);
            std::vector<int16_t> in(static_cast<size_t>(32 * slots));
            for (int16_t& s : in) s = static_cast<int16_t>(std::lround(sample(random)));
            qmfAnalysis(analysis, in.data(), slots, re, im, 32);
            for (int l = 0; l < slots; ++l) {
                double refRe[32], refIm[32], scale;
                reference.slot(in.data() + 32 * l, refRe, refIm, &scale);
                for (int k = 0; k < 32; ++k) {
                    const double error = std::max(std::fabs(double(re[l][k]) - refRe[k]), std::fabs(double(im[l][k]) - refIm[k]));
                    worst = std::max(worst, error / (scale + 1.0));
                    // The limit follows the slot's own scale, since rounding error grows with the
                    // terms summed; the fixed 1e-4 covers slots where that scale is close to zero.
                    ASSERT_LE(error, 1e-6 * scale + 1e-4) << "slots " << slots << " slot " << l << " band " << k;
                }
            }
        }
    }
    std::printf("analysis: worst error %.3g of the slot's scale\n", worst);
    qmfAnalysisDestroy(analysis);
}

// The same for synthesis: every output within one step of the truncated double sum, and on
// average far closer.
TEST(SbrQmf, SynthesisMatchesTheStandardsFormulaInDouble) {
    qmfSynthesisInfo* synthesis = qmfSynthesisInit(64);
    ReferenceSynthesis reference;
    std::mt19937 random(11);
    static float re[45][64], im[45][64];
    double squares = 0;
    long count = 0, off = 0;
    for (const int slots : {1, 7, 32, 45, 32, 7}) {
        for (const double level : {600.0, 0.5}) {
            std::uniform_real_distribution<float> band(static_cast<float>(-level), static_cast<float>(level));
            for (int l = 0; l < slots; ++l)
                for (int k = 0; k < 64; ++k) {
                    re[l][k] = band(random);
                    im[l][k] = band(random);
                }
            std::vector<int16_t> out(static_cast<size_t>(64 * slots));
            qmfSynthesis(synthesis, re, im, slots, out.data());
            for (int l = 0; l < slots; ++l) {
                double ref[64];
                reference.slot(re[l], im[l], ref);
                for (int j = 0; j < 64; ++j) {
                    // Guards the comparison itself: a reference beyond the 16-bit range would be
                    // saturated by the bank but not by the plain truncation below.
                    ASSERT_LT(std::fabs(ref[j]), 32000.0);
                    const double truncated = std::trunc(ref[j]);
                    const int16_t ours = out[static_cast<size_t>(64 * l + j)];
                    // A tiny error next to a whole number can move the result a full step: 4.9999
                    // truncates to 4 but 5.0001 to 5. Such cases are allowed here and their share
                    // is limited to 1% after the loops.
                    ASSERT_LE(std::fabs(ours - truncated), 1.0) << "slots " << slots << " slot " << l << " j " << j;
                    off += ours != truncated;
                    squares += (ours - ref[j]) * (ours - ref[j]);
                    ++count;
                }
            }
        }
    }
    const double rms = std::sqrt(squares / double(count));
    std::printf("synthesis: %ld of %ld outputs one step off the truncated reference, rms %.3f\n", off, count, rms);
    EXPECT_LT(double(off), 0.01 * double(count));
    // Truncation alone gives an rms error of about 0.577 step when the dropped fractions are
    // spread evenly from 0 to 1.
    EXPECT_LT(rms, 0.6);
    qmfSynthesisDestroy(synthesis);
}
