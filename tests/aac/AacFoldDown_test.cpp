// Multichannel AAC folded down to stereo: the conformance streams against ffmpeg's own fold-down,
// a table of channel configurations built from tones placed one per channel, and the proof that
// mono and stereo streams decode exactly as they did before folding existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "aac/BitWriter.h"
#include "sbr/Mp4Decode.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

using namespace fulgortest;

namespace {

uint64_t fnv1a(const std::vector<int16_t>& pcm) {
    uint64_t h = 1469598103934665603ull;
    for (int16_t s : pcm) {
        for (int byte = 0; byte < 2; byte++) {
            h ^= uint8_t(uint16_t(s) >> (8 * byte));
            h *= 1099511628211ull;
        }
    }
    return h;
}

struct HashCase {
    const char* file;
    size_t samples;   // interleaved stereo samples of the whole decode
    uint64_t hash;    // FNV-1a of them, little-endian
};

}  // namespace

// Mono and stereo streams (LC, HE-AAC, parametric stereo; MP4 and ADTS) give the same samples as
// the decoder gave before it placed and folded channels: the figures were taken from that
// decoder.
class AacUnchangedOutput : public ::testing::TestWithParam<HashCase> {};

TEST_P(AacUnchangedOutput, MonoAndStereoStreamsDecodeBitIdentically) {
    const HashCase& c = GetParam();
    unsigned rate = 0;
    const auto pcm = decodeMp4(testDataPath(c.file), &rate);
    ASSERT_FALSE(pcm.empty()) << c.file;
    EXPECT_EQ(c.samples, pcm.size()) << c.file;
    EXPECT_EQ(c.hash, fnv1a(pcm)) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Aac, AacUnchangedOutput,
    ::testing::Values(
        HashCase{"aac-iso/al04_44.mp4", 727040, 0x1368aa4777de7483ull},
        HashCase{"aac-iso/al05_44.mp4", 655360, 0x603c51ae1a2e3c62ull},
        HashCase{"aac-iso/al18_44.mp4", 5761024, 0x59877f0f1dcf6ec7ull},
        HashCase{"aac-iso/ap05_48.mp4", 188416, 0xb21cbd586f0059b0ull},
        HashCase{"aac-iso/al_sbr_cm_48_2.mp4", 3088384, 0xdf1798d4928ba8ddull},
        HashCase{"aac-iso/al_sbr_sr_48_2_fsaac48.mp4", 4702208, 0xd8fe3c6afc4404f1ull},
        HashCase{"aac-iso/al_sbr_ps_04_new.mp4", 434176, 0xa059e4b39dedea41ull},
        HashCase{"aac-iso/al_sbr_ps_06_new.mp4", 868352, 0xce6660e7e88afa76ull},
        HashCase{"aac-ct/File1.aac", 692224, 0x0b40ae5a963697b8ull},
        HashCase{"aac-ct/sbr_i-ps_i.mp4", 692224, 0xba42e7d606700993ull},
        HashCase{"aac-ct/sbr_bc-ps_bc.mp4", 692224, 0xba42e7d606700993ull},
        HashCase{"containers-tags/102400samples_qt-lc-aac.m4a", 210944, 0xab6ccd5c79665ac3ull},
        HashCase{"containers-tags/ct_faac-adts.aac", 1763328, 0xac0756828b953646ull},
        HashCase{"containers-tags/mutagen-has-tags.m4a", 327680, 0x66fb17eebe150383ull}));

namespace {

constexpr double kMinus3dB = 0.70710678118654752;
constexpr size_t kStartupFrames = 3 * 1024;  // aacFile's two silent frames and the start-up frame

// A speaker's fold-down weights (left, right) before normalisation, as the standard coefficients
// give them: front 1, centre and surround 0.7071, a centred surround 0.5 on each side, LFE 0.
struct Weight {
    double left, right;
};
constexpr Weight kFL{1, 0}, kFR{0, 1}, kFC{kMinus3dB, kMinus3dB}, kLFE{0, 0}, kSL{kMinus3dB, 0}, kSR{0, kMinus3dB},
    kBC{0.5, 0.5};

// 1 over the larger side's weight sum (when above 1): what keeps full-scale channels from clipping.
double normalisation(const std::vector<Weight>& weights) {
    double left = 0, right = 0;
    for (const Weight& w : weights) {
        left += w.left;
        right += w.right;
    }
    return 1.0 / std::max({1.0, left, right});
}

// ffmpeg's decode of every channel of the file, folded here with the standard weights of the
// speakers it names, rounded to 16 bits.
std::vector<int16_t> foldedReference(const std::vector<int16_t>& native, const std::vector<Weight>& speakers) {
    const size_t channels = speakers.size(), frames = native.size() / channels;
    const double scale = normalisation(speakers);
    std::vector<int16_t> out(2 * frames);
    for (size_t n = 0; n < frames; n++) {
        double left = 0, right = 0;
        for (size_t c = 0; c < channels; c++) {
            left += speakers[c].left * native[n * channels + c];
            right += speakers[c].right * native[n * channels + c];
        }
        out[2 * n] = int16_t(std::clamp(std::lround(left * scale), -32768l, 32767l));
        out[2 * n + 1] = int16_t(std::clamp(std::lround(right * scale), -32768l, 32767l));
    }
    return out;
}

// The gain that best maps ours onto the reference (least squares over both sides).
double gainFit(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    double cross = 0, power = 0;
    for (size_t i = 0; i < std::min(ours.size(), reference.size()); i++) {
        cross += double(ours[i]) * reference[i];
        power += double(ours[i]) * ours[i];
    }
    return power > 0 ? cross / power : 0;
}

std::vector<int16_t> scaled(const std::vector<int16_t>& pcm, double gain) {
    std::vector<int16_t> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); i++) out[i] = int16_t(std::clamp(std::lround(gain * pcm[i]), -32768l, 32767l));
    return out;
}

struct IsoFoldCase {
    const char* file;
    std::vector<Weight> speakers;  // of ffmpeg's channels, in its order
};

}  // namespace

// The LC conformance streams of three and six channels. Ours against ffmpeg's own channels folded
// with the standard weights (every channel, to the last step: the fold's two roundings allow 2),
// and against ffmpeg's fold-down (`-ac 2`) after one gain fit, which must be unity: ffmpeg
// scales its fold the same way. al07_96 couples one signal into both pairs; al15_44 moves its
// audio into an independently switched coupling element after about a second, and its program
// configuration puts a centre and two pairs at the front.
class AacIsoFoldDown : public ::testing::TestWithParam<IsoFoldCase> {};

TEST_P(AacIsoFoldDown, MatchesFfmpegChannelsAndItsFoldDown) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    const IsoFoldCase& c = GetParam();
    const std::string path = testDataPath(std::string("aac-iso/") + c.file);
    unsigned rate = 0;
    const auto ours = decodeMp4(path, &rate);
    ASSERT_GT(ours.size(), 2 * kStartupFrames) << c.file;
    const auto native = ffmpegDecode(path, 0);
    ASSERT_FALSE(native.empty());
    const auto folded = foldedReference(native, c.speakers);
    double worstRms = 0;
    for (int ch = 0; ch < 2; ch++) {
        const auto mine = extractChannel(ours, 2, ch), theirs = extractChannel(folded, 2, ch);
        const auto blocks = compareBlocks(mine, theirs, 1024, 3, 0.0);
        ASSERT_GT(blocks.size(), size_t(rate / 1024)) << c.file;
        for (const auto& b : blocks)
            EXPECT_TRUE(b.maxAbsLsb <= 2.0 || b.snrDb >= 60.0)
                << c.file << " side " << ch << " block " << b.block << ": max " << b.maxAbsLsb << ", " << b.snrDb << " dB";
        const auto whole = comparePcm16AtLag(std::vector<int16_t>(mine.begin() + kStartupFrames, mine.end()),
                                             std::vector<int16_t>(theirs.begin() + kStartupFrames, theirs.end()), 1, 0);
        EXPECT_LE(whole.rmsLsb, 0.75) << c.file << " side " << ch;
        worstRms = std::max(worstRms, whole.rmsLsb);
    }

    const auto reference = ffmpegDecode(path, 2);
    const std::vector<int16_t> mine(ours.begin() + 2 * kStartupFrames, ours.end());
    const std::vector<int16_t> theirs(reference.begin() + 2 * kStartupFrames, reference.end());
    const double gain = gainFit(mine, theirs);
    EXPECT_NEAR(0.0, 20 * std::log10(gain), 0.1) << c.file;
    const auto fitted = scaled(ours, gain);
    double medians[2];
    for (int ch = 0; ch < 2; ch++) {
        const auto blocks =
            compareBlocks(extractChannel(fitted, 2, ch), extractChannel(reference, 2, ch), 2048, 2, 32.0);
        ASSERT_GT(blocks.size(), size_t(rate / 2048)) << c.file;
        medians[ch] = medianSnrDb(blocks);
        EXPECT_GE(medians[ch], 30.0) << c.file << " side " << ch;
    }
    std::printf("%s: against ffmpeg's channels RMS %.2f LSB at most; against -ac 2 gain %+.3f dB, median block "
                "SNR %.1f / %.1f dB\n",
                c.file, worstRms, 20 * std::log10(gain), medians[0], medians[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Aac, AacIsoFoldDown,
    ::testing::Values(IsoFoldCase{"al06_44.mp4", {kFL, kFR, kFC}},
                      IsoFoldCase{"al07_96.mp4", {kFL, kFR, kFC, kLFE, kSL, kSR}},
                      IsoFoldCase{"al15_44.mp4", {kFL, kFR, kFC, kLFE, kFL, kFR}}),
    [](const ::testing::TestParamInfo<IsoFoldCase>& p) {
        std::string name = p.param.file;
        return name.substr(0, name.find('.'));
    });

namespace {

constexpr int kToneRate = 48000;
constexpr double kToneAmplitude = 0.25;  // of full scale, each channel
constexpr int kToneFrequencies[8] = {300, 500, 700, 1100, 1300, 1700, 1900, 2300};
constexpr int kLowFrequencyTone = 80;    // what an LFE channel carries

// Programs are built onto ffmpeg's 5.1 stream: a program configuration element before each block
// (or before the first only) and channel configuration 0 in the ADTS headers.
enum class Program { None, EveryBlock, FirstBlock };

struct ConfigCase {
    const char* name;
    const char* layout;            // ffmpeg's name of the encoded layout
    std::vector<Weight> expected;  // where each source channel, in ffmpeg's order, must land
    Program program = Program::None;
};

int toneOf(const ConfigCase& c, size_t channel) {
    const Weight& w = c.expected[channel];
    return w.left == 0 && w.right == 0 ? kLowFrequencyTone : kToneFrequencies[channel];
}

// ffmpeg's AAC-LC encode (ADTS) of sox tones, one per channel, made once per build tree.
std::string encodedTones(const ConfigCase& c) {
    const size_t channels = c.expected.size();
    std::string synth, map;
    for (size_t i = 0; i < channels; i++) {
        synth += " sine " + std::to_string(toneOf(c, i));
        map += (i ? "|" : "") + std::to_string(i);
    }
    const std::string command = "sox -V1 -n -r " + std::to_string(kToneRate) + " -b 16 -c " + std::to_string(channels) +
                                " -t wav - synth 2" + synth + " vol " + std::to_string(kToneAmplitude) +
                                " | ffmpeg -nostdin -v error -y -i - -af 'channelmap=map=" + map +
                                ":channel_layout=" + c.layout + "' -c:a aac -b:a " + std::to_string(64 * channels) +
                                "k -f adts ";
    return cachedTestFile(std::string("tones-") + c.layout + ".aac", command, [&](const std::string& path) {
        return runCommand(command + "'" + path + "'") == 0;
    });
}

// A program configuration element for ffmpeg's 5.1 elements (SCE 0, CPE 0, CPE 1, LFE 0) with the
// pairs swapped: the second pair at the front, the first at the back.
std::vector<uint8_t> swappedPairsProgram() {
    BitWriter w;
    w.put(5, 3);  // PCE
    w.put(0, 4);  // instance tag
    w.put(1, 2);  // LC
    w.put(3, 4);  // 48000 Hz
    w.put(2, 4);  // front elements
    w.put(0, 4);  // side
    w.put(1, 4);  // back
    w.put(1, 2);  // LFE
    w.put(0, 3);  // associated data
    w.put(0, 4);  // coupling
    w.put(0, 3);  // no mono, stereo or matrix mixdown
    w.put(0, 1), w.put(0, 4);  // front: SCE 0 (the centre)
    w.put(1, 1), w.put(1, 4);  // front: CPE 1
    w.put(1, 1), w.put(0, 4);  // back: CPE 0
    w.put(0, 4);               // LFE 0
    while (w.bits % 8) w.put(0, 1);
    w.put(0, 8);  // no comment
    return w.bytes;
}

// The ADTS stream with its channel configuration cleared and the program before each block's
// elements (every block, or the first).
std::string withProgram(const std::string& adts, Program program) {
    const std::vector<uint8_t> pce = swappedPairsProgram();
    std::string out;
    size_t at = 0;
    bool first = true;
    while (at + 7 <= adts.size()) {
        const auto* h = reinterpret_cast<const uint8_t*>(adts.data() + at);
        const size_t length = size_t(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        if (h[0] != 0xFF || (h[1] & 0xF7) != 0xF1 || length < 7 || at + length > adts.size()) return {};
        const bool insert = program == Program::EveryBlock || first;
        const size_t newLength = length + (insert ? pce.size() : 0);
        uint8_t header[7];
        std::copy(h, h + 7, header);
        header[2] = uint8_t(header[2] & ~1);
        header[3] = uint8_t((header[3] & 0x3C) | (newLength >> 11));
        header[4] = uint8_t(newLength >> 3);
        header[5] = uint8_t((header[5] & 0x1F) | ((newLength & 7) << 5));
        out.append(reinterpret_cast<const char*>(header), 7);
        if (insert) out.append(pce.begin(), pce.end());
        out.append(adts, at + 7, length - 7);
        at += length;
        first = false;
    }
    return out;
}

std::string streamFor(const ConfigCase& c) {
    const std::string encoded = encodedTones(c);
    if (encoded.empty() || c.program == Program::None) return encoded;
    const std::string name = std::string("tones-") + c.name + ".aac";
    return cachedTestFile(name, encoded + (c.program == Program::EveryBlock ? " every" : " first"),
                          [&](const std::string& path) {
                              const std::string built = withProgram(readFile(encoded), c.program);
                              std::ofstream file(path, std::ios::binary);
                              file.write(built.data(), std::streamsize(built.size()));
                              return !built.empty() && bool(file);
                          });
}

// Amplitude (of full scale) of the tone at `frequency` in one side over one second from 0.5 s.
double toneAmplitude(const std::vector<int16_t>& stereo, int side, int frequency) {
    const size_t start = kToneRate / 2, count = kToneRate;
    if (stereo.size() < 2 * (start + count)) return -1;
    double re = 0, im = 0, windowSum = 0;
    for (size_t n = 0; n < count; n++) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / double(count));
        const double phase = 2 * M_PI * frequency * double(n) / kToneRate;
        const double x = stereo[2 * (start + n) + size_t(side)] / 32768.0;
        re += w * x * std::cos(phase);
        im -= w * x * std::sin(phase);
        windowSum += w;
    }
    return 2 * std::hypot(re, im) / windowSum;
}

}  // namespace

// Tones placed one per channel in each channel configuration ffmpeg encodes (3 to 7; quad and
// 2.1 it writes with a program configuration) and in programs built on its 5.1 stream: each
// tone lands on its side with the weight of its speaker and the fold's normalisation, through
// the file reader and through the frame decoder's own header search. ffmpeg writes 7.1 as
// configuration 7, which places its second pair (the encoder's side pair) at the front.
class AacChannelConfigurations : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(AacChannelConfigurations, EachChannelLandsOnItsSideWithItsWeight) {
    FULGOR_REQUIRE_TOOLS("sox", "ffmpeg");
    const ConfigCase& c = GetParam();
    const std::string path = streamFor(c);
    ASSERT_FALSE(path.empty()) << c.name;
    unsigned rate = 0;
    const std::vector<int16_t> decodes[2] = {decodeMp4(path, &rate), decodeAdts(path)};
    const double scale = normalisation(c.expected);
    double worstDb = 0, loudestStray = 0;
    for (const auto& pcm : decodes) {
        ASSERT_FALSE(pcm.empty()) << c.name;
        for (size_t ch = 0; ch < c.expected.size(); ch++) {
            const double weights[2] = {c.expected[ch].left, c.expected[ch].right};
            for (int side = 0; side < 2; side++) {
                const double got = toneAmplitude(pcm, side, toneOf(c, ch));
                const double want = kToneAmplitude * weights[side] * scale;
                if (want == 0) {
                    EXPECT_LT(got, kToneAmplitude * 0.01) << c.name << " channel " << ch << " side " << side;
                    loudestStray = std::max(loudestStray, got);
                } else {
                    EXPECT_NEAR(0.0, 20 * std::log10(got / want), 0.5)
                        << c.name << " channel " << ch << " side " << side << ": " << got << " for " << want;
                    worstDb = std::max(worstDb, std::fabs(20 * std::log10(got / want)));
                }
            }
        }
    }
    std::printf("%s: weights within %.2f dB; where a tone must not be, at most %.1f dB of its level\n", c.name, worstDb,
                20 * std::log10(std::max(loudestStray, 1e-9) / kToneAmplitude));
}

INSTANTIATE_TEST_SUITE_P(
    Aac, AacChannelConfigurations,
    ::testing::Values(ConfigCase{"three", "3.0", {kFL, kFR, kFC}},
                      ConfigCase{"four", "4.0", {kFL, kFR, kFC, kBC}},
                      ConfigCase{"five", "5.0", {kFL, kFR, kFC, kSL, kSR}},
                      ConfigCase{"fiveOne", "5.1", {kFL, kFR, kFC, kLFE, kSL, kSR}},
                      ConfigCase{"sevenOne", "7.1", {kFL, kFR, kFC, kLFE, kSL, kSR, kFL, kFR}},
                      ConfigCase{"quadProgram", "quad", {kFL, kFR, kSL, kSR}},
                      ConfigCase{"twoOneProgram", "2.1", {kFL, kFR, kLFE}},
                      ConfigCase{"swappedPairsEveryBlock", "5.1", {kSL, kSR, kFC, kLFE, kFL, kFR}, Program::EveryBlock},
                      ConfigCase{"swappedPairsFirstBlock", "5.1", {kSL, kSR, kFC, kLFE, kFL, kFR}, Program::FirstBlock}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });
