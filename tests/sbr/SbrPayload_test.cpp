#include "decoder/sbr/sbrPayload.h"

#include <gtest/gtest.h>

#include <memory>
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

// Extension type 13, header at 48 kHz output: start 5, stop 9, defaults otherwise.
void putHeader(BitWriter& w, unsigned ampRes = 1) {
    w.put(13, 4);
    w.put(1, 1);  // header flag
    w.put(ampRes, 1);
    w.put(5, 4);
    w.put(9, 4);
    w.put(0, 3);
    w.put(0, 2);
    w.put(0, 1);
    w.put(0, 1);
}

std::unique_ptr<sbrContext> parse(const BitWriter& w, unsigned char type = 0) {
    auto ctx = std::make_unique<sbrContext>();
    sbr_initParseState(ctx.get(), type, 48000);
    bitfile bf;
    initBitStream(&bf, w.bytes.data(), static_cast<unsigned>(w.bytes.size()));
    const int used = sbrReadExtensionData(&bf, ctx.get(), static_cast<unsigned short>(w.bytes.size()));
    EXPECT_EQ(w.bits, used);
    return ctx;
}

// Frame data of a single channel element with the given grid bits already written; all
// envelopes and floors frequency-coded with start value `level` and zero deltas.
void putFlatFrame(BitWriter& w, const sbrContext& tablesFrom, int envelopes, int floors, int startBits, unsigned level) {
    const SbrFrequencyTables& t = tablesFrom.tables;
    for (int l = 0; l < envelopes; ++l) w.put(0, 1);  // df_env
    for (int l = 0; l < floors; ++l) w.put(0, 1);     // df_noise
    for (int n = 0; n < t.nQ; ++n) w.put(0, 2);      // invf
    for (int l = 0; l < envelopes; ++l) {
        w.put(level, startBits);
        for (int k = 1; k < t.n[1]; ++k) w.put(0, startBits == 7 ? 2 : 1);  // zero delta: "00" (1.5 dB) or "0"
    }
    for (int l = 0; l < floors; ++l) {
        w.put(10, 5);
        for (int k = 1; k < t.nQ; ++k) w.put(0, 1);
    }
    w.put(0, 1);  // add harmonic
    w.put(0, 1);  // extended data
}

}  // namespace

TEST(SbrPayload, HeaderOnlyBuildsTablesAndSetsReset) {
    BitWriter w;
    putHeader(w);
    // Empty frame would follow; use a header whose frame data we do not write: stop after the
    // header by handing a context of the low-frequency type (no frame data).
    auto ctx = parse(w, 3);
    EXPECT_EQ(1, ctx->headerCount);
    EXPECT_EQ(1, ctx->reset);
    EXPECT_EQ(13, ctx->tables.k0);
    EXPECT_EQ(45, ctx->tables.k2);
}

TEST(SbrPayload, FixFixWithEightEnvelopesDecodesFour) {
    auto probe = parse([] { BitWriter w; putHeader(w); return w; }(), 3);
    BitWriter w;
    putHeader(w);
    w.put(0, 1);  // bs_data_extra
    w.put(FIXFIX, 2);
    w.put(3, 2);  // 2^3 = 8 envelopes, decoded as 4
    w.put(1, 1);  // high resolution
    putFlatFrame(w, *probe, 4, 2, 6, 20);
    auto ctx = parse(w);
    const SbrChannelData& ch = ctx->channel[0];
    ASSERT_EQ(4, ch.numEnvelopes);
    const unsigned char borders[] = {0, 8, 16, 24, 32};
    for (int l = 0; l <= 4; ++l) EXPECT_EQ(borders[l], ch.tE[l]);
    EXPECT_EQ(2, ch.numNoiseFloors);
    EXPECT_EQ(16, ch.tQ[1]);
    EXPECT_FLOAT_EQ(64.0f * 1048576.0f, ch.envelopeOrig[3][ctx->tables.n[1] - 1]);  // 3 dB steps: 64 * 2^20
    EXPECT_FLOAT_EQ(1.0f / (1.0f + 1.0f / 16.0f), ch.noisePair[1][0][0]);           // Q = 2^(6 - 10)
}

TEST(SbrPayload, VarVarWithSixEnvelopesDecodesFive) {
    auto probe = parse([] { BitWriter w; putHeader(w); return w; }(), 3);
    BitWriter w;
    putHeader(w);
    w.put(0, 1);
    w.put(VARVAR, 2);
    w.put(0, 2);  // var_bord_0
    w.put(0, 2);  // var_bord_1
    w.put(3, 2);  // num_rel_0
    w.put(2, 2);  // num_rel_1: 3 + 2 + 1 = 6 envelopes, limited to 5
    for (int i = 0; i < 5; ++i) w.put(0, 2);  // relative borders of 2 time slots
    w.put(0, 3);  // pointer, log2Table[7] bits
    for (int l = 0; l < 5; ++l) w.put(1, 1);
    putFlatFrame(w, *probe, 5, 2, 6, 20);
    auto ctx = parse(w);
    const SbrChannelData& ch = ctx->channel[0];
    ASSERT_EQ(5, ch.numEnvelopes);
    EXPECT_EQ(0, ch.tE[0]);
    EXPECT_EQ(32, ch.tE[5]);
    for (int l = 0; l < 5; ++l) EXPECT_LT(ch.tE[l], ch.tE[l + 1]);
}

TEST(SbrPayload, FailedGridKeepsThePreviousFrame) {
    auto probe = parse([] { BitWriter w; putHeader(w); return w; }(), 3);
    BitWriter w;
    putHeader(w);
    w.put(0, 1);
    w.put(FIXVAR, 2);
    w.put(0, 2);  // trailing border 16
    w.put(3, 2);  // three relative borders of 8 time slots each go below 0
    for (int i = 0; i < 3; ++i) w.put(3, 2);
    auto ctx = std::make_unique<sbrContext>();
    sbr_initParseState(ctx.get(), 0, 48000);
    bitfile bf;
    initBitStream(&bf, w.bytes.data(), static_cast<unsigned>(w.bytes.size()));
    (void)sbrReadExtensionData(&bf, ctx.get(), static_cast<unsigned short>(w.bytes.size()));
    EXPECT_EQ(FIXFIX, ctx->channel[0].frameClass);
    EXPECT_EQ(1, ctx->channel[0].numEnvelopes);
    (void)probe;
}

// A header the tables cannot be built from leaves the tables of the header in force before it
// (here the creation defaults: start 5, stop 0).
TEST(SbrPayload, BadHeaderKeepsThePreviousTables) {
    BitWriter w;
    w.put(13, 4);
    w.put(1, 1);
    w.put(1, 1);
    w.put(15, 4);  // start 15 ...
    w.put(0, 4);   // ... above stop 0: k0 >= k2
    w.put(0, 3);
    w.put(0, 2);
    w.put(0, 2);
    auto ctx = parse(w, 3);
    EXPECT_EQ(13, ctx->tables.k0);
    EXPECT_EQ(21, ctx->tables.k2);
    EXPECT_EQ(5, ctx->header.startFreq);
}
