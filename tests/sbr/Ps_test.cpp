#include "decoder/sbr/ps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/sbr/sbrTables.h"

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

// The code of `value` in a node-pair Huffman tree, as a string of '0' and '1'.
bool findCode(const signed char* tree, int node, int value, std::string& path) {
    for (int bit = 0; bit < 2; ++bit) {
        const int entry = tree[2 * node + bit];
        path.push_back(char('0' + bit));
        if (entry < 0 ? entry + sbrHuffmanLeafBias == value : findCode(tree, entry, value, path)) return true;
        path.pop_back();
    }
    return false;
}

void putCode(BitWriter& w, const signed char* tree, int value) {
    std::string path;
    ASSERT_TRUE(findCode(tree, 0, value, path)) << value;
    for (char c : path) w.put(unsigned(c - '0'), 1);
}

// ps_data parameters of one set (IID or ICC) for one envelope: the dt flag and `count` deltas.
void putEnvelope(BitWriter& w, bool dt, const signed char* dfTree, const signed char* dtTree,
                 const std::vector<int>& deltas) {
    w.put(dt ? 1 : 0, 1);
    for (int d : deltas) putCode(w, dt ? dtTree : dfTree, d);
}

// A signal present in every band and slot, so that the ratio of the two outputs shows the mixing.
void fillConstant(Frame& frame) {
    for (int l = 0; l < 38; ++l)
        for (int k = 0; k < 64; ++k) {
            frame.xRe[l][k] = 1000.0f;
            frame.xIm[l][k] = 500.0f;
        }
}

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

// Two envelopes with IID and ICC on: the IID parameters of both envelopes come first, then the
// ICC parameters of both. With full correlation (ICC index 0) the upper QMF bands come out as
// h11 * mono on the left and h12 * mono on the right, reaching each envelope's coefficients at its
// last slot.
TEST(ParametricStereo, TwoEnvelopesReadAllIidThenAllIcc) {
    std::unique_ptr<psContext, void (*)(psContext*)> ps(psInit(), psFree);
    BitWriter w;
    w.put(1, 1);  // header
    w.put(1, 1);  // IID, mode 0: 10 parameters
    w.put(0, 3);
    w.put(1, 1);  // ICC, mode 0: 10 parameters, mixing procedure A
    w.put(0, 3);
    w.put(0, 1);  // no extension
    w.put(1, 1);  // variable borders
    w.put(1, 2);  // two envelopes
    w.put(15, 5); // borders 16 and 32
    w.put(31, 5);
    const std::vector<int> nine(9, 0);
    std::vector<int> first = {3};
    first.insert(first.end(), nine.begin(), nine.end());
    putEnvelope(w, false, psHuffIidDf, psHuffIidDt, first);                  // every band 3
    putEnvelope(w, true, psHuffIidDf, psHuffIidDt, std::vector<int>(10, -5));  // every band -2
    putEnvelope(w, false, psHuffIccDf, psHuffIccDt, std::vector<int>(10, 0));
    putEnvelope(w, true, psHuffIccDf, psHuffIccDt, std::vector<int>(10, 0));
    unsigned char header = 0;
    ASSERT_EQ(w.bits, parse(ps.get(), w, &header));

    auto frame = std::make_unique<Frame>();
    fillConstant(*frame);
    psDecode(ps.get(), frame->xRe, frame->xIm, frame->rRe, frame->rIm);
    const struct {
        int slot, iid;
    } checks[] = {{15, 3}, {31, -2}};
    for (const auto& c : checks) {
        const float* h = psMixADefault[c.iid + 7][0];
        for (int k = 8; k < 64; k += 11) {
            EXPECT_NEAR(frame->xRe[c.slot][k], 1000.0f * h[0], 0.01f) << "slot " << c.slot << " band " << k;
            EXPECT_NEAR(frame->rRe[c.slot][k], 1000.0f * h[1], 0.01f) << "slot " << c.slot << " band " << k;
            EXPECT_NEAR(frame->rIm[c.slot][k], 500.0f * h[1], 0.01f) << "slot " << c.slot << " band " << k;
        }
    }
}

// A header that switches from 20 to 34 bands: the first frame of the new configuration
// interpolates from the previous coefficients mapped onto the 34 parameter bands (each 34-band
// bin from its 20-band sources), not from the old groups read in the new layout.
TEST(ParametricStereo, SwitchTo34BandsInterpolatesFromMappedCoefficients) {
    std::unique_ptr<psContext, void (*)(psContext*)> ps(psInit(), psFree);
    auto frame = std::make_unique<Frame>();
    auto decodeWith = [&](int mode, const std::vector<int>& iidDeltas) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 1);
        w.put(unsigned(mode), 3);
        w.put(1, 1);
        w.put(unsigned(mode), 3);
        w.put(0, 1);
        w.put(0, 1);  // fixed borders
        w.put(1, 2);  // one envelope
        putEnvelope(w, false, psHuffIidDf, psHuffIidDt, iidDeltas);
        putEnvelope(w, false, psHuffIccDf, psHuffIccDt, std::vector<int>(iidDeltas.size(), 0));
        unsigned char header = 0;
        ASSERT_EQ(w.bits, parse(ps.get(), w, &header));
        fillConstant(*frame);
        psDecode(ps.get(), frame->xRe, frame->xIm, frame->rRe, frame->rIm);
    };
    // 20 bands (mode 1) rising 1, 2, ..., 7, 7, ...; then 34 bands (mode 2) all 0.
    decodeWith(1, std::vector<int>(20, 1));
    decodeWith(2, std::vector<int>(34, 0));

    const float* target = psMixADefault[7][0];
    int checked = 0;
    for (int k = 5; k < 64; ++k) {
        const int p34 = psParamBandOfK34[32 + k - 5];
        float previous[2] = {0.0f, 0.0f};
        for (int j = 0; j < 2; ++j) {
            const int p20 = psMap20to34[p34][j];
            const float* h = psMixADefault[std::min(p20 + 1, 7) + 7][0];
            previous[0] += h[0] / 2;
            previous[1] += h[1] / 2;
        }
        const float left = previous[0] + (target[0] - previous[0]) / 32.0f;
        const float right = previous[1] + (target[1] - previous[1]) / 32.0f;
        EXPECT_NEAR(frame->xRe[0][k] / frame->rRe[0][k], left / right, 1e-4f) << "band " << k;
        ++checked;
    }
    EXPECT_EQ(59, checked);
}
