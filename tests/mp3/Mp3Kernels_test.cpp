// The Layer III core's vector kernels (AVX2, AVX-512) against its baseline (SSE2), bit for bit:
// whole streams, and each stage on inputs chosen to reach its corners (block switching, mixed
// blocks, saturating lines, quiet and loud granules, single-channel granules, a change of kernel
// level between granules). Levels the processor does not run are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Mp3TestStreams.h"
#include "decoder/mp3/mp3DecodeContext.h"
#include "foundation/CpuFeatures.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

using Fulgor::SimdLevel;

// The levels this processor runs, lowest first; the cap is lifted again afterwards.
std::vector<SimdLevel> levels() {
    Fulgor::limitSimdLevel(SimdLevel::Avx512);
    std::vector<SimdLevel> all;
    for (int level = 0; level <= static_cast<int>(Fulgor::simdLevel()); ++level)
        all.push_back(static_cast<SimdLevel>(level));
    return all;
}

struct LevelCap {
    explicit LevelCap(SimdLevel level) { Fulgor::limitSimdLevel(level); }
    ~LevelCap() { Fulgor::limitSimdLevel(SimdLevel::Avx512); }
};

// The first index where two sample vectors differ, or -1.
template <typename T>
long firstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
    const auto where = std::mismatch(a.begin(), a.end(), b.begin());
    return where.first == a.end() ? -1 : static_cast<long>(where.first - a.begin());
}

void expectAlikeAtEveryLevel(const std::string& name, const std::function<std::vector<int16_t>()>& decode) {
    const std::vector<SimdLevel> all = levels();
    std::vector<int16_t> baseline;
    {
        LevelCap cap(SimdLevel::Baseline);
        baseline = decode();
    }
    ASSERT_FALSE(baseline.empty()) << name;
    for (const SimdLevel level : all) {
        LevelCap cap(level);
        EXPECT_EQ(firstDifference(decode(), baseline), -1) << name << " at level " << static_cast<int>(level);
    }
}

TEST(Mp3Kernels, IsoStreamsDecodeAlikeAtEveryLevel) {
    for (const char* name : {"l3-compl", "l3-he_32khz", "l3-he_44khz", "l3-he_48khz", "l3-hecommon", "l3-si",
                             "l3-si_block", "l3-si_huff", "l3-sin1k0db"}) {
        const std::string stream =
            fulgortest::readFile(fulgortest::testDataPath(std::string("mp3-iso/") + name + ".bit"));
        ASSERT_FALSE(stream.empty()) << name;
        expectAlikeAtEveryLevel(name, [&] { return mp3test::decodeWithDriver(stream); });
    }
}

// Encoder output the compliance streams do not cover: a loud stereo signal past full scale,
// clicks that switch blocks often (joint stereo), a single channel, and 48 kHz VBR.
TEST(Mp3Kernels, EncodedStreamsDecodeAlikeAtEveryLevel) {
    FULGOR_REQUIRE_TOOLS("lame", "sox");
    const std::string dir = fulgortest::makeTempDir("mp3kernels");
    struct Case {
        const char* name;
        const char* synth;
        const char* lame;
    };
    const Case cases[] = {
        {"loud", "-r 44100 -c 2 loud.wav synth 3 sine 100 sine 5000 gain 3", "-b 256"},
        {"clicks", "-r 44100 -c 2 clicks.wav synth 3 square 3 pinknoise gain -3", "-m j -b 128"},
        {"mono", "-r 44100 -c 1 mono.wav synth 3 pluck A3 pluck C4", "-b 96"},
        {"vbr48", "-r 48000 -c 2 vbr48.wav synth 3 whitenoise tremolo 5 90 gain -10", "-V 2"},
    };
    for (const Case& c : cases) {
        const std::string wav = dir + "/" + c.name + ".wav", mp3 = dir + "/" + c.name + ".mp3";
        ASSERT_EQ(fulgortest::runCommand("cd '" + dir + "' && sox -n " + c.synth + " 2>/dev/null"), 0) << c.name;
        ASSERT_EQ(fulgortest::runCommand(std::string("lame --quiet ") + c.lame + " '" + wav + "' '" + mp3 + "'"), 0);
        const std::string stream = fulgortest::readFile(mp3);
        expectAlikeAtEveryLevel(c.name, [&] { return mp3test::decodeWithCodec(stream); });
    }
    fulgortest::runCommand("rm -rf '" + dir + "'");
}

// One channel's inverse MDCT state and work areas.
struct ImdctRun {
    std::vector<int32_t> spectrum = std::vector<int32_t>(2 * MP3SpectrumStride, 0);
    std::vector<int32_t> overlap = std::vector<int32_t>(2 * 32 * MP3OverlapValues, 0);
    std::vector<int32_t> output = std::vector<int32_t>(2 * MP3ImdctStride, 0);
    mp3DecodeContext c{};
    ImdctRun() {
        c.spectrum = spectrum.data();
        c.overlap = overlap.data();
        c.imdctOutput = output.data();
        c.channels = 1;
    }
};

// Granules of random block types (long, start, short, stop, with and without the mixed flag),
// random bounds and per-subband magnitudes from silence to saturation, through MP3IMDCT at each
// level: outputs, overlaps and guard bits equal the baseline's after every granule.
TEST(Mp3Kernels, InverseMdctAlikeAtEveryLevel) {
    const std::vector<SimdLevel> all = levels();
    std::vector<ImdctRun> runs(all.size());
    std::mt19937 random(5);
    for (int granule = 0; granule < 400; ++granule) {
        const int blockType = std::uniform_int_distribution<int>(0, 3)(random);
        const bool mixed = blockType != 0 && random() % 3 == 0;
        const int bound = std::uniform_int_distribution<int>(0, 576)(random);
        std::vector<int32_t> lines(576, 0);
        for (int sb = 0; sb < 32; ++sb) {
            const int bits = std::uniform_int_distribution<int>(0, 32)(random);
            for (int k = 0; k < 18; ++k) {
                const int i = 18 * sb + k;
                if (i >= bound) break;
                if (bits == 32) {
                    lines[static_cast<size_t>(i)] = (random() & 1) ? INT32_MAX : -INT32_MAX;
                } else if (bits > 0) {
                    const int32_t peak = static_cast<int32_t>((int64_t{1} << (bits - 1)) - 1);
                    lines[static_cast<size_t>(i)] = std::uniform_int_distribution<int32_t>(-peak, peak)(random);
                }
            }
        }
        for (size_t r = 0; r < runs.size(); ++r) {
            LevelCap cap(all[r]);
            ImdctRun& run = runs[r];
            std::copy(lines.begin(), lines.end(), run.spectrum.begin());
            mp3GranuleInfo& gi = run.c.granuleInfo[0][0];
            gi = {};
            gi.block_type = blockType;
            gi.window_switching_flag = blockType != 0;
            gi.mixed_block_flag = mixed ? 1 : 0;
            run.c.nonZeroBound[0] = bound;
            (void)MP3IMDCT(&run.c, 0, 0);
        }
        for (size_t r = 1; r < runs.size(); ++r) {
            ASSERT_EQ(firstDifference(runs[r].output, runs[0].output), -1) << "granule " << granule << " level " << r;
            ASSERT_EQ(firstDifference(runs[r].overlap, runs[0].overlap), -1) << "granule " << granule << " level " << r;
            ASSERT_EQ(runs[r].c.imdctGuardBits[0], runs[0].c.imdctGuardBits[0]) << "granule " << granule;
        }
    }
}

// The synthesis with both forms of its history (the vector kernels keep doubles): granules of
// random subband samples from quiet to past full scale, single-channel and stereo in turn, at
// each level alone and with the level changing between granules, give the baseline's samples.
TEST(Mp3Kernels, SynthesisAlikeAtEveryLevelAndAcrossLevelChanges) {
    const std::vector<SimdLevel> all = levels();
    struct Run {
        std::vector<int32_t> imdct = std::vector<int32_t>(2 * MP3ImdctStride, 0);
        std::vector<int32_t> history = std::vector<int32_t>(MP3SynthesisValues, MP3HistoryOffset);
        std::vector<double> wide = std::vector<double>(MP3SynthesisValues, 0.0);
        std::vector<short> out = std::vector<short>(2 * 576);
        mp3DecodeContext c{};
        Run() {
            c.imdctOutput = imdct.data();
            c.synthesisBuffer = history.data();
            c.synthesisWide = wide.data();
        }
    };
    // One run per level, and one that changes level every granule.
    std::vector<Run> runs(all.size() + 1);
    std::mt19937 random(9);
    for (int granule = 0; granule < 300; ++granule) {
        const int channels = (granule / 3) % 2 ? 2 : 1;
        std::vector<int32_t> samples(2 * MP3ImdctStride, 0);
        int32_t guardBits[2] = {31, 31};
        for (int ch = 0; ch < channels; ++ch) {
            const int bits = std::uniform_int_distribution<int>(0, 32)(random);
            uint32_t magnitudes = 0;
            for (int i = 0; i < 576; ++i) {
                int32_t x = 0;
                if (bits == 32)
                    x = (random() & 1) ? INT32_MAX : -INT32_MAX;
                else if (bits > 0)
                    x = std::uniform_int_distribution<int32_t>(-((1 << (bits - 1)) - 1), (1 << (bits - 1)) - 1)(random);
                samples[static_cast<size_t>(ch * MP3ImdctStride + i)] = x;
                magnitudes |= static_cast<uint32_t>(x < 0 ? -x : x);
            }
            guardBits[ch] = mp3GuardBits(magnitudes);
        }
        for (size_t r = 0; r < runs.size(); ++r) {
            const SimdLevel level = r < all.size() ? all[r] : all[static_cast<size_t>(granule) % all.size()];
            LevelCap cap(level);
            Run& run = runs[r];
            run.imdct = samples;
            run.c.channels = channels;
            run.c.imdctGuardBits[0] = guardBits[0];
            run.c.imdctGuardBits[1] = guardBits[1];
            MP3Subband(&run.c, run.out.data());
        }
        for (size_t r = 1; r < runs.size(); ++r)
            ASSERT_EQ(firstDifference(runs[r].out, runs[0].out), -1) << "granule " << granule << " run " << r;
    }
}

// Dequantisation of random lines (most below 16, some up to the escape maximum) at exponents
// inside and outside the vector kernel's range, and at every length up to a long band.
TEST(Mp3Kernels, DequantisationAlikeAtEveryLevel) {
    const std::vector<SimdLevel> all = levels();
    std::mt19937 random(3);
    for (int trial = 0; trial < 3000; ++trial) {
        const int count = std::uniform_int_distribution<int>(1, 60)(random);
        const int exponent = std::uniform_int_distribution<int>(-20, 160)(random);
        std::vector<int> source(static_cast<size_t>(count));
        for (int& x : source) {
            const int magnitude = random() % 8 == 0 ? std::uniform_int_distribution<int>(0, 8206)(random)
                                                    : std::uniform_int_distribution<int>(0, 15)(random);
            x = (random() & 1) ? -magnitude : magnitude;
        }
        std::vector<int> baseline(source.size());
        int baselineOr = 0;
        {
            LevelCap cap(SimdLevel::Baseline);
            baselineOr = fastDequantBlock(source.data(), baseline.data(), count, exponent);
        }
        for (const SimdLevel level : all) {
            LevelCap cap(level);
            std::vector<int> ours(source.size());
            EXPECT_EQ(fastDequantBlock(source.data(), ours.data(), count, exponent), baselineOr);
            ASSERT_EQ(firstDifference(ours, baseline), -1) << "trial " << trial << " exponent " << exponent;
        }
    }
}

}  // namespace
