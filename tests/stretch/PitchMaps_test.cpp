#include "stretch/PitchMaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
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

// A channel's regions from (end, frequency) pairs, as the phase locking writes them.
SpectralRegions makeRegions(int bins, const std::vector<std::pair<int, float>>& list) {
    SpectralRegions regions(bins);
    int begin = 0;
    for (const auto& [end, frequency] : list) {
        regions.ends[static_cast<size_t>(regions.count)] = end;
        for (int k = begin; k < end; ++k) regions.binFrequencies[static_cast<size_t>(k)] = frequency;
        begin = end;
        ++regions.count;
    }
    return regions;
}

TEST(PitchMaps, ShiftMovesEachRegionWholeWithItsPhases) {
    // A partial's lobe (bins 44..48 of region [40, 52)) moves by (ratio - 1) x its frequency,
    // rounded, keeping its shape and its phases; a map would have spread its bins or piled them
    // up. A region whose move falls between bins is raised a little (at most 0.87 dB, at half a
    // bin), one that lands on its frequency exactly is not.
    struct Case { const char* name; float ratio; float frequency; int move; bool exact; };
    const Case cases[] = {
        {"octave up, whole bins", 2.0f, 46.0f, 46, true},
        {"two octaves up", 4.0f, 46.44f, 139, false},
        {"fifth up, half a bin", 1.5f, 47.0f, 24, false},  // 23.5 rounds to even
        {"octave down", 0.5f, 46.0f, -23, true},
        {"third down", 0.8f, 46.7f, -9, false},
    };
    const int bins = 1024;
    std::vector<float> magnitude(bins, 0.0f), phase(bins, 0.0f);
    for (int k = 44; k <= 48; ++k) {
        magnitude[static_cast<size_t>(k)] = 1.0f + 0.1f * static_cast<float>(k);
        phase[static_cast<size_t>(k)] = 0.01f * static_cast<float>(k) - 0.3f;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectralRegions regions = makeRegions(bins, {{40, 5.0f}, {52, c.frequency}, {bins, 600.0f}});
        std::vector<float> outMagnitude(bins, 9.0f), outPhase(bins, 9.0f);
        shiftRegions(regions, c.ratio, bins, magnitude.data(), phase.data(), outMagnitude.data(), outPhase.data());
        const float gain = outMagnitude[static_cast<size_t>(44 + c.move)] / magnitude[44];
        if (c.exact) EXPECT_EQ(gain, 1.0f);
        else EXPECT_TRUE(gain > 1.0f && gain < 1.106f) << gain;
        double moved = 0.0;
        for (int k = 0; k < bins; ++k) {
            const int source = k - c.move;
            const bool inLobe = source >= 44 && source <= 48;
            const size_t t = static_cast<size_t>(k);
            moved += static_cast<double>(outMagnitude[t]);
            if (!inLobe) continue;
            EXPECT_FLOAT_EQ(outMagnitude[t], magnitude[static_cast<size_t>(source)] * gain) << k;
            EXPECT_EQ(outPhase[t], phase[static_cast<size_t>(source)]) << k;
        }
        double lobe = 0.0;
        for (int k = 44; k <= 48; ++k) lobe += static_cast<double>(magnitude[static_cast<size_t>(k)]);
        EXPECT_NEAR(moved, lobe * static_cast<double>(gain), 1e-4) << "nothing but the lobe is left";
    }
}

TEST(PitchMaps, ShiftedRegionsThatOverlapAddTheirPowers) {
    // An octave down, a region at bin 20 moves by -10 and the one above it (at bin 30) by -15:
    // bins 25..29 of the first and 30..34 of the second both land on 15..19. Their powers add (they
    // are other partials, whose phases turn apart: added in magnitude an octave down sounded up to
    // 0.8 dB loud); each bin keeps the louder one's phase, the higher region's on a tie. The shift
    // tells the power it kept as it was: bins 10..29 of the first region and all of the second.
    const int bins = 64;
    std::vector<float> magnitude(bins, 1.0f), phase(bins);
    for (int k = 0; k < bins; ++k) phase[static_cast<size_t>(k)] = k < 30 ? 0.1f : -0.2f;
    magnitude[27] = 1.5f;  // lands on 17, louder than bin 32 of the second region
    SpectralRegions regions = makeRegions(bins, {{30, 20.0f}, {bins, 30.0f}});
    std::vector<float> outMagnitude(bins), outPhase(bins);
    const float kept = shiftRegions(regions, 0.5f, bins, magnitude.data(), phase.data(), outMagnitude.data(), outPhase.data());
    EXPECT_FLOAT_EQ(kept, 19.0f + 2.25f + 34.0f);
    for (int k = 0; k < bins; ++k) {
        const size_t t = static_cast<size_t>(k);
        const float expected = k == 17          ? std::sqrt(3.25f)
                               : k < 15         ? 1.0f
                               : k < 20         ? std::sqrt(2.0f)
                               : k < bins - 15  ? 1.0f
                                                : 0.0f;
        EXPECT_FLOAT_EQ(outMagnitude[t], expected) << k;
        if (k < bins - 15) {
            EXPECT_EQ(outPhase[t], k < 15 || k == 17 ? 0.1f : -0.2f) << k;
        }
    }
}

TEST(PitchMaps, ShiftIsConfinedToTheSpectrum) {
    // The 512-point transform has 256 bins: what would move past them or below bin 0 is dropped,
    // the out arrays run on past bin 255 with a guard value that must survive, and regions whose
    // frequency is no number or out of all range land nowhere. Totals in power (all magnitudes are 1).
    constexpr int bins = 256, guard = 64;
    constexpr float untouched = -7.0f;
    const std::vector<float> magnitude(bins, 1.0f), phase(bins, 0.25f);
    struct Case { const char* name; float ratio; std::vector<std::pair<int, float>> regions; float expectedTotal; };
    const Case cases[] = {
        {"up past the last bin", 4.0f, {{100, 50.0f}, {bins, 150.0f}}, 100.0f},           // moves 150 and 450
        {"down below bin 0", 0.25f, {{20, 10.0f}, {bins, 200.0f}}, 12.0f + 106.0f},        // moves -8 and -150
        {"unusable frequencies", 2.0f, {{10, std::nanf("")}, {20, 1e9f}, {30, -1e9f}, {bins, 0.0f}}, 226.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectralRegions regions = makeRegions(bins, c.regions);
        std::vector<float> outMagnitude(bins + guard, untouched), outPhase(bins + guard, untouched);
        shiftRegions(regions, c.ratio, bins, magnitude.data(), phase.data(), outMagnitude.data(), outPhase.data());
        double total = 0.0;  // power: where moved regions overlap, theirs adds
        for (int k = 0; k < bins; ++k) total += std::pow(static_cast<double>(outMagnitude[static_cast<size_t>(k)]), 2.0);
        const double expected = static_cast<double>(c.expectedTotal);
        EXPECT_NEAR(total, expected, 0.2 * expected) << "moved regions, within the level gain";
        EXPECT_GE(total, expected);
        for (int k = bins; k < bins + guard; ++k) {
            ASSERT_EQ(outMagnitude[static_cast<size_t>(k)], untouched) << "written past the spectrum at " << k;
            ASSERT_EQ(outPhase[static_cast<size_t>(k)], untouched) << "written past the spectrum at " << k;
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
