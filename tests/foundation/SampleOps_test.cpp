// Sample operations: the worked numbers and edge cases, and every vectorised operation
// against its element-by-element definition on odd lengths, in place and with overlaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "foundation/SampleOps.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// NaN compares unequal to itself, so an expected buffer that still contains it has to be checked
// by bit pattern, not with ==.
const float nan = std::numeric_limits<float>::quiet_NaN();
// The tests multiply by this reciprocal instead of dividing by 32767. The results are compared
// exactly, so the two forms are not interchangeable wherever they round differently.
constexpr float shortToFloat = 1.0f / 32767.0f;

// A given length, seed and range repeat the same values on each run. The default range goes past
// 1.0, so about a third of the samples also exercise the clamping in the integer conversions.
std::vector<float> randomFloats(size_t n, unsigned seed, float range = 1.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-range, range);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Compares bit patterns, which is stricter than == in one way and looser in another: -0.0 differs
// from 0.0, but a NaN matches an identical NaN. The empty check comes first because data() of an
// empty vector may be null, which memcmp must not be given.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// ---- conversions ----

TEST(SampleOps, FloatToShortIntWorkedValues) {
    // The input is clamped to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5
    // and so 16383, 0.99999 gives 32766.67 and so 32766. Because the clamp comes first, the lowest
    // result is -32767, not -32768.
    struct Case {
        float in;
        short out;
    };
    const Case cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {0.99999f, 32766}, {1.0f, 32767},   {-1.0f, -32767},
                          {0.0f, 0},       {-0.0f, 0},      {inf, 32767},      {-inf, -32767},  {nan, 0},
                          {1e-9f, 0},      {-1e-9f, 0},     {0.5f, 16383},     {-0.5f, -16383}, {3e38f, 32767}};
    // Long enough for the vector body and the tail.
    std::vector<float> in;
    // Three rounds of 15 cases make 45 values. As 15 is odd, each round puts a case in a different
    // lane of a 4- or 8-wide vector, and 45 leaves a remainder for the tail.
    for (int rep = 0; rep < 3; rep++)
        for (const Case& c : cases) in.push_back(c.in);
    std::vector<short> out(in.size());
    Fulgor::FloatToShortInt(in.data(), out.data(), unsigned(in.size()), 1);
    for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(out[i], cases[i % std::size(cases)].out) << in[i];
}

TEST(SampleOps, ShortToFloatAndBack) {
    EXPECT_EQ(shortToFloat, 3.0518509e-5f);
    const short in[] = {32767, -32768, 32672, 0, 1, -1, -32767, 12345};
    float f[8];
    short back[8];
    // Four frames of two channels cover the same eight values that the way back treats as eight
    // frames of one channel; only the product of the two counts matters here.
    Fulgor::ShortIntToFloat(in, f, 4, 2);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -32768.0f * shortToFloat);
    EXPECT_NEAR(f[1], -1.0000305f, 1e-7f);
    // -32768 became slightly less than -1, is clamped to -1 and so returns as -32767. 32672 comes
    // back as 32671 because its product lands just below the whole number and the fraction is
    // dropped.
    Fulgor::FloatToShortInt(f, back, 8, 1);
    // One step toward zero can be lost on the way back (truncation).
    const short expected[] = {32767, -32767, 32671, 0, 1, -1, -32767, 12345};
    for (int i = 0; i < 8; i++) EXPECT_EQ(back[i], expected[i]) << in[i];
}

TEST(SampleOps, EightTwentyFourAndThirtyTwoBitConversions) {
    const signed char c[] = {-128, -1, 0, 1, 127};
    float f[5];
    Fulgor::CharToFloat(c, f, 5, 1);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[4], 127.0f / 128.0f);
    struct CharCase {
        float in;
        signed char out;
    };
    // The scale is 128 with truncation toward zero: -0.999 gives -127.87 and so -127, and 0.0078
    // gives 0.998 and so 0. Only the positive side has to saturate at full scale, since 1.0 would
    // be 128 and the type ends at 127.
    for (CharCase k : {CharCase{1.0f, 127}, CharCase{-1.0f, -128}, CharCase{0.5f, 64}, CharCase{-0.999f, -127},
                       CharCase{9.0f, 127}, CharCase{-9.0f, -128}, CharCase{nan, 0}, CharCase{0.0078f, 0}}) {
        // The start value is one that no case expects, so a call that writes nothing fails.
        signed char out = 99;
        Fulgor::FloatToChar(&k.in, &out, 1, 1);
        EXPECT_EQ(out, k.out) << k.in;
    }

    const unsigned char packed[] = {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff};
    float g[4];
    Fulgor::Bit24ToFloat(packed, g, 2, 2);
    // The divisor is 2^23, so the largest positive sample stays one step short of 1.0 while the
    // most negative one is exactly -1.0.
    EXPECT_EQ(g[0], 8388607.0f * 0x1p-23f);
    EXPECT_EQ(g[1], -1.0f);
    EXPECT_EQ(g[2], 0x1p-23f);
    EXPECT_EQ(g[3], -0x1p-23f);
    struct Case24 {
        float in;
        int out;  // the 24-bit value written
    };
    // Truncating x 2^31 and keeping the top bytes rounds toward -inf in 24-bit units; values
    // at or beyond full scale saturate (+1.0 must not wrap to the most negative sample).
    for (Case24 k : {Case24{0.5f, 4194304}, Case24{-0.5f, -4194304}, Case24{1e-9f, 0}, Case24{-1e-9f, -1},
                     Case24{1.0f, 8388607}, Case24{-1.0f, -8388608}, Case24{2.0f, 8388607}, Case24{nan, 0}}) {
        unsigned char out[3];
        // Two cases by number: 1e-9 x 2^31 is 2.1, cut to 2, whose top three bytes are 0. -1e-9
        // gives -2, whose top three bytes read as -1.
        Fulgor::FloatTo24bit(&k.in, out, 1, 1);
        // The three bytes go into the top of a 32-bit word so that the shift right by 8 extends
        // the sign; put together at the bottom, -1 would read as 16777215. The shifts to the left
        // are done unsigned to keep the top bit out of signed arithmetic.
        const int value = int(uint32_t(out[0]) << 8 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 24) >> 8;
        EXPECT_EQ(value, k.out) << k.in;
    }

    const int ints[] = {INT32_MIN, -1, 0, 1 << 30};
    float h[4];
    Fulgor::IntToFloat(ints, h, 4, 1);
    EXPECT_EQ(h[0], -1.0f);
    EXPECT_EQ(h[1], -0x1p-31f);
    EXPECT_EQ(h[3], 0.5f);
    struct Case32 {
        float in;
        int out;
    };
    // 1.0 scales to 2^31, one more than INT32_MAX, so it has to saturate, while -1.0 is exactly
    // INT32_MIN and needs no clamping.
    for (Case32 k : {Case32{0.5f, 1 << 30}, Case32{-1.0f, INT32_MIN}, Case32{1.0f, INT32_MAX}, Case32{5.0f, INT32_MAX},
                     Case32{-5.0f, INT32_MIN}, Case32{inf, INT32_MAX}, Case32{nan, 0}}) {
        int out = 7;
        Fulgor::FloatToInt(&k.in, &out, 1, 1);
        EXPECT_EQ(out, k.out) << k.in;
    }
}

TEST(SampleOps, ConversionsMatchTheirElementwiseDefinitionOnEveryLength) {
    // The lengths lie at and on both sides of 4 and 8, plus zero and two longer ones that are not
    // multiples of 4. The frame count also serves as the random seed, so each length has its own
    // data.
    for (unsigned frames : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 33u, 1027u}) {
        auto f = randomFloats(frames * 2, frames);
        if (frames > 5) {
            f[3] = nan;
            f[4] = inf;
            f[5] = -inf;
        }
        std::vector<short> s(frames * 2), expectS(frames * 2);
        Fulgor::FloatToShortInt(f.data(), s.data(), frames, 2);
        for (size_t i = 0; i < f.size(); i++) {
            // NaN has to be picked out before the clamp: fmin and fmax return the other operand
            // when one is NaN, so fmin(1, NaN) would give 1 and the expected sample would be 32767
            // instead of 0.
            const float x = f[i] != f[i] ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, f[i]));
            expectS[i] = short(int(x * 32767.0f));
        }
        EXPECT_EQ(s, expectS) << frames;

        // The two channels are the halves of the data used above, so from 7 frames on the NaN and
        // both infinities all lie in the left one.
        std::vector<float> left(f.begin(), f.begin() + frames), right(f.begin() + frames, f.end());
        std::vector<short> interleaved(frames * 2);
        Fulgor::FloatToShortIntInterleave(left.data(), right.data(), interleaved.data(), frames);
        for (unsigned i = 0; i < frames; i++) {
            // The expected samples come from one-sample calls of the conversion that was just
            // checked against its formula, so this part tests only that interleaving gives the
            // same values in the right places.
            Fulgor::FloatToShortInt(&left[i], &expectS[2 * i], 1, 1);
            Fulgor::FloatToShortInt(&right[i], &expectS[2 * i + 1], 1, 1);
        }
        EXPECT_EQ(interleaved, expectS);

        std::vector<short> pcm(frames * 2);
        std::mt19937 rng(frames);
        for (auto& v : pcm) v = short(rng());
        // Random data may not contain the lowest sample. Forcing it makes the left peak 32768 /
        // 32767, slightly above 1, which shows that peaks are not clamped to full scale.
        if (frames) pcm[0] = -32768;
        std::vector<float> out(frames * 2), expected(frames * 2);
        for (size_t i = 0; i < pcm.size(); i++) expected[i] = float(pcm[i]) * shortToFloat;
        Fulgor::ShortIntToFloat(pcm.data(), out.data(), frames, 2);
        EXPECT_TRUE(sameBits(out, expected));
        // The peaks start far above any sample, so a call that kept the old maximum would fail.
        // With zero frames both must still be overwritten with 0.
        float peaks[2] = {99, 99}, expectPeaks[2] = {0, 0};
        for (size_t i = 0; i < expected.size(); i++) expectPeaks[i % 2] = std::fmax(expectPeaks[i % 2], std::fabs(expected[i]));
        // Clears the result of the previous conversion, which would otherwise satisfy the check
        // below even if nothing were written.
        std::fill(out.begin(), out.end(), 0.0f);
        Fulgor::ShortIntToFloatGetPeaks(pcm.data(), out.data(), frames, peaks);
        EXPECT_TRUE(sameBits(out, expected));
        EXPECT_EQ(peaks[0], expectPeaks[0]);
        EXPECT_EQ(peaks[1], expectPeaks[1]);
    }
}

// ---- interleaving ----

TEST(SampleOps, InterleavingMatchesItsDefinition) {
    for (unsigned n : {0u, 1u, 5u, 8u, 13u, 64u}) {
        auto l = randomFloats(n, 1 + n), r = randomFloats(n, 2 + n), base = randomFloats(2 * n, 3 + n);
        // A plain copy has to carry the NaN over, while the peak search has to skip it; this one
        // sample in the left channel tests both.
        if (n > 2) l[1] = nan;
        std::vector<float> out = base, expected = base;
        Fulgor::Interleave(l.data(), r.data(), out.data(), n);
        for (unsigned i = 0; i < n; i++) expected[2 * i] = l[i], expected[2 * i + 1] = r[i];
        EXPECT_TRUE(sameBits(out, expected));

        out = base;
        expected = base;
        Fulgor::InterleaveAdd(l.data(), r.data(), out.data(), n);
        for (unsigned i = 0; i < n; i++) expected[2 * i] += l[i], expected[2 * i + 1] += r[i];
        EXPECT_TRUE(sameBits(out, expected));

        float peaks[2] = {100, 100};
        out = base;
        Fulgor::InterleaveAndGetPeaks(l.data(), r.data(), out.data(), n, peaks);
        float pl = 0, pr = 0;
        for (unsigned i = 0; i < n; i++) {
            // A comparison with NaN is false, so the running peak is kept. Taking the maximum in a
            // form that lets NaN through would lose the peaks found before it.
            if (std::fabs(l[i]) > pl) pl = std::fabs(l[i]);
            if (std::fabs(r[i]) > pr) pr = std::fabs(r[i]);
            expected[2 * i] = l[i], expected[2 * i + 1] = r[i];
        }
        EXPECT_EQ(peaks[0], pl);
        EXPECT_EQ(peaks[1], pr);

        const float gain = 0.37f;
        // The variant number selects the expected formula: odd ones multiply by the gain, and
        // those from 2 up add to what the output already holds.
        for (int variant = 0; variant < 4; variant++) {
            // The outputs start with real data, NaN included. The plain variants must overwrite it
            // and the adding variants must keep it, so mixing up the two kinds is noticed.
            std::vector<float> a = l, b = r, ea = l, eb = r;
            switch (variant) {
                case 0: Fulgor::DeInterleave(base.data(), a.data(), b.data(), n); break;
                case 1: Fulgor::DeInterleaveMultiply(base.data(), a.data(), b.data(), n, gain); break;
                case 2: Fulgor::DeInterleaveAdd(base.data(), a.data(), b.data(), n); break;
                case 3: Fulgor::DeInterleaveMultiplyAdd(base.data(), a.data(), b.data(), n, gain); break;
            }
            for (unsigned i = 0; i < n; i++) {
                const float x = variant % 2 ? base[2 * i] * gain : base[2 * i];
                const float y = variant % 2 ? base[2 * i + 1] * gain : base[2 * i + 1];
                ea[i] = variant >= 2 ? ea[i] + x : x;
                eb[i] = variant >= 2 ? eb[i] + y : y;
            }
            EXPECT_TRUE(sameBits(a, ea)) << variant;
            EXPECT_TRUE(sameBits(b, eb)) << variant;
        }
    }
}

TEST(SampleOps, OverlappingBuffersFollowElementOrder) {
    // Interleaving into a buffer that starts inside the left input: the element-order loop
    // reads each frame before writing it, which a naive vector body would not reproduce.
    std::vector<float> buffer = randomFloats(64, 5);
    std::vector<float> expected = buffer;
    const unsigned n = 16;
    for (unsigned i = 0; i < n; i++) {
        // Both values are read before either is written, and later frames see earlier writes.
        // Frame 0 writes index 12, and frame 4 reads its left value from index 12, so it repeats
        // the left value of frame 0.
        const float l = expected[8 + i], r = expected[40 + i];
        expected[2 * i + 12] = l;
        expected[2 * i + 13] = r;
    }
    Fulgor::Interleave(buffer.data() + 8, buffer.data() + 40, buffer.data() + 12, n);
    EXPECT_TRUE(sameBits(buffer, expected));

    // Add1 with output one value past its input.
    buffer = randomFloats(40, 6);
    expected = buffer;
    // Each sum is the input of the next one, so the result is a running total: index 1 becomes b1
    // + b0 and index 2 becomes b2 + b1 + b0. Loading several inputs at once would add only
    // neighbours.
    for (unsigned i = 0; i < 32; i++) expected[i + 1] = expected[i + 1] + expected[i];
    Fulgor::Add1(buffer.data(), buffer.data() + 1, 32);
    EXPECT_TRUE(sameBits(buffer, expected));
}

// ---- ramps ----

TEST(SampleOps, VolumeRampsUseStartPlusISteps) {
    // The step is (1 - 0) / 4 = 0.25 and changes once per frame, the same for both channels. The
    // last frame gets 0.75; the end gain is not reached within the block, so a next block starting
    // at 1.0 continues the ramp evenly.
    std::vector<float> ones(8, 1.0f), out(8);
    Fulgor::Volume(ones.data(), out.data(), 0.0f, 1.0f, 4);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));

    // Equal start and end: exactly that gain on every frame, also in place.
    auto x = randomFloats(2 * 37, 11);
    auto y = x;
    Fulgor::Volume(y.data(), y.data(), 0.3f, 0.3f, 37);
    for (size_t i = 0; i < x.size(); i++) EXPECT_EQ(y[i], x[i] * 0.3f);

    struct Case {
        const char* name;
        float start, change;
        float expectFirst, expectSecond;  // gains of frames 0 and 1
    };
    // Gain and change are judged separately: a gain that is not finite counts as 1 and a change
    // that is not finite counts as 0. A NaN gain with change 0.5 therefore still ramps from 1.0 to
    // 1.5.
    const Case cases[] = {{"infinite gain", inf, 0.0f, 1.0f, 1.0f},
                          {"NaN gain", nan, 0.5f, 1.0f, 1.5f},
                          {"NaN change", 0.5f, nan, 0.5f, 0.5f},
                          {"infinite change", 0.5f, -inf, 0.5f, 0.5f},
                          {"plain", 0.5f, 0.25f, 0.5f, 0.75f}};
    for (const Case& c : cases) {
        std::vector<float> o(4, 9.0f);
        Fulgor::ChangeVolume(ones.data(), o.data(), c.start, c.change, 2);
        EXPECT_EQ(o, (std::vector<float>{c.expectFirst, c.expectFirst, c.expectSecond, c.expectSecond})) << c.name;
        // The output starts at 1, so a correct add gives 1 plus the gain, and an overwrite would
        // give the gain alone.
        std::vector<float> added(4, 1.0f);
        Fulgor::ChangeVolumeAdd(ones.data(), added.data(), c.start, c.change, 2);
        EXPECT_EQ(added[2], 1.0f + c.expectSecond) << c.name;
    }
    // Volume with a non-finite step (from an infinite end) keeps the start gain.
    Fulgor::Volume(ones.data(), out.data(), 0.5f, inf, 4);
    for (float v : out) EXPECT_EQ(v, 0.5f);
}

TEST(SampleOps, RampsMatchTheirSerialDefinition) {
    // An odd count leaves a tail, and a step divided by 301 is not exact in float. Rounding errors
    // therefore build up along the ramp, and a kernel that computes the gains in another way is
    // likely to differ in some bit.
    const unsigned n = 301;
    auto a = randomFloats(2 * n, 21), b = randomFloats(2 * n, 22), base = randomFloats(2 * n, 23);
    // Volume / VolumeAdd: divided step, accumulated gain.
    for (bool add : {false, true}) {
        auto out = base, expected = base;
        (add ? Fulgor::VolumeAdd : Fulgor::Volume)(a.data(), out.data(), 0.2f, 0.9f, n);
        float g = 0.2f;
        // This ramp divides by n, whereas the mono and cross-fade ramps below multiply by 1 / n.
        // The two can round differently, and the bitwise comparison makes that difference part of
        // the contract.
        const float step = (0.9f - 0.2f) / float(n);
        for (unsigned i = 0; i < n; i++, g += step)
            for (int c = 0; c < 2; c++)
                expected[2 * i + c] = add ? expected[2 * i + c] + a[2 * i + c] * g : a[2 * i + c] * g;
        EXPECT_TRUE(sameBits(out, expected)) << add;
    }
    // StereoToMono, CrossMono, CrossStereo: reciprocal steps, products summed afterwards.
    std::vector<float> mono(n), expectMono(n);
    Fulgor::StereoToMono(a.data(), mono.data(), 1.0f, 0.0f, 0.25f, 1.0f, n);
    {
        float gl = 1.0f, gr = 0.25f;
        const float sl = (0.0f - 1.0f) * (1.0f / float(n)), sr = (1.0f - 0.25f) * (1.0f / float(n));
        // Each channel has its own gain, advanced by repeated addition after the frame is
        // computed, so frame 0 uses the start gains unchanged.
        for (unsigned i = 0; i < n; i++, gl += sl, gr += sr) expectMono[i] = a[2 * i] * gl + a[2 * i + 1] * gr;
    }
    EXPECT_TRUE(sameBits(mono, expectMono));
    // With all gains 1 the mono sum is left + right.
    Fulgor::StereoToMono(a.data(), mono.data(), 1, 1, 1, 1, n);
    for (unsigned i = 0; i < n; i++) EXPECT_EQ(mono[i], a[2 * i] + a[2 * i + 1]);

    // Output and first input are the same buffer, so each frame must be read before it is
    // overwritten. The untouched original stays in a for computing the expected values.
    auto crossOut = a;  // in place on A
    Fulgor::CrossStereo(crossOut.data(), b.data(), crossOut.data(), 1.0f, 0.0f, 0.0f, 1.0f, n);
    float ga = 1.0f, gb = 0.0f;
    const float sa = -1.0f * (1.0f / float(n)), sb = 1.0f * (1.0f / float(n));
    std::vector<float> expected(2 * n);
    // A fades out while B fades in. As with the other ramps the end gains are not reached: the
    // last frame still has about 1/301 of A.
    for (unsigned i = 0; i < n; i++, ga += sa, gb += sb)
        for (int c = 0; c < 2; c++) expected[2 * i + c] = a[2 * i + c] * ga + b[2 * i + c] * gb;
    EXPECT_TRUE(sameBits(crossOut, expected));

    std::vector<float> ma(a.begin(), a.begin() + n), mb(b.begin(), b.begin() + n);
    // The output replaces the second input here, which is why the expected values are taken from a
    // and b and not from the copies. A has a constant gain while that of B falls from 2 toward 0.
    Fulgor::CrossMono(ma.data(), mb.data(), mb.data(), 0.5f, 0.5f, 2.0f, 0.0f, n);
    ga = 0.5f, gb = 2.0f;
    const float sb2 = -2.0f * (1.0f / float(n));
    for (unsigned i = 0; i < n; i++, gb += sb2) EXPECT_EQ(mb[i], a[i] * ga + b[i] * gb) << i;
}

// ---- measuring and mixing ----

TEST(SampleOps, PeakNonFiniteAndEmptyInputs) {
    // A null pointer is allowed when the count is 0, and all three then return their neutral
    // result.
    EXPECT_EQ(Fulgor::Peak(nullptr, 0), 0.0f);
    EXPECT_FALSE(Fulgor::HasNonFinite(nullptr, 0));
    EXPECT_EQ(Fulgor::DotProduct(nullptr, nullptr, 0), 0.0f);
    std::vector<float> v = randomFloats(45, 31, 0.5f);
    // The other values stay within 0.5, so this is the largest magnitude, and being negative it
    // also shows that the peak is taken from absolute values.
    v[7] = -0.75f;
    v[20] = nan;
    v[44] = nan;
    EXPECT_EQ(Fulgor::Peak(v.data(), 45), 0.75f);  // NaN skipped
    EXPECT_TRUE(Fulgor::HasNonFinite(v.data(), 45));
    // A count of 20 ends just before the NaN at index 20, so a read past the given length would
    // turn the answer to true.
    EXPECT_FALSE(Fulgor::HasNonFinite(v.data(), 20));
    v[20] = 0;
    v[44] = 0;
    v[30] = -inf;
    EXPECT_TRUE(Fulgor::HasNonFinite(v.data(), 45));
    // Unlike NaN, an infinity is not skipped; it wins the comparison and becomes the peak.
    EXPECT_EQ(Fulgor::Peak(v.data(), 45), inf);
    const float allNan[3] = {nan, nan, nan};
    EXPECT_EQ(Fulgor::Peak(allNan, 3), 0.0f);
}

// Every lane of the vector body and the tail: NaN, both infinities, the limit itself, just past it
// and huge finite values become 0 or stay, in place and into another buffer.
TEST(SampleOps, ZeroBeyondKeepsOnlyValuesWithinTheLimit) {
    // The next float above the limit is the tightest value that must be dropped, while the limit
    // itself must stay. Together they pin the comparison as inclusive.
    const float limit = 1000.0f, past = std::nextafter(limit, 2000.0f), max = std::numeric_limits<float>::max();
    const std::vector<float> bad = {nan, inf, -inf, 1e30f, -1e30f, past, -past, max};
    for (unsigned n : {1u, 4u, 7u, 16u, 19u}) {
        for (unsigned at = 0; at < n; ++at) {
            for (float b : bad) {
                std::vector<float> v = randomFloats(n, 51 + at, 2.0f), out(n, 7.0f);
                v[at] = b;
                // Puts the exact limit, negated, directly after the bad value, wrapping to the
                // front at the end, so zeroing must not spill over to a neighbouring lane. With a
                // single sample it would overwrite the bad value itself.
                if (n > 2) v[(at + 1) % n] = -limit;
                std::vector<float> expected = v;
                expected[at] = 0.0f;
                Fulgor::ZeroBeyond(v.data(), out.data(), limit, n);
                for (unsigned i = 0; i < n; ++i) EXPECT_EQ(out[i], expected[i]) << n << " " << at << " " << b << " " << i;
                Fulgor::ZeroBeyond(v.data(), v.data(), limit, n);
                // Ordinary equality is enough here, since the only value that could have been NaN
                // has been replaced by 0.
                EXPECT_EQ(v, expected) << n << " " << at << " " << b;
            }
        }
    }
    Fulgor::ZeroBeyond(nullptr, nullptr, 1.0f, 0);
}

// At every kernel level, each bad value in every lane of the vector bodies and in the tails, beside
// the limit itself: IsAudio says so, and AudioOnly (into another buffer and in place), CopyAudio
// and ZeroBeyond leave exactly what AudioOrSilence leaves of each value; a block of audio comes
// back as the input itself.
TEST(SampleOps, SamplesThatAreNoAudioCountAsSilence) {
    const float limit = Fulgor::kLargestAudioSample, past = std::nextafter(limit, 2000.0f);
    const std::vector<float> bad = {nan, inf, -inf, 1e30f, -1e30f, past, -past, std::numeric_limits<float>::max()};
    for (float b : bad) EXPECT_EQ(Fulgor::AudioOrSilence(b), 0.0f) << b;
    // The limit is inclusive on the negative side too, and the value comes back with its sign.
    EXPECT_EQ(Fulgor::AudioOrSilence(-limit), -limit);
    for (int level = 0; level <= static_cast<int>(Fulgor::SimdLevel::Avx512); ++level) {
        // The level set here stays in force for later calls, so each pass runs all the checks
        // below under one level before moving on to the next.
        Fulgor::limitSimdLevel(static_cast<Fulgor::SimdLevel>(level));
        for (unsigned n : {1u, 7u, 8u, 16u, 31u, 33u, 45u, 100u}) {
            std::vector<float> audio = randomFloats(n, 61 + n, 2.0f), scratch(n, 7.0f);
            // Even a block containing the limit itself still counts as audio; its sign alternates
            // with the parity of the length.
            audio[n / 2] = n % 2 ? limit : -limit;
            EXPECT_TRUE(Fulgor::IsAudio(audio.data(), n)) << level << " " << n;
            // The returned pointer tells the caller where the usable samples are: the input if
            // nothing had to be replaced, otherwise the scratch buffer. Reading the scratch buffer
            // without looking at the pointer would be wrong.
            EXPECT_EQ(Fulgor::AudioOnly(audio.data(), scratch.data(), n), audio.data()) << level << " " << n;
            // Longer blocks try only each third position to limit the number of runs. As 3 shares
            // no factor with a power-of-two width, the 34 positions at n = 100 still reach every
            // lane of a 16-wide vector.
            for (unsigned at = 0; at < n; at += n > 40 ? 3 : 1) {
                for (float b : bad) {
                    std::vector<float> v = audio, out(n, 7.0f), copied(n, 7.0f), zeroed(n, 7.0f);
                    v[at] = b;
                    std::vector<float> expected = v;
                    expected[at] = 0.0f;
                    EXPECT_FALSE(Fulgor::IsAudio(v.data(), n)) << level << " " << n << " " << at << " " << b;
                    EXPECT_EQ(Fulgor::AudioOnly(v.data(), out.data(), n), out.data());
                    EXPECT_TRUE(sameBits(out, expected)) << level << " " << n << " " << at << " " << b;
                    Fulgor::CopyAudio(v.data(), copied.data(), n);
                    EXPECT_TRUE(sameBits(copied, expected)) << level << " " << n << " " << at << " " << b;
                    Fulgor::ZeroBeyond(v.data(), zeroed.data(), limit, n);
                    EXPECT_TRUE(sameBits(zeroed, expected)) << level << " " << n << " " << at << " " << b;
                    // When both arguments are the same buffer the returned pointer is the same
                    // either way, so it no longer shows whether samples were replaced.
                    EXPECT_EQ(Fulgor::AudioOnly(v.data(), v.data(), n), v.data());
                    EXPECT_TRUE(sameBits(v, expected)) << level << " " << n << " " << at << " " << b;
                }
            }
        }
    }
    // Lifts the cap again, so that tests running later in the same process are not held to a lower
    // level.
    Fulgor::limitSimdLevel(Fulgor::SimdLevel::Avx512);
}

TEST(SampleOps, AddsSquareRootsAndMidSideMatchTheirDefinition) {
    for (unsigned n : {1u, 6u, 17u}) {
        auto a = randomFloats(n * 2, 41), b = randomFloats(n * 2, 42), c = randomFloats(n * 2, 43),
             d = randomFloats(n * 2, 44);
        const unsigned values = n * 2;
        auto out = b;
        Fulgor::Add1(a.data(), out.data(), values);
        for (unsigned i = 0; i < values; i++) EXPECT_EQ(out[i], b[i] + a[i]);
        // The output still holds the sums of the previous call; Add2 must overwrite them, where
        // Add1 added to what was there.
        Fulgor::Add2(a.data(), b.data(), out.data(), values);
        for (unsigned i = 0; i < values; i++) EXPECT_EQ(out[i], a[i] + b[i]);
        out = c;  // output is input 2
        Fulgor::Add4(a.data(), b.data(), out.data(), d.data(), out.data(), values);
        // Float addition is not associative, so the brackets are part of the contract: strictly
        // left to right, starting with the first two inputs.
        for (unsigned i = 0; i < values; i++) EXPECT_EQ(out[i], ((a[i] + b[i]) + c[i]) + d[i]);
        auto squares = a;  // in place; every lane is the scalar square root
        for (float& v : squares) v = v * v;
        Fulgor::SquareRoot(squares.data(), squares.data(), values);
        for (unsigned i = 0; i < values; i++) EXPECT_EQ(squares[i], std::sqrt(a[i] * a[i]));

        auto ms = a;
        Fulgor::StereoToMidSide(ms.data(), ms.data(), n);
        for (unsigned i = 0; i < n; i++) {
            // Mid and side are the plain sum and difference without halving, so the way back has
            // to multiply by 0.5: 3 and 1 give 4 and 2, then (4 + 2) x 0.5 = 3.
            EXPECT_EQ(ms[2 * i], a[2 * i] + a[2 * i + 1]);
            EXPECT_EQ(ms[2 * i + 1], a[2 * i] - a[2 * i + 1]);
        }
        auto back = ms;
        Fulgor::MidSideToStereo(back.data(), back.data(), n);
        for (unsigned i = 0; i < n; i++) {
            EXPECT_EQ(back[2 * i], (ms[2 * i] + ms[2 * i + 1]) * 0.5f);
            // The way back meets its own formula exactly, but the original only nearly, because
            // the sum and the difference were each rounded.
            EXPECT_NEAR(back[2 * i], a[2 * i], 1e-6f);
            EXPECT_NEAR(back[2 * i + 1], a[2 * i + 1], 1e-6f);
        }
    }
}

// The lane order of the dot product written out element by element.
float dotReference(const float* a, const float* b, unsigned n) {
    // Four partial sums, one per lane. For n = 35 two blocks of 16 are taken, no group of four
    // fits, and the last three products go to lanes 0 to 2. For n = 31 one block is followed by
    // three groups of four and three single products.
    float lanes[4] = {0, 0, 0, 0};
    unsigned i = 0;
    if (n >= 16) {
        // The 16-wide part keeps four separate groups of four lanes, so each sum receives one
        // product per block. Adding everything into a single group would round in another order
        // and change the last bits.
        float v[4][4] = {};
        for (; i + 16 <= n; i += 16)
            for (int g = 0; g < 4; g++)
                for (int l = 0; l < 4; l++) v[g][l] = v[g][l] + a[i + 4 * g + l] * b[i + 4 * g + l];
        // The groups are folded in pairs, 0 with 1 and 3 with 2, before the shorter steps continue
        // on the folded lanes.
        for (int l = 0; l < 4; l++) lanes[l] = (v[0][l] + v[1][l]) + (v[3][l] + v[2][l]);
    }
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; l++) lanes[l] = lanes[l] + a[i + l] * b[i + l];
    if (i < n)
        for (int l = 0; l < 4; l++) lanes[l] = lanes[l] + (i + l < n ? a[i + l] * b[i + l] : 0.0f);
    // The lanes are added strictly from left to right; summing them in pairs could give another
    // last bit.
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

TEST(SampleOps, DotProductFollowsTheLaneOrder) {
    for (unsigned n : {1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 35u, 100u, 1023u}) {
        // The wide range gives products of very different size, so a changed order of additions is
        // likely to show in the rounding.
        auto a = randomFloats(n, 51 + n, 100.0f), b = randomFloats(n, 52 + n, 100.0f);
        const float got = Fulgor::DotProduct(a.data(), b.data(), n);
        const float expected = dotReference(a.data(), b.data(), n);
        EXPECT_EQ(std::memcmp(&got, &expected, 4), 0) << n << ": " << got << " vs " << expected;
    }
}

// ---- copies and peaks per channel ----

TEST(SampleOps, CopiesBetweenLayouts) {
    const float mono[3] = {1, 2, 3};
    std::vector<float> out(9, 0.0f);
    // The arguments after the input are channel index, output, channels per output frame and frame
    // count. Only channel 1 of each frame is written; the zeros on both sides show that the others
    // are left alone.
    Fulgor::CopyMonoToInterleaved(mono, 1, out.data(), 3, 3);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 0, 0, 2, 0, 0, 3, 0}));
    std::fill(out.begin(), out.end(), 0.0f);
    Fulgor::CopyMonoToInterleaved(mono, 1, out.data(), 1, 3);  // index not applied
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    // A null input or a null output makes the call do nothing, so the result of the copy before it
    // must still be there.
    Fulgor::CopyMonoToInterleaved(nullptr, 0, out.data(), 1, 3);
    Fulgor::CopyMonoToInterleaved(mono, 0, nullptr, 1, 3);
    EXPECT_EQ(out[0], 1.0f);

    const float stereo[4] = {1, 2, 3, 4};
    std::vector<float> four(8, 0.0f);
    // The pair goes to channels 2 and 3 of each four-channel frame, scaled by the gain, and
    // channels 0 and 1 keep their values.
    Fulgor::CopyStereoToInterleaved(stereo, 2, four.data(), 4, 2, 0.5f);
    EXPECT_EQ(four, (std::vector<float>{0, 0, 0.5f, 1, 0, 0, 1.5f, 2}));
    std::vector<float> two(4, 0.0f);
    Fulgor::CopyStereoToInterleaved(stereo, 1, two.data(), 2, 2, 1.0f);  // index not applied
    EXPECT_EQ(two, (std::vector<float>{1, 2, 3, 4}));
    // With exactly two output channels the index does not count, but the gain still does.
    Fulgor::CopyStereoToInterleaved(stereo, 0, two.data(), 2, 2, 2.0f);
    EXPECT_EQ(two, (std::vector<float>{2, 4, 6, 8}));
    std::vector<float> untouched(4, 7.0f);
    // Three calls that must write nothing: an output frame too narrow for a pair, a null input,
    // and a frame count of 0.
    Fulgor::CopyStereoToInterleaved(stereo, 0, untouched.data(), 1, 2, 1.0f);
    Fulgor::CopyStereoToInterleaved(nullptr, 0, untouched.data(), 2, 2, 1.0f);
    Fulgor::CopyStereoToInterleaved(stereo, 0, untouched.data(), 2, 0, 1.0f);
    EXPECT_EQ(untouched, std::vector<float>(4, 7.0f));

    const float six[6] = {1, 2, 3, 4, 5, 6};  // 2 frames of 3 channels
    float m[2], s[4];
    Fulgor::CopyMonoFromInterleaved(six, 3, m, 2, 2);
    EXPECT_EQ(m[0], 3);
    EXPECT_EQ(m[1], 6);
    Fulgor::CopyStereoFromInterleaved(six, 3, s, 1, 2);
    EXPECT_EQ(std::vector<float>(s, s + 4), (std::vector<float>{2, 3, 5, 6}));
    // Read as two-channel frames, the source is copied from its start. Applying the index of 1
    // would have given 2, 3, 4, 5.
    Fulgor::CopyStereoFromInterleaved(six, 2, s, 1, 2);  // plain copy
    EXPECT_EQ(std::vector<float>(s, s + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST(SampleOps, GetPeaksGivesEachChannelItsOwnPeakOnEveryPath) {
    for (unsigned channels : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 32u, 33u}) {
        for (unsigned frames : {0u, 1u, 3u, 50u}) {
            // One spare value keeps the pointer non-null at zero frames, so that case tests the
            // empty block and not the null input handled at the end.
            auto in = randomFloats(channels * frames + 1, channels * 7 + frames);  // never null
            // From two samples up the NaN lies inside the measured block, and the channel that
            // holds it must still report the peak of its other frames.
            in[in.size() / 2] = nan;
            // Zero frames must set each peak to 0, so the start value of 1000 may not survive.
            std::vector<float> peaks(channels, 1000.0f), expected(channels, 0.0f);
            for (unsigned f = 0; f < frames; f++)
                for (unsigned c = 0; c < channels; c++)
                    if (std::fabs(in[f * channels + c]) > expected[c]) expected[c] = std::fabs(in[f * channels + c]);
            Fulgor::GetPeaks(in.data(), channels, frames, peaks.data());
            EXPECT_EQ(peaks, expected) << channels << " channels, " << frames << " frames";
        }
    }
    float peaks[2] = {5, 5};
    // A null input or a channel count of 0 leaves the peaks as they were, unlike zero frames with
    // a valid input, which resets them to 0.
    Fulgor::GetPeaks(nullptr, 2, 3, peaks);
    Fulgor::GetPeaks(peaks, 0, 3, peaks);
    EXPECT_EQ(peaks[0], 5.0f);
}

TEST(SampleOps, VersionAndNoteFrequencies) {
    EXPECT_EQ(Fulgor::Version(), 20607);
    struct Case {
        int note;
        float hz;
    };
    // Notes count semitones from 440 Hz, so the frequency is 440 x 2^(note / 12). Whole octaves
    // are powers of two and must come out exact, while note 3 gives 440 x 1.18921 = 523.2511 and
    // is allowed a small tolerance.
    for (Case c : {Case{0, 440.0f}, Case{12, 880.0f}, Case{-12, 220.0f}, Case{24, 1760.0f}}) EXPECT_EQ(Fulgor::frequencyOfNote(c.note), c.hz);
    EXPECT_NEAR(Fulgor::frequencyOfNote(3), 523.2511f, 1e-3f);
}

}  // namespace
