// HE-AAC conformance streams through the AAC decoder with SBR, against ffmpeg's decode of the
// same ADTS stream: length, lag, per-band energies over time and overall SNR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "decoder/aacFile.h"
#include "decoder/audioFormatHelp.h"
#include "foundation/FFT.h"
#include "Mp4Decode.h"
#include "support/InMemoryDataProvider.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace fulgortest;

namespace {

// A conformance stream remuxed to ADTS (the first `seconds` when given), decoded by ours and
// by ffmpeg.
void decodeAsAdts(const char* file, std::vector<int16_t>& ours, std::vector<int16_t>& ref, int seconds = 0) {
    const std::string dir = makeTempDir("sbradts");
    const std::string adts = dir + "/in.aac";
    const std::string cut = seconds > 0 ? " -t " + std::to_string(seconds) : "";
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + testDataPath(std::string("aac-iso/") + file) + cut +
                            " -c:a copy -f adts " + adts));
    ours = decodeAdts(adts);
    ref = ffmpegDecode(adts);
    runCommand("rm -rf " + dir);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ref.size(), ours.size());  // 2048 output samples per frame at twice the core rate
}

// Energy of 16 equal bands per window of `blocksPerWindow` Hann-windowed 2048-sample blocks, one
// channel.
std::vector<std::vector<double>> bandEnergies(const std::vector<int16_t>& pcm, int channel, size_t blocksPerWindow = 16) {
    constexpr int n = 2048, bands = 16;
    const size_t blocks = pcm.size() / 2 / n;
    std::vector<std::vector<double>> windows(blocks / blocksPerWindow, std::vector<double>(bands, 0.0));
    std::vector<float> re(n), im(n);
    for (size_t b = 0; b < windows.size() * blocksPerWindow; ++b) {
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * i / n);
            re[static_cast<size_t>(i)] = static_cast<float>(w * pcm[2 * (b * n + static_cast<size_t>(i)) + static_cast<size_t>(channel)]);
            im[static_cast<size_t>(i)] = 0.0f;
        }
        Fulgor::FFTComplex(re.data(), im.data(), 11, true);
        for (int k = 0; k < n / 2; ++k)
            windows[b / blocksPerWindow][static_cast<size_t>(k * bands / (n / 2))] +=
                double(re[static_cast<size_t>(k)]) * double(re[static_cast<size_t>(k)]) +
                double(im[static_cast<size_t>(k)]) * double(im[static_cast<size_t>(k)]);
    }
    return windows;
}

// Every band of every window (of `blocksPerWindow` blocks, from window `firstWindow` on) that
// carries energy within 40 dB of the loudest window is within `toleranceDb` of the reference.
void expectBandLevelsClose(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t blocksPerWindow,
                           size_t firstWindow, double toleranceDb, const char* what) {
    for (int ch = 0; ch < 2; ++ch) {
        const auto a = bandEnergies(ours, ch, blocksPerWindow), b = bandEnergies(ref, ch, blocksPerWindow);
        ASSERT_EQ(a.size(), b.size());
        double loudest = 0;
        for (const auto& w : b) {
            double total = 0;
            for (double e : w) total += e;
            loudest = std::max(loudest, total);
        }
        double worst = 0;
        size_t compared = 0;
        for (size_t w = firstWindow; w < a.size(); ++w)
            for (size_t k = 0; k < a[w].size(); ++k) {
                if (b[w][k] < 1e-4 * loudest) continue;
                const double diff = std::fabs(10.0 * std::log10((a[w][k] + 1e-3) / (b[w][k] + 1e-3)));
                worst = std::max(worst, diff);
                compared++;
                EXPECT_LE(diff, toleranceDb) << what << " channel " << ch << " window " << w << " band " << k;
            }
        EXPECT_GT(compared, a.size() - firstWindow);
        std::printf("%s channel %d: worst band energy difference %.2f dB over %zu bands\n", what, ch, worst, compared);
    }
}

// 16-block windows within 1.5 dB.
void expectBandEnergiesClose(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, const char* file) {
    expectBandLevelsClose(ours, ref, 16, 0, 1.5, file);
}

// Every 2048-sample block from the fourth on within `toleranceDb`.
void expectBlockBandLevelsClose(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, double toleranceDb,
                                const char* what) {
    expectBandLevelsClose(ours, ref, 1, 3, toleranceDb, what);
}

struct Case {
    const char* file;
    double minSnrDb;
};

class SbrStream : public ::testing::TestWithParam<Case> {};

TEST_P(SbrStream, MatchesFfmpegBandEnergiesOverTime) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    std::vector<int16_t> ours, ref;
    // The first 8 s keep the test quick; under the sanitizers, which look for memory faults, 3 s.
    decodeAsAdts(GetParam().file, ours, ref, fulgortest::sanitizedBuild() ? 3 : 8);
    if (HasFatalFailure()) return;

    const auto cmp = comparePcm16(ours, ref, 2, 4096);
    EXPECT_EQ(0, cmp.lagFrames);
    // The noise and sinusoid parts differ by design (random phases, no gain smoothing), so
    // the waveforms agree only as far as the SBR bands carry noise.
    EXPECT_GT(cmp.snrDb, GetParam().minSnrDb);
    std::printf("%s: SNR %.1f dB\n", GetParam().file, cmp.snrDb);

    expectBandEnergiesClose(ours, ref, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Iso, SbrStream,
                         ::testing::Values(Case{"al_sbr_cm_48_2.mp4", 25.0}, Case{"al_sbr_sr_48_2_fsaac48.mp4", 25.0}));

}  // namespace

namespace {

struct StereoImage {
    double leftOverRightDb, correlation;
};

StereoImage stereoImage(const std::vector<int16_t>& pcm) {
    double ll = 0, rr = 0, lr = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        ll += double(pcm[i]) * pcm[i];
        rr += double(pcm[i + 1]) * pcm[i + 1];
        lr += double(pcm[i]) * pcm[i + 1];
    }
    return {10.0 * std::log10(ll / rr), lr / std::sqrt(ll * rr)};
}

}  // namespace

// HE-AAC v2: mono SBR with parametric stereo (IID and IPD/OPD) against ffmpeg.
TEST(SbrPsStream, MatchesFfmpegStereoImage) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    std::vector<int16_t> ours, ref;
    // The whole stream; under the sanitizers, which look for memory faults, its first 4 s.
    decodeAsAdts("al_sbr_ps_04_new.mp4", ours, ref, fulgortest::sanitizedBuild() ? 4 : 0);
    if (HasFatalFailure()) return;
    const auto cmp = comparePcm16(ours, ref, 2, 4096);
    EXPECT_EQ(0, cmp.lagFrames);
    EXPECT_GT(cmp.snrDb, 25.0);
    std::printf("al_sbr_ps_04_new: SNR %.1f dB\n", cmp.snrDb);
    const StereoImage a = stereoImage(ours), b = stereoImage(ref);
    std::printf("L/R %.3f dB (reference %.3f), correlation %.4f (reference %.4f)\n", a.leftOverRightDb, b.leftOverRightDb,
                a.correlation, b.correlation);
    EXPECT_NEAR(b.leftOverRightDb, a.leftOverRightDb, 0.2);
    EXPECT_NEAR(b.correlation, a.correlation, 0.03);
    EXPECT_LT(a.correlation, 0.99);  // the stream is not mono
    expectBandEnergiesClose(ours, ref, "al_sbr_ps_04_new");
}

// al_sbr_ps_06_new: frames with two parametric-stereo envelopes (variable borders) and switches
// between 20 and 34 bands. Every 2048-frame block that carries signal, from the fourth on, is
// within 50 dB of ffmpeg, or within one output step where the signal is too quiet for 50 dB at
// that precision (the QMF synthesis truncates where ffmpeg rounds).
TEST(SbrPsStream, TwoEnvelopeFramesAndBandSwitchesMatchFfmpegBlockByBlock) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    std::vector<int16_t> ours, ref;
    decodeAsAdts("al_sbr_ps_06_new.mp4", ours, ref);
    if (HasFatalFailure()) return;
    for (int ch = 0; ch < 2; ++ch) {
        const auto blocks = compareBlocks(extractChannel(ours, 2, ch), extractChannel(ref, 2, ch), 2048, 3, 32.0);
        EXPECT_GT(blocks.size(), size_t(150));
        for (const auto& b : blocks)
            EXPECT_TRUE(b.snrDb >= 50.0 || b.maxAbsLsb <= 1.0)
                << "channel " << ch << " block " << b.block << ": " << b.snrDb << " dB, max " << b.maxAbsLsb;
        std::printf("al_sbr_ps_06_new channel %d: median block SNR %.1f dB\n", ch, medianSnrDb(blocks));
    }
}

// al_sbr_cm_48_5.1: HE-AAC 5.1 with one SBR payload after each element; its program configuration
// puts a centre and two pairs at the front. Every element's SBR reaches the fold-down: against
// ffmpeg's fold (`-ac 2`), which scales as ours does (the gain fit is unity), the band levels of
// every 2048-frame block agree within 3 dB and the median block is within 50 dB.
TEST(SbrMultichannel, EachElementRunsItsOwnSbr) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    const std::string path = testDataPath("aac-iso/al_sbr_cm_48_5.1.mp4");
    unsigned rate = 0;
    const auto ours = decodeMp4(path, &rate);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(48000u, rate);
    const auto ref = ffmpegDecode(path, 2);
    ASSERT_EQ(ref.size(), ours.size());
    double cross = 0, power = 0;
    for (size_t i = 2 * 3 * 2048; i < ours.size(); ++i) {
        cross += double(ours[i]) * ref[i];
        power += double(ours[i]) * ours[i];
    }
    EXPECT_NEAR(0.0, 20 * std::log10(cross / power), 0.1);
    for (int ch = 0; ch < 2; ++ch) {
        const auto blocks = compareBlocks(extractChannel(ours, 2, ch), extractChannel(ref, 2, ch), 2048, 3, 32.0);
        EXPECT_GT(blocks.size(), size_t(300));
        const double median = medianSnrDb(blocks);
        EXPECT_GE(median, 50.0) << "side " << ch;
        std::printf("al_sbr_cm_48_5.1 side %d: median block SNR %.1f dB\n", ch, median);
    }
    expectBlockBandLevelsClose(ours, ref, 3.0, "al_sbr_cm_48_5.1");
}

// The HE-AAC v2 decoder check package: one item in every signalling and container variant
// against its official decode. The first 3.5 s, where the high band is mostly tonal, are within
// 40 dB block by block; from there on the engine's own SBR noise floor differs from the standard's
// by design, so the band levels of every block are held within 3 dB. (File1.aac is another
// encode of the item, not the stream the official decode was made from.)
class SbrCheckPackage : public ::testing::TestWithParam<const char*> {};

TEST_P(SbrCheckPackage, MatchesTheOfficialDecode) {
    unsigned rate = 0;
    const auto ours = decodeMp4(testDataPath(std::string("aac-ct/") + GetParam()), &rate);
    const std::string wav = readFile(testDataPath("aac-ct/aacPlusv2.wav"));
    ASSERT_GT(wav.size(), size_t(44));
    std::vector<int16_t> reference((wav.size() - 44) / 2);
    std::memcpy(reference.data(), wav.data() + 44, reference.size() * 2);  // 16-bit stereo after a plain header
    EXPECT_EQ(44100u, rate);
    ASSERT_EQ(reference.size(), ours.size());
    for (int ch = 0; ch < 2; ++ch) {
        const auto blocks =
            compareBlocks(extractChannel(ours, 2, ch), extractChannel(reference, 2, ch), 2048, 3, 32.0);
        size_t early = 0;
        for (const auto& b : blocks) {
            if ((b.block + 1) * 2048 > size_t(3.5 * 44100)) break;
            EXPECT_GE(b.snrDb, 40.0) << GetParam() << " side " << ch << " block " << b.block;
            early++;
        }
        EXPECT_GT(early, size_t(60));
    }
    expectBlockBandLevelsClose(ours, reference, 3.0, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ct, SbrCheckPackage,
                         ::testing::Values("sbr_i-ps_i.aac", "sbr_i-ps_i.mp4", "sbr_bc-ps_i.mp4", "sbr_bc-ps_bc.mp4",
                                           "sbr_i-ps_bic.mp4", "sbr_bc-ps_i.3gp", "sbr_bic-ps_i.3gp"));
