#include "decoder/sbr/ps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Fulgor::sbr;

namespace {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void put(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
            ++bits;
        }
    }
};

struct Frame {
    float xRe[38][64], xIm[38][64], rRe[38][64], rIm[38][64];
};

int parse(psContext* ps, const BitWriter& w, unsigned char* header) {
    bitfile bf;
    initBitStream(&bf, w.bytes.data(), static_cast<unsigned>(w.bytes.size()));
    return psData(ps, &bf, header);
}

}  // namespace

TEST(ParametricStereo, NoHeaderYetConsumesOneBit) {
    std::unique_ptr<psContext, void (*)(psContext*)> ps(psInit(), psFree);
    BitWriter w;
    w.put(0, 1);
    w.put(0xFF, 8);
    unsigned char header = 7;
    EXPECT_EQ(1, parse(ps.get(), w, &header));
    EXPECT_EQ(0, header);
}

// Zero IID, ICC and IPD/OPD: after the first frame (which interpolates from the start-up
// coefficients) both channels equal the mono input, in every band.
TEST(ParametricStereo, ZeroParametersGiveTheMonoSignalOnBothSides) {
    std::unique_ptr<psContext, void (*)(psContext*)> ps(psInit(), psFree);
    BitWriter w;
    w.put(1, 1);  // header
    w.put(0, 1);  // no IID
    w.put(0, 1);  // no ICC
    w.put(0, 1);  // no extension
    w.put(0, 1);  // fixed borders
    w.put(1, 2);  // one envelope
    unsigned char header = 0;
    EXPECT_EQ(w.bits, parse(ps.get(), w, &header));
    EXPECT_EQ(1, header);

    // A continuous random QMF signal: frame f holds slots 32 f .. 32 f + 37.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    std::vector<float> re(64 * 32 * 5), im(64 * 32 * 5);
    for (size_t i = 0; i < re.size(); ++i) {
        re[i] = noise(rng);
        im[i] = noise(rng);
    }
    auto frame = std::make_unique<Frame>();
    for (int f = 0; f < 4; ++f) {
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 64; ++k) {
                const bool present = l < 32 || k < 6;
                frame->xRe[l][k] = present ? re[static_cast<size_t>((32 * f + l) * 64 + k)] : 0.0f;
                frame->xIm[l][k] = present ? im[static_cast<size_t>((32 * f + l) * 64 + k)] : 0.0f;
            }
        psDecode(ps.get(), frame->xRe, frame->xIm, frame->rRe, frame->rIm);
        if (f == 0) continue;
        double worst = 0;
        for (int l = 0; l < 32; ++l)
            for (int k = 0; k < 64; ++k) {
                const size_t i = static_cast<size_t>((32 * f + l) * 64 + k);
                worst = std::max({worst, std::fabs(double(frame->xRe[l][k]) - double(re[i])),
                                  std::fabs(double(frame->xIm[l][k]) - double(im[i])),
                                  std::fabs(double(frame->rRe[l][k]) - double(re[i])),
                                  std::fabs(double(frame->rIm[l][k]) - double(im[i]))});
            }
        EXPECT_LT(worst, 0.5) << "frame " << f;  // against a signal of RMS 1000
    }
}

TEST(ParametricStereo, VariableBordersAreRepaired) {
    // Two envelopes with borders 31 and 31: an envelope ending at 32 is appended and the borders
    // become 0, 30, 31, 32; decoding must stay finite and touch only rows 0..31.
    std::unique_ptr<psContext, void (*)(psContext*)> ps(psInit(), psFree);
    BitWriter w;
    w.put(1, 1);
    w.put(1, 1);  // IID
    w.put(0, 3);  // iid_mode 0: 10 parameters
    w.put(0, 1);
    w.put(0, 1);
    w.put(1, 1);  // variable borders
    w.put(1, 2);  // two envelopes
    w.put(30, 5);
    w.put(30, 5);
    for (int e = 0; e < 2; ++e) {
        w.put(0, 1);                               // frequency differential
        for (int i = 0; i < 10; ++i) w.put(0, 1);  // zero deltas ("0" in the IID book)
    }
    unsigned char header = 0;
    EXPECT_EQ(w.bits, parse(ps.get(), w, &header));
    auto frame = std::make_unique<Frame>();
    for (int l = 0; l < 38; ++l)
        for (int k = 0; k < 64; ++k) frame->xRe[l][k] = frame->xIm[l][k] = 1.0f;
    for (int l = 32; l < 38; ++l)
        for (int k = 0; k < 64; ++k) frame->rRe[l][k] = 12345.0f;
    psDecode(ps.get(), frame->xRe, frame->xIm, frame->rRe, frame->rIm);
    for (int l = 0; l < 32; ++l)
        for (int k = 0; k < 64; ++k) ASSERT_TRUE(std::isfinite(frame->rRe[l][k]));
    EXPECT_EQ(12345.0f, frame->rRe[32][0]);
}
