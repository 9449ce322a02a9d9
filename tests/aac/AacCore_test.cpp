// The frame decoder and its stages: ADTS search and result codes, element handling, the
// arithmetic of dequantisation, intensity stereo, coupling, output conversion and the inverse
// transform, and a whole ADTS stream against ffmpeg's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aac/BitWriter.h"
#include "decoder/aac/aacDecoder.h"
#include "decoder/aac/aacStages.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

using namespace fulgortest;
using Fulgor::aacDecoder;

namespace {

// An individual channel stream's start: global gain and ics_info (long window, sine shape, no
// predictor data) with `maxSfb` bands.
void putIcsStart(BitWriter& w, int maxSfb) {
    w.put(100, 8);     // global_gain
    w.put(0, 1);       // reserved
    w.put(0, 2);       // only long
    w.put(0, 1);       // sine
    w.put(maxSfb, 6);  // max_sfb
    w.put(0, 1);       // no predictor data
}

// No pulse, TNS or gain control data.
void putNoTools(BitWriter& w) {
    w.put(0, 1);  // pulse
    w.put(0, 1);  // tns
    w.put(0, 1);  // gain control
}

// A silent single channel element: max_sfb 0, so no sections.
void putSilentChannel(BitWriter& w) {
    putIcsStart(w, 0);
    putNoTools(w);
}

// A single channel stream whose max_sfb of 50 lies beyond the 49 bands of 44.1 kHz: its parse
// fails.
void putBrokenChannel(BitWriter& w) {
    putIcsStart(w, 50);
    w.put(0, 4);  // one section of codebook 0 over all 50 bands: 31 + 19
    w.put(31, 5);
    w.put(19, 5);
    putNoTools(w);
}

// An ADTS frame around the block, with the channel configuration in its header.
std::vector<uint8_t> adtsFrame(const std::vector<uint8_t>& block, int rateIndex = 4, int configuration = 2) {
    const int length = int(block.size()) + 7;
    const uint8_t header[7] = {0xFF, 0xF1, uint8_t(0x40 | (rateIndex << 2) | (configuration >> 2)),
                               uint8_t((configuration & 3) << 6), uint8_t(length >> 3),
                               uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
    std::vector<uint8_t> f(std::begin(header), std::end(header));
    f.resize(size_t(length));
    std::copy(block.begin(), block.end(), f.begin() + 7);
    return f;
}

std::vector<int16_t> decodeAdts(const std::string& path) {
    std::string bytes = readFile(path);
    aacDecoder decoder(false);
    std::vector<int16_t> pcm;
    std::vector<short> out(2048 * 2);
    auto* cursor = reinterpret_cast<unsigned char*>(bytes.data());
    auto* end = cursor + bytes.size();
    while (cursor < end) {
        int skipped = 0;
        const int r = decoder.decodeFrame(&skipped, &cursor, int(end - cursor), out.data());
        if (r == aacDecoder::FrameNeedMore) break;
        if (r == aacDecoder::FrameDecoded) pcm.insert(pcm.end(), out.begin(), out.begin() + 2 * decoder.lastFrameCount());
        if (r == aacDecoder::FrameInvalid && skipped == 0) break;
    }
    return pcm;
}

}  // namespace

TEST(AacDecoder, ResultCodesOfShortAndMissingInput) {
    aacDecoder decoder(false);
    std::vector<short> out(4096);
    unsigned char bytes[16] = {};
    unsigned char* cursor = bytes;
    int skipped = -1;
    EXPECT_EQ(aacDecoder::FrameNeedMore, decoder.decodeFrame(&skipped, &cursor, 3, out.data()));
    EXPECT_EQ(aacDecoder::FrameNeedMore, decoder.decodeFrame(nullptr, &cursor, 3, out.data()));
    for (int n = 4; n <= 7; n++) EXPECT_EQ(aacDecoder::FrameInvalid, decoder.decodeFrame(&skipped, &cursor, n, out.data()));
    // A raw block with a sampling rate index beyond the table.
    decoder.context.sampleRateIndex = 12;
    EXPECT_EQ(aacDecoder::FrameInvalid, decoder.decodeFrame(nullptr, &cursor, 16, out.data()));
}

TEST(AacDecoder, AdtsSearchSkipsAndReportsIncompleteFrames) {
    BitWriter w;
    w.put(0, 3);  // SCE
    w.put(0, 4);
    putSilentChannel(w);
    w.put(7, 3);  // END
    const auto frame = adtsFrame(w.bytes);
    std::vector<uint8_t> buffer(10, 0x55);
    buffer.insert(buffer.end(), frame.begin(), frame.end());
    aacDecoder decoder(false);
    std::vector<short> out(4096, 1);
    // Incomplete: the frame runs past the bytes given.
    unsigned char* cursor = buffer.data();
    int skipped = -1;
    EXPECT_EQ(aacDecoder::FrameNeedMore, decoder.decodeFrame(&skipped, &cursor, int(buffer.size()) - 1, out.data()));
    EXPECT_EQ(10, skipped);
    EXPECT_EQ(buffer.data() + buffer.size(), cursor);
    // Complete.
    cursor = buffer.data();
    EXPECT_EQ(aacDecoder::FrameDecoded, decoder.decodeFrame(&skipped, &cursor, int(buffer.size()), out.data()));
    EXPECT_EQ(10, skipped);
    EXPECT_EQ(buffer.data() + buffer.size(), cursor);
    EXPECT_EQ(1024, decoder.lastFrameCount());
    for (int i = 0; i < 2048; i++) ASSERT_EQ(0, out[size_t(i)]);
    // Candidates with a frame length below the header length, or more than one raw block, are
    // passed over.
    auto bad = frame;
    bad[3] = 0x80;
    bad[4] = 0;
    bad[5] = uint8_t((6 << 5) | 0x1F);
    auto twoBlocks = frame;
    twoBlocks[6] = 0xFD;
    for (auto& candidate : {bad, twoBlocks}) {
        std::vector<uint8_t> b = candidate;
        b.insert(b.end(), frame.begin(), frame.end());
        cursor = b.data();
        EXPECT_EQ(aacDecoder::FrameDecoded, decoder.decodeFrame(&skipped, &cursor, int(b.size()), out.data()));
        EXPECT_GT(skipped, 0);
    }
}

TEST(AacDecoder, ChannelsBeyondEightAreParsedAndLeftOut) {
    // Four CPEs and an SCE: the fifth element would make a ninth channel. It is read to its end
    // (the whole block is consumed) and left out; the eight channels are delivered.
    BitWriter w;
    for (int e = 0; e < 4; e++) {
        w.put(1, 3);  // CPE
        w.put(0, 4);
        w.put(0, 1);  // no common window
        putSilentChannel(w);
        putSilentChannel(w);
    }
    w.put(0, 3);
    w.put(0, 4);
    putSilentChannel(w);
    w.put(7, 3);
    aacDecoder decoder(false);
    decoder.context.sampleRateIndex = 4;
    std::vector<short> out(4096, 7);
    unsigned char* cursor = w.bytes.data();
    EXPECT_EQ(aacDecoder::FrameDecoded, decoder.decodeFrame(nullptr, &cursor, int(w.bytes.size()), out.data()));
    EXPECT_EQ(w.bytes.data() + w.bytes.size(), cursor);
    EXPECT_EQ(1024, decoder.lastFrameCount());
    for (int i = 0; i < 2048; i++) ASSERT_EQ(0, out[size_t(i)]);
}

TEST(AacDecoder, FailureInAnOutputChannelFailsTheBlock) {
    // A single channel at position 0, then one at position 1 whose max_sfb of 50 lies beyond the
    // 49 bands of 44.1 kHz: position 0 was produced, yet half a block is not delivered and the
    // caller's buffer is left alone.
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    putSilentChannel(w);
    w.put(0, 3);
    w.put(1, 4);
    putBrokenChannel(w);
    w.put(7, 3);
    aacDecoder decoder(false);
    decoder.context.sampleRateIndex = 4;
    std::vector<short> out(4096, 7);
    unsigned char* cursor = w.bytes.data();
    EXPECT_EQ(aacDecoder::FrameInvalid, decoder.decodeFrame(nullptr, &cursor, int(w.bytes.size()), out.data()));
    for (int i = 0; i < 4096; i++) ASSERT_EQ(7, out[size_t(i)]);
}

TEST(AacDecoder, ABlockIsDeliveredOnlyWithEveryChannelOfItsLayout) {
    // Elements: S a silent single channel, P a silent pair, s and p broken ones (their parse
    // fails). Under channel configuration 2 a pair is the whole layout: a broken single channel
    // after it (which the layout has no place for) leaves the block whole. Under configuration 5
    // (centre, front pair, surround pair) a broken surround pair leaves the block without a
    // channel that is heard in the fold: nothing is delivered rather than part of the block.
    const struct {
        int configuration;
        const char* elements;
        int result;
    } cases[] = {
        {2, "Ps", aacDecoder::FrameDecoded}, {2, "p", aacDecoder::FrameInvalid}, {2, "Sp", aacDecoder::FrameInvalid},
        {5, "SPP", aacDecoder::FrameDecoded}, {5, "SPp", aacDecoder::FrameInvalid},
    };
    for (const auto& c : cases) {
        BitWriter w;
        int tags[2] = {0, 0};
        for (const char* e = c.elements; *e; e++) {
            const bool pair = *e == 'P' || *e == 'p', broken = *e == 's' || *e == 'p';
            w.put(pair ? 1 : 0, 3);
            w.put(uint32_t(tags[pair]++), 4);
            if (pair) {
                w.put(0, 1);  // no common window
                putSilentChannel(w);
            }
            if (broken) {
                putBrokenChannel(w);
            } else {
                putSilentChannel(w);
            }
        }
        w.put(7, 3);
        const auto frame = adtsFrame(w.bytes, 4, c.configuration);
        aacDecoder decoder(false);
        std::vector<short> out(4096, 7);
        auto* cursor = const_cast<unsigned char*>(frame.data());
        int skipped = 0;
        const std::string what = std::to_string(c.configuration) + " " + c.elements;
        EXPECT_EQ(c.result, decoder.decodeFrame(&skipped, &cursor, int(frame.size()), out.data())) << what;
        for (int i = 0; i < 2048; i++) ASSERT_EQ(c.result == aacDecoder::FrameDecoded ? 0 : 7, out[size_t(i)]) << what;
    }
}

TEST(AacDecoder, ParseOnlyDecoderNeverTouchesOutputBuffers) {
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    putSilentChannel(w);
    w.put(6, 3);  // FIL with an SBR extension type nibble
    w.put(2, 4);
    w.put(0xD0, 8);
    w.put(0, 8);
    w.put(7, 3);
    aacDecoder decoder(true);
    ASSERT_FALSE(decoder.failed());
    decoder.context.sampleRateIndex = 6;
    unsigned char* cursor = w.bytes.data();
    EXPECT_EQ(aacDecoder::FrameDecoded, decoder.decodeFrame(nullptr, &cursor, int(w.bytes.size()), nullptr));
    EXPECT_TRUE(decoder.context.sbrPresent);
    EXPECT_EQ(13, decoder.context.fillExtensionType);
    EXPECT_EQ(2, decoder.context.fillCount);
    // With the SBR decoder in the build the stream is reported as SBR.
    EXPECT_TRUE(decoder.sbrDetected);
    std::vector<short> out(4096);
    EXPECT_EQ(aacDecoder::FrameInvalid, decoder.decodeFrame(nullptr, &cursor, int(w.bytes.size()), out.data()));
}

TEST(AacDecoder, ResetOnlyAfterDecodingAndClearsTheOverlap) {
    aacDecoder decoder(false);
    decoder.reset();
    EXPECT_FALSE(decoder.needsReset);
    decoder.context.overlap[0][5] = 1.0f;
    decoder.context.noiseSeed = 99;
    decoder.context.sampleRateIndex = 3;
    decoder.reset();  // nothing decoded since construction: nothing changes
    EXPECT_EQ(1.0f, decoder.context.overlap[0][5]);
    decoder.needsReset = true;
    decoder.reset();
    EXPECT_EQ(0.0f, decoder.context.overlap[0][5]);
    EXPECT_EQ(0u, decoder.context.noiseSeed);
    EXPECT_EQ(3, decoder.context.sampleRateIndex);
    EXPECT_EQ(1, decoder.context.profile);
}

TEST(AacStages, OutputConversionClipsAndTruncates) {
    const float lsb = 1.0f / 67108864.0f;
    const struct {
        float in;
        int16_t out;
    } cases[] = {{32766.5f, 32767}, {32766.0f, 32766}, {-32767.5f, -32768}, {-32767.0f, -32767},
                 {1.9f, 1},         {-1.9f, -1},       {1e9f, 32767},       {-1e9f, -32768}};
    for (const auto& c : cases) EXPECT_EQ(c.out, Fulgor::aac::toPcm16(c.in * lsb)) << c.in;
}

// The block conversion (four or eight at a time where vectors run) gives what the per-sample
// conversion gives, at every saturation edge, with a tail shorter than a vector.
TEST(AacStages, BlockConversionEqualsTheSampleConversion) {
    const float lsb = 1.0f / 67108864.0f;
    std::vector<float> in;
    // Each edge and the three floats on either side of it.
    for (const float edge : {32766.0f, 32767.0f, 32768.0f, -32767.0f, -32768.0f, -32769.0f, 0.0f, 1.0f, -1.0f}) {
        float below = edge, above = edge;
        in.push_back(edge * lsb);
        for (int step = 0; step < 3; ++step) {
            below = std::nextafter(below, -1e9f);
            above = std::nextafter(above, 1e9f);
            in.push_back(below * lsb);
            in.push_back(above * lsb);
        }
    }
    for (const float big : {1e9f, -1e9f, 3e38f, -3e38f, 2147483648.0f, -2147483904.0f}) in.push_back(big * lsb);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-40000.0f, 40000.0f);
    while (in.size() < 1027) in.push_back(sample(random) * lsb);
    std::vector<int16_t> out(in.size());
    Fulgor::aac::AACToPcm16(in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Fulgor::aac::toPcm16(in[i]), out[i]) << in[i] / lsb;
}

// Interleaving with a tail shorter than a vector.
TEST(AacStages, InterleavingPairsTheChannels) {
    std::vector<int16_t> left(1023), right(1023), out(2046);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int16_t>(i * 7 - 3000);
        right[i] = static_cast<int16_t>(-static_cast<int>(i) * 11);
    }
    Fulgor::aac::AACInterleavedOutput(left.data(), right.data(), out.data(), 1023);
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], out[2 * i]);
        ASSERT_EQ(right[i], out[2 * i + 1]);
    }
}

// Every bin at once, long and short: the DCT-IV against its definition in double, in output
// units (coefficients are real values times 32; the transform carries the 2^-26 scale).
TEST(AacStages, InverseTransformOfAFullSpectrum) {
    aacDecoder decoder(false);
    auto& ctx = decoder.context;
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> coefficient(-32 * 8191, 32 * 8191);
    for (const bool longBlock : {true, false}) {
        const int n = longBlock ? 1024 : 128;
        for (int k = 0; k < n; k++) ctx.coef[0][k] = coefficient(random);
        Fulgor::aac::dct4(longBlock, ctx.coef[0], ctx.transformOut, ctx.transformWork);
        double worst = 0, scale = 0;
        for (int k = 0; k < n; k++) scale += std::fabs(double(ctx.coef[0][k]) / 32.0);
        for (int m = 0; m < n; m++) {
            double x = 0;
            for (int k = 0; k < n; k++) x += double(ctx.coef[0][k]) / 32.0 * std::cos(M_PI / n * (k + 0.5) * (m + 0.5));
            // y(n) = (2/N') sum spectrum(k) cos(...) with N' = 2n: the transform's own scale.
            const double expected = -x * (2.0 / (2.0 * n));
            worst = std::max(worst, std::fabs(double(ctx.transformOut[m]) * 67108864.0 - expected));
        }
        std::printf("%s: worst %.3g output steps, %.3g of the spectrum's sum\n", longBlock ? "long" : "short", worst,
                    worst / scale);
        EXPECT_LT(worst, 1e-3) << (longBlock ? "long" : "short");
    }
}

TEST(AacStages, DequantisationArithmetic) {
    aacDecoder decoder(false);
    auto& ctx = decoder.context;
    ctx.sampleRateIndex = 4;
    ctx.icsInfo[0] = {{1}, 0, 0, 1, 1};  // long, max_sfb 1 (band 0: 4 coefficients)
    const struct {
        int32_t x;
        int16_t sf;
        int32_t expected;
    } cases[] = {{1, 100, 32}, {-8, 100, -512}, {-8191, 255, -2147483647}, {2, 60, 0}, {3, 99, 3}};
    for (const auto& c : cases) {
        ctx.sectionCodebooks[0][0] = 11;
        ctx.scaleFactors[0][0] = c.sf;
        ctx.coef[0][0] = c.x;
        ASSERT_TRUE(Fulgor::aac::AACDequantize(ctx, 0));
        // 3^(4/3) * 2^(-1/4) * 32 = 116.4 for the last case
        const int32_t expected = c.sf == 99 ? int32_t(std::pow(3.0, 4.0 / 3.0) * std::pow(2.0, -0.25) * 32) : c.expected;
        EXPECT_EQ(expected, ctx.coef[0][0]) << c.x << " sf " << c.sf;
    }
    ctx.scaleFactors[0][0] = -1;  // negative scale factors keep the quantised value
    ctx.coef[0][0] = 5;
    ASSERT_TRUE(Fulgor::aac::AACDequantize(ctx, 0));
    EXPECT_EQ(5, ctx.coef[0][0]);
    ctx.icsInfo[0].maxSFB = 50;   // beyond the 49 bands of 44100 Hz
    EXPECT_FALSE(Fulgor::aac::AACDequantize(ctx, 0));
}

// A coupling element is read to its end: its header with targets, its channel stream and one
// gain list per coupled channel after the first (common gain flag and element, or nothing for
// a channel without coded bands). The elements after it must parse as what they are.
TEST(AacDecoder, CouplingElementIsReadToItsEnd) {
    BitWriter w;
    w.put(0, 3);  // SCE, tag 3
    w.put(3, 4);
    putSilentChannel(w);
    w.put(2, 3);  // CCE, tag 0
    w.put(0, 4);
    w.put(0, 1);  // dependently switched
    w.put(1, 3);  // two targets
    w.put(0, 1);  // the SCE of tag 3
    w.put(3, 4);
    w.put(1, 1);  // the CPE of tag 5, both channels: two more gain lists
    w.put(5, 4);
    w.put(3, 2);
    w.put(0, 1);  // before TNS
    w.put(1, 1);  // gain sign
    w.put(2, 2);  // gain scale
    putSilentChannel(w);
    w.put(1, 1);  // list 1: common gain element, delta -1
    w.put(4, 3);
    w.put(0, 1);  // list 2: per band, no bands
    w.put(0, 3);  // SCE, tag 4
    w.put(4, 4);
    putSilentChannel(w);
    w.put(7, 3);  // END
    for (bool withOutput : {true, false}) {
        aacDecoder decoder(!withOutput);
        decoder.context.sampleRateIndex = 4;
        std::vector<short> out(4096, 9);
        unsigned char* cursor = w.bytes.data();
        EXPECT_EQ(aacDecoder::FrameDecoded, decoder.decodeFrame(nullptr, &cursor, int(w.bytes.size()),
                                                                withOutput ? out.data() : nullptr));
        EXPECT_EQ(w.bytes.data() + w.bits / 8, cursor);  // the byte holding the first unread bit
        EXPECT_EQ(Fulgor::kElementEND, decoder.context.elementId);
        EXPECT_EQ(4, decoder.context.elementTag);  // of the last SCE
        const auto& cc = decoder.context.coupling;
        EXPECT_EQ(2, cc.targetCount);
        EXPECT_EQ(3, cc.gainLists);
        EXPECT_EQ(0, cc.leftList[0]);
        EXPECT_EQ(1, cc.leftList[1]);
        EXPECT_EQ(2, cc.rightList[1]);
        if (withOutput) {
            EXPECT_EQ(Fulgor::kElementSCE, decoder.context.history[1].elementId);
            EXPECT_EQ(4, decoder.context.history[1].tag);
            for (int i = 0; i < 2048; i++) ASSERT_EQ(0, out[size_t(i)]);
        }
    }
}

// Coupling adds gain * the element's spectrum to a target's spectrum before (or after) the
// target's TNS. The coupled signal is synthesised separately with the target's filters and
// windows and added; that must equal decoding the summed spectrum, whether the element comes
// after its target in the block or before it.
TEST(AacStages, CouplingEqualsDecodingTheSummedSpectrum) {
    const Fulgor::ICSInfoStruct ics = {{1}, Fulgor::kOnlyLong, 0, 12, 1};
    Fulgor::TNSInfo tns{};
    tns.present = 1;
    tns.numFilters[0] = 1;
    tns.coefResolution[0] = 4;
    tns.length[0] = 40;
    tns.order[0] = 4;
    const int8_t reflection[4] = {5, -3, 2, 1};
    std::memcpy(tns.coef, reflection, sizeof reflection);
    std::vector<int32_t> target(1024, 0), element(1024, 0);
    for (int k = 0; k < 96; k++) {
        target[size_t(k)] = int32_t(20000 * std::sin(0.37 * k));
        element[size_t(k)] = int32_t(15000 * std::cos(0.21 * k + 1));
    }
    const float gains[12] = {1.0f, 0.5f, -0.25f, 0.0f, 2.0f, 1.0f, 0.75f, -1.0f, 1.0f, 0.125f, 1.0f, 0.0f};
    const uint16_t* offsets = Fulgor::aac::bandOffsets(4, false);
    auto prepare = [&](aacDecoder& d) {
        auto& ctx = d.context;
        ctx.sampleRateIndex = 4;
        ctx.elementId = Fulgor::kElementSCE;
        ctx.elementTag = 3;
        ctx.commonWindow = 0;
        ctx.icsInfo[0] = ics;
        ctx.tns[0] = tns;
    };
    for (int afterTns : {0, 1}) {
        // Reference: one spectrum, the element added before or after the target's TNS.
        aacDecoder reference(false);
        prepare(reference);
        auto& r = reference.context;
        std::memcpy(r.coef[0], target.data(), 4096);
        std::vector<int32_t> scaled(1024, 0);
        for (int b = 0; b < 12; b++) {
            for (int k = offsets[b]; k < offsets[b + 1]; k++) scaled[size_t(k)] = int32_t(double(gains[b]) * element[size_t(k)]);
        }
        if (!afterTns) {
            for (int k = 0; k < 1024; k++) r.coef[0][k] += scaled[size_t(k)];
        }
        Fulgor::aac::AACTNSFilter(r, 0);
        if (afterTns) {
            for (int k = 0; k < 1024; k++) r.coef[0][k] += scaled[size_t(k)];
        }
        Fulgor::aac::AACIMDCT(r, 0, 0);

        for (bool elementFirst : {false, true}) {
            aacDecoder decoder(false);
            prepare(decoder);
            auto& c = decoder.context;
            auto& cc = c.coupling;
            cc.targetCount = 2;
            cc.targetIsPair[0] = 1;  // a pair of the same tag: not this channel
            cc.targetTag[0] = 3;
            cc.leftList[0] = 1;
            cc.rightList[0] = 1;
            cc.targetIsPair[1] = 0;
            cc.targetTag[1] = 3;
            cc.leftList[1] = 0;
            cc.rightList[1] = -1;
            cc.gainLists = 2;
            cc.afterTns = uint8_t(afterTns);
            cc.ics = ics;
            for (int b = 0; b < 12; b++) {
                cc.gain[0][b] = gains[b];
                cc.gain[1][b] = 100.0f;
            }
            auto decodeTarget = [&] {
                std::memcpy(c.coef[0], target.data(), 4096);
                Fulgor::aac::AACTNSFilter(c, 0);
                Fulgor::aac::AACCouplingNoteChannel(c, 0, 0);
                Fulgor::aac::AACIMDCT(c, 0, 0);
                Fulgor::aac::AACCouplingApplyPending(c, 0);
            };
            if (!elementFirst) decodeTarget();
            std::memcpy(c.coef[0], element.data(), 4096);
            Fulgor::aac::AACCouplingStart(c, elementFirst ? 0 : 1);
            if (elementFirst) decodeTarget();
            double worst = 0;
            for (int i = 0; i < 1024; i++) {
                worst = std::max(worst, std::fabs(double(c.pcmFloat[0][i]) - double(r.pcmFloat[0][i])));
                worst = std::max(worst, std::fabs(double(c.overlap[0][i]) - double(r.overlap[0][i])));
                ASSERT_EQ(Fulgor::aac::toPcm16(c.pcmFloat[0][i]), c.pcm[0][i]) << afterTns << elementFirst << " " << i;
            }
            EXPECT_LT(worst * 67108864.0, 0.01) << afterTns << elementFirst;  // in output steps
        }
    }
}

TEST(AacStages, IntensityPositionZeroCopiesTheLeftBand) {
    aacDecoder decoder(false);
    auto& ctx = decoder.context;
    ctx.sampleRateIndex = 4;
    ctx.elementId = Fulgor::kElementCPE;
    ctx.commonWindow = 1;
    ctx.icsInfo[0] = {{1}, 0, 0, 1, 1};
    ctx.intensityUsed[1] = 1;
    const int32_t left[4] = {7, -7, 1000, -1001};
    for (int book : {15, 14}) {
        for (int ms : {0, 1}) {
            std::memcpy(ctx.coef[0], left, sizeof left);
            ctx.sectionCodebooks[1][0] = uint8_t(book);
            ctx.scaleFactors[1][0] = 0;
            ctx.msMaskPresent = ms;
            ctx.msUsed[0] = uint8_t(ms);
            ASSERT_TRUE(Fulgor::aac::AACStereoProcess(ctx));
            const bool positive = (book == 15) != (ms == 1);
            for (int k = 0; k < 4; k++) {
                const int32_t l = positive ? left[k] : -left[k];
                EXPECT_EQ(4 * int32_t(std::floor(l / 4.0)), ctx.coef[1][k]) << book << " " << ms << " " << k;
            }
        }
    }
}

TEST(AacStages, InverseTransformOfOneCoefficient) {
    aacDecoder decoder(false);
    auto& ctx = decoder.context;
    std::memset(ctx.coef[0], 0, 1024 * sizeof(int32_t));
    ctx.coef[0][5] = 32000;  // real value 1000 at bin 5
    Fulgor::aac::dct4(true, ctx.coef[0], ctx.transformOut, ctx.transformWork);
    // Fold as the filter bank does and compare with the IMDCT definition.
    double worst = 0;
    for (int n = 0; n < 2048; n++) {
        const float* X = ctx.transformOut;
        const float folded = n < 512 ? -X[512 + n] : n < 1536 ? X[1535 - n] : X[n - 1536];
        const double expected = 2.0 / 2048 * 1000 * std::cos(2 * M_PI / 2048 * (n + 512.5) * 5.5);
        worst = std::max(worst, std::fabs(double(folded) * 67108864.0 - expected));
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(AacDecoder, AdtsStereoMatchesFfmpeg) {
    const std::string dir = makeTempDir("aaccore");
    const std::string wav = dir + "/in.wav", aac = dir + "/in.aac";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 2 sine 440 sine 1000 gain -3"));
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 128k -aac_pns 0 -f adts " + aac));
    const auto ours = decodeAdts(aac);
    const auto ref = ffmpegDecode(aac);
    ASSERT_EQ(ref.size(), ours.size());
    const auto cmp = comparePcm16AtLag(ours, ref, 2, 0);
    EXPECT_GE(cmp.snrDb, 80.0);
    EXPECT_LE(cmp.maxAbsLsb, 1.0);
}

TEST(AacTables, GeneratorOutputIsCommitted) {
    const std::string dir = makeTempDir("aactables");
    ASSERT_EQ(0, runCommand("python3 " + sourceDir() + "/tools/aac-tables/gen_aac_tables.py " + sharedDir() +
                            "/tables/aac " + dir + "/aacTables.cpp"));
    const std::string fresh = readFile(dir + "/aacTables.cpp");
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == readFile(sourceDir() + "/engine/decoder/aac/aacTables.cpp"))
        << "rerun tools/aac-tables/gen_aac_tables.py and commit engine/decoder/aac/aacTables.cpp";
}
