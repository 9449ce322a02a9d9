#include "stretch/PitchMaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace Fulgor;

TEST(PitchMaps, BuiltinLengthsAndRates) {
    // Lengths of +1..+12 semitones: the first bin whose target passes bin 1023.
    const int positiveLengths[12] = {967, 913, 862, 813, 768, 725, 684, 646, 609, 575, 543, 512};
    for (int s = -12; s <= 12; ++s) {
        if (s == 0) continue;
        float rate = 0.0f;
        int16_t length = 0;
        const int16_t* map = builtinPitchMap(s, &rate, &length);
        ASSERT_NE(map, nullptr);
        EXPECT_NEAR(rate, std::pow(2.0, s / 12.0), 3e-6) << s;  // the table rounds a few to 2e-6
        EXPECT_EQ(length, s < 0 ? 1024 : positiveLengths[s - 1]) << s;
        for (int i = 0; i < 1024; ++i) {
            const int expected = i < length ? static_cast<int>(static_cast<float>(i) * rate) : 0;
            ASSERT_EQ(map[i], expected) << s << " bin " << i;
        }
    }
    float rate;
    int16_t length;
    EXPECT_EQ(builtinPitchMap(0, &rate, &length), nullptr);
    EXPECT_EQ(builtinPitchMap(13, &rate, &length), nullptr);
}

TEST(PitchMaps, SelectionByCents) {
    struct Case { int cents; bool builtin; double ratio; int length; };
    const Case cases[] = {
        {1200, true, 2.0, 512},
        {-700, true, 0.667420089, 1024},
        {-100, true, 0.943874776, 1024},
        {0, true, 0.943874776, 1024},  // takes the -1 entry; never used for remapping
        {1250, false, std::pow(2.0, 1250.0 / 1200.0), -1},
        {2400, false, 4.0, 256},
        {-2400, false, 0.25, 1024},
        {-1250, false, std::pow(2.0, -1250.0 / 1200.0), 1024},
        {37, false, std::pow(2.0, 37.0 / 1200.0), -1},
    };
    std::vector<int16_t> buffer(1024, 7);
    for (const Case& c : cases) {
        const PitchMapSelection sel = makePitchShiftMap(c.cents, buffer.data());
        EXPECT_EQ(sel.map != buffer.data(), c.builtin) << c.cents;
        EXPECT_NEAR(sel.ratio, c.ratio, 1e-5 * c.ratio) << c.cents;
        int expectedLength = c.length;
        if (expectedLength < 0) {
            expectedLength = 1024;
            for (int i = 0; i < 1024; ++i)
                if (std::trunc(i * c.ratio) > 1023) { expectedLength = i; break; }
        }
        EXPECT_EQ(sel.length, expectedLength) << c.cents;
        for (int i = 0; i < sel.length; ++i) ASSERT_LE(sel.map[i], 1023);
    }
}

TEST(PitchMaps, HalvingMapCollisionsAddMagnitudesAndKeepTheStrongestPhase) {
    // Bins 2k and 2k + 1 land on bin k: magnitudes add; the phase is the stronger source's (the
    // later one on a tie), less the later source's accumulated shift (2k + 1) x 0.5.
    struct Case { const char* name; float evenMagnitude; float oddMagnitude; bool oddWins; };
    const Case cases[] = {
        {"odd stronger", 1.0f, 2.0f, true},
        {"even stronger", 3.0f, 0.5f, false},
        {"equal", 1.0f, 1.0f, true},
        {"even silent", 0.0f, 1.0f, true},
    };
    std::vector<int16_t> buffer(1024);
    const PitchMapSelection sel = makePitchShiftMap(-1200, buffer.data());
    const int bins = 1024;
    for (const Case& c : cases) {
        std::vector<float> inMagL(bins), inMagR(bins), inPhL(bins), inPhR(bins);
        for (int i = 0; i < bins; ++i) {
            const size_t ii = static_cast<size_t>(i);
            inMagL[ii] = i % 2 == 0 ? c.evenMagnitude : c.oddMagnitude;
            inMagR[ii] = i % 2 == 0 ? c.oddMagnitude : c.evenMagnitude;  // the other way round
            inPhL[ii] = 0.001f * static_cast<float>(i);
            inPhR[ii] = -0.001f * static_cast<float>(i);
        }
        std::vector<float> outMagL(bins, 9.f), outMagR(bins, 9.f), outPhL(bins, 9.f), outPhR(bins, 9.f);
        remapSpectrum(sel, bins, inMagL.data(), inMagR.data(), inPhL.data(), inPhR.data(), outMagL.data(),
                      outMagR.data(), outPhL.data(), outPhR.data());
        const bool rightOddWins = c.evenMagnitude == c.oddMagnitude || c.evenMagnitude > c.oddMagnitude;
        for (int k = 0; k < 512; ++k) {
            const size_t kk = static_cast<size_t>(k);
            const float shift = 0.5f * static_cast<float>(2 * k + 1);
            EXPECT_EQ(outMagL[kk], c.evenMagnitude + c.oddMagnitude) << c.name << " " << k;
            EXPECT_EQ(outMagR[kk], c.evenMagnitude + c.oddMagnitude) << c.name << " " << k;
            const int left = c.oddWins ? 2 * k + 1 : 2 * k;
            const int right = rightOddWins ? 2 * k + 1 : 2 * k;
            EXPECT_NEAR(outPhL[kk], 0.001f * static_cast<float>(left) - shift, 1e-3f) << c.name << " " << k;
            EXPECT_NEAR(outPhR[kk], -0.001f * static_cast<float>(right) - shift, 1e-3f) << c.name << " " << k;
        }
        for (int k = 512; k < bins; ++k) EXPECT_EQ(outMagL[static_cast<size_t>(k)], 0.0f);
    }
}

TEST(PitchMaps, RemapByFrequencyMovesAPartialAsOne) {
    // Two octaves up: the map would spread bins 44..48 of a partial at 46.44 bins to 176, 180, ..
    // 192; by their measured frequency they all move by lrint(3 x 46.44) = 139 and stay adjacent.
    std::vector<int16_t> buffer(1024);
    const PitchMapSelection sel = makePitchShiftMap(2400, buffer.data());
    ASSERT_TRUE(remapFollowsFrequencies(sel.ratio));
    ASSERT_FALSE(remapFollowsFrequencies(2.0f));  // an octave keeps the map
    const int bins = 1024;
    std::vector<float> inMag(bins, 0.0f), inPh(bins, 0.0f), freqL(bins), freqR(bins);
    for (int i = 0; i < bins; ++i) {
        freqL[static_cast<size_t>(i)] = static_cast<float>(i);  // elsewhere: the bin's own frequency
        freqR[static_cast<size_t>(i)] = static_cast<float>(i);
    }
    for (int i = 44; i <= 48; ++i) {
        const size_t ii = static_cast<size_t>(i);
        inMag[ii] = 1.0f + 0.1f * static_cast<float>(i);
        inPh[ii] = 0.25f;
        freqL[ii] = 46.44f;
    }
    freqR[50] = std::nanf("");  // unusable measurements land nowhere
    freqR[51] = 1e9f;
    freqR[52] = -1e9f;
    inMag[50] = inMag[51] = inMag[52] = 5.0f;
    std::vector<float> outMagL(bins), outMagR(bins), outPhL(bins), outPhR(bins);
    const SourceFrequencies frequencies{freqL.data(), freqR.data()};
    remapSpectrum(sel, bins, inMag.data(), inMag.data(), inPh.data(), inPh.data(), outMagL.data(), outMagR.data(),
                  outPhL.data(), outPhR.data(), &frequencies);
    for (int i = 44; i <= 48; ++i) {
        const size_t t = static_cast<size_t>(i + 139);
        EXPECT_FLOAT_EQ(outMagL[t], inMag[static_cast<size_t>(i)]) << i;
        EXPECT_NEAR(outPhL[t], 0.25f - 4.0f * static_cast<float>(i), 1e-3f) << i;  // less the source's shift
        EXPECT_FLOAT_EQ(outMagR[static_cast<size_t>(4 * i)], inMag[static_cast<size_t>(i)]) << i;  // own frequency
    }
    for (int i = 50; i <= 52; ++i) EXPECT_EQ(outMagR[static_cast<size_t>(4 * i)], 0.0f) << i;
    double total = 0.0;
    for (float m : outMagR) total += static_cast<double>(m);
    double expectedTotal = 0.0;
    for (int i = 0; i < sel.length; ++i) expectedTotal += i >= 50 && i <= 52 ? 0.0 : static_cast<double>(inMag[static_cast<size_t>(i)]);
    EXPECT_NEAR(total, expectedTotal, 1e-4);
}

TEST(PitchMaps, RemapIsConfinedToASmallerSpectrum) {
    // The 512-point transform has 256 bins; the 1024-bin maps must not reach past them. The out
    // arrays run on past bin 255 with a guard value that must survive, and every source whose
    // target lies inside adds its magnitude there: by the map, or by its measured frequency (here
    // each bin's own, a little high) moved by (ratio - 1) x frequency, rounded.
    constexpr int bins = 256, guard = 64;
    constexpr float untouched = -7.0f;
    std::vector<int16_t> buffer(1024);
    for (int cents : {-2400, -700, 700, 1200, 2400}) {
        const PitchMapSelection sel = makePitchShiftMap(cents, buffer.data());
        std::vector<float> in(bins, 1.0f), zero(bins, 0.0f), frequency(bins);
        for (int i = 0; i < bins; ++i) frequency[static_cast<size_t>(i)] = static_cast<float>(i) + 1.5f;
        const SourceFrequencies frequencies{frequency.data(), frequency.data()};
        for (const bool byFrequency : {false, true}) {
            SCOPED_TRACE(::testing::Message() << cents << " cents, by frequency " << byFrequency);
            std::vector<float> expected(bins, 0.0f);
            for (int i = 0; i < std::min<int>(sel.length, bins); ++i) {
                const float target = byFrequency ? static_cast<float>(i) +
                                                       std::nearbyint((sel.ratio - 1.0f) * frequency[static_cast<size_t>(i)])
                                                 : static_cast<float>(sel.map[i]);
                if (target >= 0.0f && target < static_cast<float>(bins)) expected[static_cast<size_t>(target)] += 1.0f;
            }
            std::vector<float> a(bins + guard, untouched), b = a, c = a, d = a;
            remapSpectrum(sel, bins, in.data(), in.data(), zero.data(), zero.data(), a.data(), b.data(), c.data(),
                          d.data(), byFrequency ? &frequencies : nullptr);
            float total = 0.0f;
            for (int k = 0; k < bins; ++k) {
                ASSERT_EQ(a[static_cast<size_t>(k)], expected[static_cast<size_t>(k)]) << "bin " << k;
                ASSERT_EQ(b[static_cast<size_t>(k)], expected[static_cast<size_t>(k)]) << "bin " << k;
                total += a[static_cast<size_t>(k)];
            }
            EXPECT_GT(total, 0.0f);
            for (int k = bins; k < bins + guard; ++k)
                for (const std::vector<float>* out : {&a, &b, &c, &d})
                    ASSERT_EQ((*out)[static_cast<size_t>(k)], untouched) << "written past the spectrum at " << k;
        }
    }
}

TEST(PitchMaps, CompressionMapAt1500Hz) {
    std::vector<int16_t> buffer(1024);
    const PitchMapSelection sel = makeCompressionMap(1500, 44100.0, 2048, buffer.data());
    EXPECT_EQ(sel.length, 69);
    EXPECT_NEAR(sel.ratio, 35.0 / 990.0, 1e-7);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(sel.map[i], i);
    for (int i = 69; i < 1024; ++i) {
        ASSERT_GE(sel.map[i], 35) << i;
        ASSERT_LE(sel.map[i], 68) << i;
    }
    const int bins = 1024;
    std::vector<float> in(bins, 1.0f), phase(bins, 0.25f);
    std::vector<float> a(bins), b(bins), c(bins), d(bins);
    foldSpectrum(sel, bins, true, in.data(), in.data(), phase.data(), phase.data(), a.data(), b.data(), c.data(), d.data());
    float folded = 0.0f;
    for (int k = 0; k < bins; ++k) {
        if (k >= 69) {
            ASSERT_EQ(a[static_cast<size_t>(k)], 0.0f) << k;
        }
        folded += a[static_cast<size_t>(k)];
    }
    // Bins 0..68 copied plus 955 bins scaled by 35/990 folded in.
    EXPECT_NEAR(folded, 69.0f + 955.0f * 35.0f / 990.0f, 1e-2f);
    EXPECT_EQ(c[40], 0.25f);
    std::vector<float> e(bins), f(bins), g(bins), h(bins);
    foldSpectrum(sel, bins, false, in.data(), in.data(), phase.data(), phase.data(), e.data(), f.data(), g.data(), h.data());
    EXPECT_EQ(e[40], 1.0f);
}

TEST(PitchMaps, CompressionFrequencyAtOrAboveNyquistIsClamped) {
    struct Case { int frequency; double samplerate; int fftSize; };
    for (const Case c : {Case{22050, 44100.0, 2048}, Case{30000, 44100.0, 2048}, Case{2000000000, 8000.0, 2048},
                         Case{47000, 48000.0, 512}, Case{1000, 1.0, 512}}) {
        std::vector<int16_t> buffer(1024);
        const PitchMapSelection sel = makeCompressionMap(c.frequency, c.samplerate, c.fftSize, buffer.data());
        const int half = c.fftSize / 2;
        EXPECT_LE(sel.length, half);
        EXPECT_TRUE(std::isfinite(sel.ratio));
        for (int i = 0; i < half; ++i) {
            ASSERT_GE(sel.map[i], 0);
            ASSERT_LT(sel.map[i], half);
        }
        std::vector<float> in(static_cast<size_t>(half), 1.0f);
        std::vector<float> a(static_cast<size_t>(half)), b(a), cc(a), d(a);
        foldSpectrum(sel, half, true, in.data(), in.data(), in.data(), in.data(), a.data(), b.data(), cc.data(), d.data());
    }
}

}  // namespace
