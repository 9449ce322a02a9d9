// aacFile against independent decodes: ffmpeg-encoded ADTS and M4A files made here, the ISO
// conformance streams, a stems file and a tagged file built here; seeking against a linear decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/aacFile.h"
#include "decoder/audioFormatHelp.h"
#include "foundation/ByteOrder.h"
#include "support/InMemoryDataProvider.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "support/Requirements.h"

using namespace fulgortest;

namespace {

constexpr int kStartupFrames = 3 * 1024;  // two silent frames, then the start-up frame

std::string here() { return sourceDir() + "/tests/aac/"; }

struct Opened {
    bool ok = false;
    int duration = 0;
    unsigned rate = 0, framesPerChunk = 0, endOffset = 0;
    bool buffering = false;
    Fulgor::audioFormatHelp help{};
};

// The file keeps a pointer to the result's duration: keep the result while the file is used.
Opened openFile(Fulgor::aacFile& file, InMemoryDataProvider& reader, bool quick = false) {
    Opened o;
    o.help.formatHint = Fulgor::FormatHintNone;
    o.ok = file.open(&reader, 0, &o.help, &o.duration, &o.rate, &o.framesPerChunk, &o.endOffset, quick, &o.buffering);
    return o;
}

// Decodes the whole file after a quick seek to 0, as the decoder front end does after open.
std::vector<int16_t> decodeAll(Fulgor::aacFile& file, unsigned request = 4096) {
    int position = -1;
    EXPECT_EQ(Fulgor::Decoder_Success, file.seek(0, false, &position));
    std::vector<int16_t> pcm;
    std::vector<short> out(2 * (request > 2048 ? request : 2048));
    for (int guard = 0; guard < 100000; guard++) {
        unsigned frames = request;
        const auto r = file.decode(out.data(), &frames);
        pcm.insert(pcm.end(), out.begin(), out.begin() + 2 * frames);
        if (r != Fulgor::Decoder_Success) break;
    }
    return pcm;
}

std::vector<int16_t> decodePath(const std::string& path, int stemsIndex = 0, Opened* opened = nullptr) {
    InMemoryDataProvider reader(readFile(path));
    Fulgor::aacFile file(stemsIndex);
    Opened o = openFile(file, reader);
    if (opened) *opened = o;
    if (!o.ok) return {};
    return decodeAll(file);
}

std::vector<int16_t> dropStartup(const std::vector<int16_t>& pcm) {
    if (pcm.size() < 2 * kStartupFrames) return {};
    return std::vector<int16_t>(pcm.begin() + 2 * kStartupFrames, pcm.end());
}

// Reference decoders put their first output at a whole number of AAC frames from ours (priming
// and start-up frames); comparing at those lags only keeps the comparison fast.
PcmComparison compareAtFrameLags(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    PcmComparison best;
    best.snrDb = -1e9;
    for (long lag = -4096; lag <= 4096; lag += 1024) {
        const auto cmp = comparePcm16AtLag(ours, reference, 1, lag);
        if (cmp.comparedFrames > 0 && cmp.snrDb > best.snrDb) best = cmp;
    }
    return best;
}

// ffmpeg's decode in the file's own channel layout (asking for two channels would play a mono
// file 3 dB down on each side).
std::vector<int16_t> referenceChannels(const std::string& path) { return ffmpegDecode(path, 0); }

// make_signal.py's signal (its arguments after the output path) encoded by ffmpeg with the given
// options into `container` ("m4a" or "adts"); made once per build tree and shared by every stage.
std::string encodedSignal(const std::string& signalArgs, const std::string& options, const std::string& container) {
    const std::string script = here() + "make_signal.py";
    const std::string format = container == "adts" ? " -f adts " : " -f ipod ";
    const std::string name = container == "adts" ? "aac-signal.aac" : "aac-signal.m4a";  // the recipe keys it
    const std::string recipe = "make_signal.py " + signalArgs + " " + textDigest(readFile(script)) +
                               " | ffmpeg -c:a aac " + options + format;
    return cachedTestFile(name, recipe, [&](const std::string& path) {
        const std::string wav = path + ".wav";
        const bool made = runCommand("/usr/bin/python3 " + script + " " + wav + " " + signalArgs) == 0 &&
                          runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac " + options + format + path) == 0;
        std::remove(wav.c_str());
        return made;
    });
}

}  // namespace

struct EncodeCase {
    const char* name;
    const char* container;  // "adts" or "m4a"
    int rate;
    int channels;
    const char* options;    // extra encoder options
};

class AacEncodes : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(AacEncodes, MatchesFfmpegDecode) {
    const EncodeCase& c = GetParam();
    const std::string coded = encodedSignal(std::to_string(c.rate) + " " + std::to_string(c.channels) + " 1.5",
                                            std::string("-aac_pns 0 ") + c.options,
                                            std::string(c.container) == "adts" ? "adts" : "m4a");
    ASSERT_FALSE(coded.empty());
    Opened o;
    const auto ours = decodePath(coded, 0, &o);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(unsigned(c.rate), o.rate);
    EXPECT_EQ(1024u, o.framesPerChunk);
    const auto reference = referenceChannels(coded);
    ASSERT_FALSE(reference.empty());
    const auto trimmed = dropStartup(ours);
    for (int ch = 0; ch < 2; ch++) {
        // Mono plays on both sides.
        const auto mine = extractChannel(trimmed, 2, ch);
        const auto theirs = extractChannel(reference, c.channels, c.channels == 1 ? 0 : ch);
        const auto cmp = compareAtFrameLags(mine, theirs);
        EXPECT_GE(cmp.snrDb, 80.0) << c.name << " channel " << ch << " lag " << cmp.lagFrames << " max "
                                   << cmp.maxAbsLsb;
        EXPECT_LE(cmp.maxAbsLsb, 1.0) << c.name;
        EXPECT_GT(cmp.comparedFrames, size_t(c.rate));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Aac, AacEncodes,
    ::testing::Values(EncodeCase{"adts_stereo_44k", "adts", 44100, 2, "-b:a 128k"},
                      EncodeCase{"m4a_stereo_48k", "m4a", 48000, 2, "-b:a 160k"},
                      EncodeCase{"adts_mono_8k", "adts", 8000, 1, "-b:a 24k"},
                      EncodeCase{"m4a_mono_11k", "m4a", 11025, 1, "-b:a 32k"},
                      EncodeCase{"m4a_stereo_16k", "m4a", 16000, 2, "-b:a 48k"},
                      EncodeCase{"adts_stereo_22k", "adts", 22050, 2, "-b:a 64k"},
                      EncodeCase{"m4a_mono_32k", "m4a", 32000, 1, "-b:a 64k"},
                      EncodeCase{"adts_stereo_96k", "adts", 96000, 2, "-b:a 256k"},
                      EncodeCase{"m4a_stereo_tns_off", "m4a", 44100, 2, "-b:a 128k -aac_tns 0"},
                      EncodeCase{"m4a_stereo_ms_forced", "m4a", 44100, 2, "-b:a 96k -aac_ms 1 -aac_is 0"},
                      EncodeCase{"adts_stereo_ms_off", "adts", 44100, 2, "-b:a 96k -aac_ms 0"},
                      EncodeCase{"adts_stereo_intensity", "adts", 44100, 2, "-b:a 40k -aac_is 1"}),
    [](const ::testing::TestParamInfo<EncodeCase>& p) { return std::string(p.param.name); });

TEST(AacFile, NoiseSubstitutionKeepsBandEnergies) {
    const std::string dir = makeTempDir("aacpns");
    const std::string m4a = encodedSignal("44100 2 2 noise", "-b:a 64k -aac_pns 1", "m4a");
    ASSERT_FALSE(m4a.empty());
    const auto ours = dropStartup(decodePath(m4a));
    const auto reference = ffmpegDecode(m4a);
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(writePcm16(dir + "/ours.raw", ours));
    ASSERT_TRUE(writePcm16(dir + "/ref.raw", reference));
    EXPECT_EQ(0, runCommand("/usr/bin/python3 " + here() + "band_energies.py " + dir + "/ours.raw " + dir +
                            "/ref.raw 44100 1.0"));
}

struct IsoCase {
    const char* file;
    int channels;      // in the file
    int leftSource;    // ffmpeg output channel that our left side carries
    int rightSource;
};

class AacIsoStreams : public ::testing::TestWithParam<IsoCase> {};

// The mono and stereo LC streams against ffmpeg's channels (mono plays on both sides). Streams
// of more channels fold down: AacFoldDown_test.cpp compares them.
TEST_P(AacIsoStreams, LowComplexityMatchesFfmpeg) {
    const IsoCase& c = GetParam();
    const std::string path = testDataPath(std::string("aac-iso/") + c.file);
    Opened o;
    const auto ours = dropStartup(decodePath(path, 0, &o));
    ASSERT_TRUE(o.ok) << c.file;
    const auto reference = referenceChannels(path);
    ASSERT_FALSE(reference.empty());
    const int sources[2] = {c.leftSource, c.rightSource};
    for (int ch = 0; ch < 2; ch++) {
        const auto cmp =
            compareAtFrameLags(extractChannel(ours, 2, ch), extractChannel(reference, c.channels, sources[ch]));
        // Output truncates toward zero where ffmpeg rounds: at most one step apart.
        EXPECT_LE(cmp.maxAbsLsb, 1.0) << c.file << " channel " << ch << " lag " << cmp.lagFrames;
        EXPECT_LE(cmp.rmsLsb, 0.75) << c.file << " channel " << ch;
        EXPECT_GT(cmp.comparedFrames, size_t(o.rate)) << c.file;
    }
}

INSTANTIATE_TEST_SUITE_P(Aac, AacIsoStreams,
                         ::testing::Values(IsoCase{"al04_44.mp4", 1, 0, 0}, IsoCase{"al05_44.mp4", 2, 0, 1}));

// al17_44 carries two single channel elements (instance tags 0 and 15) whose order in the block
// changes from block to block; the program configuration of its MP4 decoder configuration places
// them left and right by tag, and ffmpeg's ADTS remux carries that program in its first frame.
// Both decode as ffmpeg does in every block: each channel keeps its own place and filter-bank
// history whatever the order (read in block order, the channels swapped and every order change
// overlapped the other channel's history).
TEST(AacFile, TwoSingleChannelsArePlacedByTheirProgram) {
    const std::string dir = makeTempDir("aacal17");
    const std::string mp4 = testDataPath("aac-iso/al17_44.mp4"), adts = dir + "/al17.aac";
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + mp4 + " -c copy -f adts " + adts));
    for (const std::string& path : {mp4, adts}) {
        Opened o;
        const auto ours = decodePath(path, 0, &o);
        ASSERT_TRUE(o.ok) << path;
        const auto reference = ffmpegDecode(path, 2);
        ASSERT_EQ(ours.size(), reference.size()) << path;
        for (int ch = 0; ch < 2; ch++) {
            const auto blocks = compareBlocks(extractChannel(ours, 2, ch), extractChannel(reference, 2, ch), 1024, 3, 0.0);
            EXPECT_GT(blocks.size(), size_t(300));
            for (const auto& b : blocks) EXPECT_LE(b.maxAbsLsb, 1.0) << path << " channel " << ch << " block " << b.block;
        }
    }
}

// al18_44 codes every band of every block as noise (mono, KBD windows), so no two decoders agree
// sample by sample: its band energies must, third-octave bands in 10-second segments within 1 dB
// of ffmpeg's.
TEST(AacFile, NoiseOnlyStreamKeepsBandEnergies) {
    const std::string path = testDataPath("aac-iso/al18_44.mp4");
    const std::string dir = makeTempDir("aacal18");
    const auto ours = decodePath(path);
    const auto mono = ffmpegDecode(path, 0);  // ffmpeg's own mono to stereo would lower the level
    std::vector<int16_t> reference;
    for (const int16_t v : mono) reference.insert(reference.end(), {v, v});
    ASSERT_EQ(ours.size(), reference.size());
    ASSERT_TRUE(writePcm16(dir + "/ours.raw", dropStartup(ours)));
    ASSERT_TRUE(writePcm16(dir + "/ref.raw", dropStartup(reference)));
    EXPECT_EQ(0, runCommand("/usr/bin/python3 " + here() + "band_energies.py " + dir + "/ours.raw " + dir +
                            "/ref.raw 44100 1.0 3 10 -80"));
}

namespace {

// Decodes one frame per call until the call does not succeed; returns that result.
Fulgor::Decoder_Return decodeFrameByFrame(Fulgor::aacFile& file, std::vector<int16_t>& pcm) {
    int position = -1;
    EXPECT_EQ(Fulgor::Decoder_Success, file.seek(0, false, &position));
    std::vector<short> out(2 * 1024);
    for (;;) {
        unsigned frames = 1024;
        const auto r = file.decode(out.data(), &frames);
        pcm.insert(pcm.end(), out.begin(), out.begin() + 2 * frames);
        if (r != Fulgor::Decoder_Success) return r;
        if (frames == 0) return r;
    }
}

bool silentBlock(const std::vector<int16_t>& pcm, size_t block) {
    for (size_t i = block * 2048; i < (block + 1) * 2048; i++) {
        if (pcm[i] != 0) return false;
    }
    return true;
}

}  // namespace

// ap05_48 is a long-term prediction stream. The decoder configuration's object type is not
// examined and prediction data is read as Main-profile prediction data, so every block that
// carries long-term prediction fails to parse. Each failed block plays as silence and the next
// block starts from silence; the others match ffmpeg within one step. Blocks 88 to 95 are the
// stream's first eight failures in a row: the call for block 95 fails, and so does every retry,
// until a seek moves past them.
TEST(AacFile, LongTermPredictionBlocksFailCleanly) {
    const std::string path = testDataPath("aac-iso/ap05_48.mp4");
    InMemoryDataProvider reader(readFile(path));
    Fulgor::aacFile file(0);
    const Opened o = openFile(file, reader);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(891 * 1024, o.duration);
    std::vector<int16_t> ours;
    EXPECT_EQ(Fulgor::Decoder_Error, decodeFrameByFrame(file, ours));
    ASSERT_EQ(size_t(95 * 2048), ours.size());
    const auto reference = ffmpegDecode(path, 2);
    ASSERT_EQ(size_t(o.duration) * 2, reference.size());
    int exact = 0, failed = 0;
    for (size_t block = 3; block < 95; block++) {
        if (silentBlock(ours, block)) {
            failed += !silentBlock(reference, block);
            continue;
        }
        int worst = 0;
        for (size_t i = block * 2048; i < (block + 1) * 2048; i++) worst = std::max(worst, std::abs(ours[i] - reference[i]));
        if (worst <= 1) {
            exact++;
        } else {
            EXPECT_TRUE(silentBlock(ours, block - 1)) << "block " << block << " differs by " << worst;
        }
    }
    EXPECT_GE(failed, 12);
    EXPECT_GE(exact, 40);
    std::vector<short> out(2 * 1024);
    unsigned frames = 1024;
    EXPECT_EQ(Fulgor::Decoder_Error, file.decode(out.data(), &frames));
    EXPECT_EQ(0u, frames);
    EXPECT_EQ(891 * 1024, o.duration);
    // Past the failures decoding goes on, in step with the frame table.
    int position = -1;
    ASSERT_EQ(Fulgor::Decoder_Success, file.seek(100 * 1024, true, &position));
    EXPECT_EQ(100 * 1024, position);
    frames = 1024;
    EXPECT_EQ(Fulgor::Decoder_Success, file.decode(out.data(), &frames));
    EXPECT_EQ(1024u, frames);
}

// am05_44 is a Main-profile stream: its prediction data is parsed and ignored. Every block
// carries six channels and a coupling element; every block is delivered and the file plays to
// its end. From block 34 on the stream codes little more than prediction residuals, which come
// out as silence.
TEST(AacFile, MainProfileSevenChannelBlocksPlayToTheEnd) {
    const std::string path = testDataPath("aac-iso/am05_44.mp4");
    InMemoryDataProvider reader(readFile(path));
    Fulgor::aacFile file(0);
    const Opened o = openFile(file, reader);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(130 * 1024, o.duration);
    std::vector<int16_t> ours;
    EXPECT_EQ(Fulgor::Decoder_EndOfFile, decodeFrameByFrame(file, ours));
    ASSERT_EQ(size_t(o.duration) * 2, ours.size());
    for (size_t block = 3; block < 34; block++) EXPECT_FALSE(silentBlock(ours, block)) << block;
}

// Every frame decodes to 1024 samples: a decoder configuration asking for 960-sample frames
// (al04sf_48, and an ffmpeg file with that one bit set) is refused at open, quick or not.
TEST(AacFile, RefusesNineHundredSixtySampleFrames) {
    const std::string dir = makeTempDir("aac960");
    const std::string wav = dir + "/in.wav", m4a = dir + "/in.m4a";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 1 sine 440 gain -6"));
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 128k " + m4a));
    const std::string plain = readFile(m4a);
    // The audio configuration of 44.1 kHz stereo LC starts 0x12 0x10 in the body of the
    // decoder information descriptor (tag 5, length in four bytes); frameLengthFlag is 0x04 of
    // its second byte.
    const size_t descriptor = plain.find(std::string("\x05\x80\x80\x80", 4));
    ASSERT_NE(std::string::npos, descriptor);
    const size_t config = descriptor + 5;
    ASSERT_EQ(std::string("\x12\x10", 2), plain.substr(config, 2));
    std::string shortFrames = plain;
    shortFrames[config + 1] = char(shortFrames[config + 1] | 0x04);
    const std::string conformance = readFile(testDataPath("aac-iso/al04sf_48.mp4"));
    for (bool quick : {false, true}) {
        for (const std::string& bytes : {shortFrames, conformance}) {
            InMemoryDataProvider reader(bytes);
            Fulgor::aacFile file(0);
            EXPECT_FALSE(openFile(file, reader, quick).ok) << "quick " << quick;
        }
        InMemoryDataProvider reader(plain);
        Fulgor::aacFile file(0);
        EXPECT_TRUE(openFile(file, reader, quick).ok) << "quick " << quick;
    }
}

// HE-AAC files report the SBR output rate (twice the core rate; there is no down-sampled SBR
// mode) and 2048 frames per chunk.
TEST(AacFile, HighEfficiencyStreamsDecodeAtTheSbrRate) {
    const struct {
        const char* file;
        unsigned rate;
    } cases[] = {{"al_sbr_cm_48_2.mp4", 48000}, {"al_sbr_ps_04_new.mp4", 32000}, {"al_sbr_sr_48_2_fsaac48.mp4", 96000}};
    for (const auto& c : cases) {
        Opened o;
        const auto pcm = decodePath(testDataPath(std::string("aac-iso/") + c.file), 0, &o);
        ASSERT_TRUE(o.ok) << c.file;
        EXPECT_EQ(c.rate, o.rate) << c.file;
        EXPECT_EQ(2048u, o.framesPerChunk) << c.file;
        EXPECT_EQ(size_t(o.duration) * 2, pcm.size()) << c.file;
    }
}

// Writers that put an HE-AAC stream's output rate in the container (as ffmpeg's stream copy
// does) give files that decode like the originals: the core rate comes from the decoder
// configuration. A quick open reports the SBR rate and frames the configuration signals.
TEST(AacFile, RemuxedHighEfficiencyStreamsDecodeLikeTheOriginals) {
    const std::string dir = makeTempDir("aacremux");
    for (const char* name : {"al_sbr_cm_48_2", "al_sbr_ps_04_new"}) {
        const std::string original = testDataPath(std::string("aac-iso/") + name + ".mp4");
        const std::string remux = dir + "/" + name + ".m4a";
        ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + original + " -c copy " + remux));
        Opened a, b;
        const auto expected = decodePath(original, 0, &a);
        const auto got = decodePath(remux, 0, &b);
        ASSERT_TRUE(a.ok && b.ok) << name;
        EXPECT_EQ(a.rate, b.rate) << name;
        EXPECT_EQ(a.framesPerChunk, b.framesPerChunk) << name;
        EXPECT_EQ(a.duration, b.duration) << name;
        EXPECT_TRUE(expected == got) << name;
        InMemoryDataProvider reader(readFile(remux));
        Fulgor::aacFile file(0);
        const Opened quick = openFile(file, reader, true);
        ASSERT_TRUE(quick.ok) << name;
        EXPECT_EQ(a.rate, quick.rate) << name;
        EXPECT_EQ(a.duration, quick.duration) << name;
    }
    runCommand("rm -rf " + dir);
}

TEST(AacFile, StemsFileOpensAtEachStem) {
    const std::string dir = makeTempDir("aacstems");
    const int tracks = 5;
    std::string inputs, maps;
    for (int t = 0; t < tracks; t++) {
        const std::string wav = dir + "/t" + std::to_string(t) + ".wav";
        ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 1 sine " + std::to_string(300 + 200 * t) +
                                " gain -8"));
        inputs += " -i " + wav;
        maps += " -map " + std::to_string(t) + ":a";
    }
    const std::string plain = dir + "/plain.m4a", stems = dir + "/stems.m4a", jsonPath = dir + "/stem.json";
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y" + inputs + maps + " -c:a aac -b:a 128k " + plain));
    const std::string json =
        R"({"version":1,"mastering_dsp":{},"stems":[{"name":"drums","color":"#FF0000"},{"name":"bass","color":"#00FF00"},)"
        R"({"name":"synth","color":"#0000FF"},{"name":"vocals","color":"#FFFF00"}]})";
    FILE* f = std::fopen(jsonPath.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
    ASSERT_EQ(0, runCommand("/usr/bin/python3 " + here() + "make_stems.py " + plain + " " + jsonPath + " " + stems));

    for (int t = 0; t < tracks; t++) {
        InMemoryDataProvider reader(readFile(stems));
        Fulgor::aacFile file(t);
        const Opened o = openFile(file, reader);
        ASSERT_TRUE(o.ok) << "stem " << t;
        EXPECT_EQ(tracks, file.trackCount);
        ASSERT_NE(nullptr, file.stemsJSON);
        EXPECT_EQ(json, std::string(file.stemsJSON));
        const auto ours = dropStartup(decodeAll(file));
        const std::string single = dir + "/ref" + std::to_string(t) + ".wav";
        ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + stems + " -map 0:a:" + std::to_string(t) + " " + single));
        const auto reference = ffmpegDecode(single);
        for (int ch = 0; ch < 2; ch++) {
            EXPECT_GE(compareAtFrameLags(extractChannel(ours, 2, ch), extractChannel(reference, 2, ch)).snrDb, 80.0) << "stem " << t;
        }
    }
    EXPECT_EQ(4, Fulgor::aacFile::parseStemJson(json.c_str()));
    EXPECT_EQ(0, Fulgor::aacFile::parseStemJson("{\"other\":[1,2]}"));
    EXPECT_EQ(0, Fulgor::aacFile::parseStemJson("not json"));
    EXPECT_EQ(0, Fulgor::aacFile::parseStemJson("{\"STEMS\":[]}"));
    EXPECT_EQ(2, Fulgor::aacFile::parseStemJson("{\"Stems\":[1,2]}"));
}

TEST(AacFile, TagsAndCoverReadBackExactly) {
    FULGOR_REQUIRE_TOOLS("AtomicParsley");
    const std::string dir = makeTempDir("aactags");
    const std::string wav = dir + "/in.wav", m4a = dir + "/in.m4a", png = dir + "/cover.png";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 1 sine 440 gain -6"));
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 128k " + m4a));
    ASSERT_EQ(0, runCommand("/usr/bin/python3 -c \"import zlib,struct\n"
                            "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                            "raw=b''.join(b'\\\\x00'+bytes([(x*7+y)%256 for x in range(12)]) for y in range(9))\n"
                            "open('" + png + "','wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',12,9,8,0,0,0,0))"
                            "+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b''))\""));
    ASSERT_EQ(0, runCommand("AtomicParsley " + m4a + " --overWrite --artist 'Ünïcode Artist' --title 'A Title' "
                            "--album 'The Album' --genre 'Glitch Test Genre' --comment 'Some comment' --bpm 128 "
                            "--tracknum 7/12 --artwork " + png + " >/dev/null"));
    const std::string bytes = readFile(m4a);
    InMemoryDataProvider reader(bytes);
    Fulgor::aacFile file(0);
    const Opened o = openFile(file, reader);
    ASSERT_TRUE(o.ok);
    ASSERT_NE(nullptr, file.artist);
    EXPECT_STREQ("Ünïcode Artist", file.artist);
    ASSERT_NE(nullptr, file.title);
    EXPECT_STREQ("A Title", file.title);
    ASSERT_NE(nullptr, file.album);
    EXPECT_STREQ("The Album", file.album);
    ASSERT_NE(nullptr, file.genre);
    EXPECT_STREQ("Glitch Test Genre", file.genre);
    ASSERT_NE(nullptr, file.comment);
    EXPECT_STREQ("Some comment", file.comment);
    EXPECT_EQ(128, file.tempo & 0xFFFF);
    EXPECT_EQ(7, file.trackNumber & 0xFFFF);
    const std::string cover = readFile(png);
    ASSERT_EQ(int(cover.size()), file.coverSize);
    EXPECT_EQ(cover, bytes.substr(size_t(file.coverOffset), size_t(file.coverSize)));
}

TEST(AacFile, PreciseSeekEqualsLinearDecode) {
    for (const char* container : {"m4a", "adts"}) {
        // Without noise substitution: its generator restarts at a seek, so noise bands differ.
        const std::string coded = encodedSignal("44100 2 2", "-b:a 128k -aac_pns 0", container);
        ASSERT_FALSE(coded.empty());
        InMemoryDataProvider reader(readFile(coded));
        Fulgor::aacFile file(0);
        const Opened o = openFile(file, reader);
        ASSERT_TRUE(o.ok);
        const auto linear = decodeAll(file, 1000);
        for (int target : {0, 1, 2047, 3000, 5000, 30000, 60001}) {
            int position = -1;
            ASSERT_EQ(Fulgor::Decoder_Success, file.seek(target, true, &position));
            EXPECT_EQ(target, position);
            std::vector<short> out(2 * 4096);
            unsigned frames = 4096;
            ASSERT_EQ(Fulgor::Decoder_Success, file.decode(out.data(), &frames));
            ASSERT_GT(frames, 0u);
            for (unsigned i = 0; i < 2 * frames; i++) {
                ASSERT_EQ(linear[size_t(2 * target) + i], out[i]) << container << " seek " << target << " at " << i;
            }
        }
        int position = -1;
        ASSERT_EQ(Fulgor::Decoder_Success, file.seek(5000, false, &position));
        EXPECT_EQ(4096, position);
    }
}

TEST(AacFile, StartsWithTwoSilentFramesAndZeroedStartup) {
    const std::string dir = makeTempDir("aacstart");
    const std::string wav = dir + "/in.wav", m4a = dir + "/in.m4a";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 1 whitenoise gain -10"));
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 128k " + m4a));
    const auto pcm = decodePath(m4a);
    ASSERT_GT(pcm.size(), size_t(2 * 4096));
    for (size_t i = 0; i < 2 * (2048 + 64); i++) ASSERT_EQ(0, pcm[i]) << i;
    int nonZero = 0;
    for (size_t i = 2 * (2048 + 64); i < 2 * 3072; i++) nonZero += pcm[i] != 0;
    EXPECT_GT(nonZero, 100);
}

TEST(AacFile, RefusesWhatItCannotDecode) {
    const std::string dir = makeTempDir("aacrefuse");
    const std::string wav = dir + "/in.wav";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 1 sine 440 gain -6"));
    // ALAC in MP4: refused, and the decoder told to stop probing.
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a alac " + dir + "/alac.m4a"));
    {
        InMemoryDataProvider reader(readFile(dir + "/alac.m4a"));
        Fulgor::aacFile file(0);
        const Opened o = openFile(file, reader);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(Fulgor::FormatHintStop, o.help.formatHint);
    }
    // An ADTS stream of three frames is too short.
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -f adts " + dir + "/all.aac"));
    std::string adts = readFile(dir + "/all.aac");
    size_t end = 0;
    for (int frame = 0; frame < 3; frame++) {
        const auto* p = reinterpret_cast<const unsigned char*>(adts.data()) + end;
        end += size_t(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
    }
    {
        InMemoryDataProvider reader(adts.substr(0, end));
        Fulgor::aacFile file(0);
        EXPECT_FALSE(openFile(file, reader).ok);
    }
    // Not AAC at all.
    {
        InMemoryDataProvider reader(std::string(100000, 'x'));
        Fulgor::aacFile file(0);
        EXPECT_FALSE(openFile(file, reader).ok);
    }
    // A download that has not delivered the sample tables yet asks to be called again.
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -movflags +faststart " + dir + "/fast.m4a"));
    {
        InMemoryDataProvider reader(readFile(dir + "/fast.m4a"));
        reader.simulateDownload(200);
        Fulgor::aacFile file(0);
        const Opened o = openFile(file, reader);
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.buffering);
    }
}

namespace {

std::string be32Bytes(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }
uint32_t wordAt(const std::string& s, size_t at) {
    return Fulgor::readBE32(reinterpret_cast<const unsigned char*>(s.data() + at));
}
void setWordAt(std::string& s, size_t at, uint32_t value) { s.replace(at, 4, be32Bytes(value)); }

// An atom with an 8-byte header; `size` overrides the stated size.
std::string atom(const char* type, const std::string& payload, uint32_t size = 0) {
    return be32Bytes(size ? size : uint32_t(8 + payload.size())) + std::string(type, 4) + payload;
}

// An atom with a 64-bit size.
std::string largeAtom(const char* type, const std::string& payload, uint64_t size) {
    return be32Bytes(1) + std::string(type, 4) + be32Bytes(uint32_t(size >> 32)) + be32Bytes(uint32_t(size)) + payload;
}

// A one-track M4A around the given sample table atoms (after a 44100 Hz "mp4a" description)
// with `frames` frames of 24 bytes in its media data.
std::string smallM4a(const std::string& tables, int frames = 8) {
    const std::string entry = be32Bytes(36) + "mp4a" + std::string(6, '\0') + std::string("\0\1", 2) +
                              std::string(8, '\0') + std::string("\0\2\0\x10", 4) + std::string(4, '\0') +
                              be32Bytes(44100u << 16);
    const std::string stsd = atom("stsd", std::string(4, '\0') + be32Bytes(1) + entry);
    const std::string stbl = atom("stbl", stsd + tables);
    const std::string moov = atom("moov", atom("trak", atom("mdia", atom("minf", stbl))));
    return atom("ftyp", "M4A " + std::string(4, '\0')) + moov + atom("mdat", std::string(size_t(24 * frames), '\x21'));
}

struct HostileFile {
    const char* name;
    std::string bytes;
};

std::vector<HostileFile> hostileMp4Files() {
    std::string nested = atom("mdat", std::string(100, '\0'));
    for (int depth = 0; depth < 2000; depth++) nested = atom(depth % 2 ? "moov" : "trak", nested);
    const std::string wrapping = atom("moov", atom("stco", std::string(16, '\xff'), 0xFFFFFFF0u) + std::string(64, '\0')) +
                                 atom("mdat", std::string(100, '\0'), 0xFFFFFFFFu);
    const std::string sixtyFourBitMdat = std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\0", 16) + std::string(64, '\0');
    const std::string stts = atom("stts", std::string(4, '\0') + be32Bytes(1) + be32Bytes(8) + be32Bytes(1024));
    // Counts of billions in boxes that state sizes far past their parent and the file.
    const std::string hugeCounts =
        smallM4a(stts + atom("stsz", std::string(8, '\0') + be32Bytes(0x7FFFFFFF) + std::string(32, '\x18'), 0x7FFFFF00u) +
                 atom("stsc", std::string(4, '\0') + be32Bytes(0x15555555) + be32Bytes(1) + be32Bytes(8) + be32Bytes(1),
                      0x40000000u) +
                 atom("stco", std::string(4, '\0') + be32Bytes(0x3FFFFFFF) + be32Bytes(0), 0x7FFFFFF0u));
    // A sample table whose 64-bit size has its high word set: low word alone would be 24 bytes.
    const std::string sixtyFourBitTable =
        smallM4a(stts + largeAtom("stsz", std::string(8, '\0') + be32Bytes(0x3FFFFFFF), 0x100000018ull));
    // A size table that states more bytes than its parent "stbl" holds, followed by a sibling
    // whose bytes would be read as sizes.
    const std::string childPastParent = smallM4a(
        stts + atom("stsz", std::string(8, '\0') + be32Bytes(4096), 16 + 4 * 4096) + atom("free", std::string(64, '\x7f')));
    return {{"nested", nested},
            {"wrapping", wrapping},
            {"64-bit mdat", sixtyFourBitMdat},
            {"huge counts", hugeCounts},
            {"64-bit table", sixtyFourBitTable},
            {"child past parent", childPastParent}};
}

}  // namespace

// Hostile containers are walked without harm: no table is sized or read by what the file merely
// states (reads stay within the source, but for the few bytes of a header probe at its end),
// and the open is refused. A quick open builds no table: it may succeed, with a duration of no
// more frames than the file has bytes for.
TEST(AacFile, HostileAtomsAreRefused) {
    constexpr size_t kProbeBytes = 24;
    for (const HostileFile& f : hostileMp4Files()) {
        for (bool quick : {false, true}) {
            InMemoryDataProvider reader(f.bytes);
            Fulgor::aacFile file(0);
            const Opened o = openFile(file, reader, quick);
            if (quick && o.ok) {
                EXPECT_LE(size_t(o.duration), 1024 * f.bytes.size() / 4) << f.name;
            } else {
                EXPECT_FALSE(o.ok) << f.name << " quick " << quick;
            }
            EXPECT_LE(reader.furthestRequest(), f.bytes.size() + kProbeBytes) << f.name << " quick " << quick;
        }
    }
}

// The box walker follows a 64-bit size into a real file: ffmpeg's M4A with its "moov" rewritten
// to a 64-bit header opens and decodes like the original.
TEST(AacFile, SixtyFourBitAtomSizesAreFollowed) {
    const std::string dir = makeTempDir("aac64");
    const std::string wav = dir + "/in.wav", m4a = dir + "/in.m4a";
    ASSERT_EQ(0, runCommand("/usr/bin/python3 " + here() + "make_signal.py " + wav + " 44100 2 1.0"));
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -movflags +faststart " + m4a));
    const std::string original = readFile(m4a);
    runCommand("rm -rf " + dir);
    const size_t moov = original.find("moov") - 4;
    ASSERT_LT(moov, original.size());
    const uint32_t size = wordAt(original, moov);
    // The moov grows by 8 header bytes; its chunk offsets (after it, in the mdat) move by 8 too.
    std::string rewritten = original.substr(0, moov) + largeAtom("moov", original.substr(moov + 8, size - 8), size + 8ull) +
                            original.substr(moov + size);
    const size_t stco = rewritten.find("stco", moov);
    ASSERT_LT(stco, moov + size + 8);
    const uint32_t count = wordAt(rewritten, stco + 8);
    for (uint32_t i = 0; i < count; i++) setWordAt(rewritten, stco + 12 + 4 * i, wordAt(rewritten, stco + 12 + 4 * i) + 8);
    InMemoryDataProvider a(original), c(rewritten);
    Fulgor::aacFile first(0), second(0);
    const Opened openedFirst = openFile(first, a), openedSecond = openFile(second, c);
    ASSERT_TRUE(openedFirst.ok);
    ASSERT_TRUE(openedSecond.ok);
    EXPECT_EQ(decodeAll(first), decodeAll(second));
}
