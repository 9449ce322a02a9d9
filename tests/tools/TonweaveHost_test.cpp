// tonweave-host: WAV reading and writing against sox, the node chain against fake nodes, and
// the built tool's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DefaultJob.h"
#include "DescriptionJson.h"
#include "LoggedErrors.h"
#include "NodeChain.h"
#include "WavFile.h"
#include "WavReader.h"
#include "WavWriter.h"
#include "support/TestData.h"
#include "tonweave/Logger.h"
#include "support/Requirements.h"
#include "tonweave/NodeFactory.h"

using namespace tonweave;
using namespace tonweavehost;

namespace {

// Checks the host's WAV code, node chain and command line from the inside out. The WAV tests
// compare the readers and writers with sox, with hand-built chunks and with a plain rounding
// function. The chain tests register fake nodes in a factory, take audio held in memory through a
// chain's build, prepare and run, in that order, and look at some of the nodes through file-level
// pointers that the factory fills in. The last group runs the built program and judges its status,
// text, files and memory. Files live in a directory object that removes its directory when it goes
// out of scope.
class TempDir {
public:
    TempDir() : path(fulgortest::makeTempDir("host")) {}
    ~TempDir() { fulgortest::runCommand("rm -rf '" + path + "'"); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Reads headerless floats as sox writes them with -t raw. The count is rounded down, so an
// incomplete last value is dropped.
std::vector<float> rawFloats(const std::string& path) {
    const std::string bytes = fulgortest::readFile(path);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

void requireSox() {
    FULGOR_REQUIRE_TOOLS("sox");
}

}  // namespace

TEST(WavFile, ReadsWhatSoxWritesInEveryAcceptedForm) {
    requireSox();
    TempDir dir;
    struct Case {
        const char* soxFormat;
        SampleFormat expected;
        int channels;
    } cases[] = {
        {"-b 16 -e signed-integer", SampleFormat::Int16, 2},
        {"-b 16 -e signed-integer", SampleFormat::Int16, 1},
        {"-b 32 -e floating-point", SampleFormat::Float32, 2},
        {"-b 32 -e floating-point", SampleFormat::Float32, 1},
        {"-b 16 -e signed-integer", SampleFormat::Int16, 3},  // sox writes WAVE_FORMAT_EXTENSIBLE
        {"-b 32 -e floating-point", SampleFormat::Float32, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soxFormat + std::string(" ") + std::to_string(c.channels));
        const std::string wav = dir.file("in.wav"), raw = dir.file("in.f32");
        // sox gives each channel its own tone, so samples taken from a neighbouring channel would
        // not match the reference.
        ASSERT_EQ(fulgortest::runCommand("sox -n -r 22050 -c " + std::to_string(c.channels) + " " + c.soxFormat + " " +
                                         wav + " synth 0.1 sine 300 sine 500 sine 700 sine 900 vol 0.8"),
                  0);
        // sox's own reading of the file, as 32-bit floats, is the reference.
        ASSERT_EQ(fulgortest::runCommand("sox " + wav + " -t raw -e floating-point -b 32 " + raw), 0);
        WavAudio audio;
        std::string error;
        ASSERT_TRUE(readWav(wav, audio, error)) << error;
        EXPECT_EQ(audio.format, c.expected);
        EXPECT_EQ(audio.sampleRate, 22050u);
        ASSERT_EQ(audio.numberOfChannels(), uint32_t(c.channels));
        const std::vector<float> reference = rawFloats(raw);
        // The raw file is interleaved: 0.1 s at 22050 Hz is 2205 frames, so three channels make
        // 6615 values. Asserting the size first keeps the loop below inside the reference.
        ASSERT_EQ(reference.size(), audio.numberOfFrames() * c.channels);
        for (std::size_t f = 0; f < audio.numberOfFrames(); ++f)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_EQ(audio.channels[k][f], reference[f * c.channels + k]) << "frame " << f;
    }
}

TEST(WavFile, WhatItWritesSoxReadsBack) {
    requireSox();
    TempDir dir;
    WavAudio audio;
    audio.sampleRate = 32000;
    // Apart from 0.999 every value is a whole multiple of 1/32768, so the 16-bit pass returns it
    // exactly.
    audio.channels = {{0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 0.25f}, {0.125f, -0.125f, 0.75f, -0.75f, 0.0f, 0.875f}};
    for (SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
        audio.format = format;
        const std::string wav = dir.file("out.wav"), raw = dir.file("out.f32");
        std::string error;
        ASSERT_TRUE(writeWav(wav, audio, error)) << error;
        ASSERT_EQ(fulgortest::runCommand("sox -V1 " + wav + " -t raw -e floating-point -b 32 " + raw), 0);
        const std::vector<float> back = rawFloats(raw);
        ASSERT_EQ(back.size(), 12u);
        for (std::size_t f = 0; f < 6; ++f) {
            for (int k = 0; k < 2; ++k) {
                float expected = audio.channels[k][f];
                // For 0.999 the file holds round(32735.232) = 32735, which sox returns as 32735 /
                // 32768. Comparing with the unrounded value would fail.
                if (format == SampleFormat::Int16) expected = std::round(expected * 32768.0f) / 32768.0f;
                EXPECT_EQ(back[f * 2 + k], expected) << "frame " << f << " channel " << k;
            }
        }
    }
}

TEST(WavFile, SixteenBitOutputRoundsAndClips) {
    TempDir dir;
    WavAudio audio;
    audio.sampleRate = 8000;
    // The 16-bit range is lopsided: -1.0 becomes -32768 exactly, while 1.0 would be 32768 and is
    // held at 32767. The two small values are 0.3 and 0.7 of a step and round to 0 and 1, and NaN
    // becomes silence. The format field is left at its default, which has to be 16-bit for this.
    audio.channels = {{1.5f, -1.5f, 1.0f, -1.0f, 0.3f / 32768.0f, 0.7f / 32768.0f, NAN}};
    std::string error;
    ASSERT_TRUE(writeWav(dir.file("clip.wav"), audio, error)) << error;
    WavAudio back;
    ASSERT_TRUE(readWav(dir.file("clip.wav"), back, error)) << error;
    const std::vector<float> expected = {32767.0f / 32768.0f, -1.0f, 32767.0f / 32768.0f, -1.0f, 0.0f, 1.0f / 32768.0f, 0.0f};
    EXPECT_EQ(back.channels[0], expected);
}

TEST(WavFile, RefusesWhatItCannotRead) {
    TempDir dir;
    const std::string path = dir.file("bad.wav");
    std::string error;
    WavAudio audio;
    EXPECT_FALSE(readWav(dir.file("missing.wav"), audio, error));
    // A complete RIFF form whose size, 4, covers just the word WAVE. The file opens, and the
    // refusal comes from the chunks it does not have.
    const char header[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::ofstream(path, std::ios::binary).write(header, sizeof header);
    EXPECT_FALSE(readWav(path, audio, error));
    EXPECT_NE(error.find("lacks"), std::string::npos) << error;
    FULGOR_REQUIRE_TOOLS("sox");
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 8000 -c 1 -b 24 " + path + " synth 0.01 sine 100"), 0);
    EXPECT_FALSE(readWav(path, audio, error));
    EXPECT_NE(error.find("24 bits"), std::string::npos) << error;
}

TEST(WavFile, ATruncatedDataChunkYieldsTheWholeFramesPresent) {
    TempDir dir;
    WavAudio audio;
    audio.sampleRate = 8000;
    audio.channels = {std::vector<float>(100, 0.5f), std::vector<float>(100, -0.5f)};
    std::string error;
    const std::string path = dir.file("cut.wav");
    ASSERT_TRUE(writeWav(path, audio, error));
    std::string bytes = fulgortest::readFile(path);
    // A 16-bit stereo frame is 4 bytes, so 394 of the 400 data bytes remain: 98 whole frames and 2
    // bytes over. The header still declares 400, so the reader has to go by what the file holds.
    bytes.resize(bytes.size() - 6);  // one and a half frames short
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    WavAudio back;
    ASSERT_TRUE(readWav(path, back, error)) << error;
    EXPECT_EQ(back.numberOfFrames(), 98u);
}

namespace {

// A RIFF chunk: tag, little-endian size, body and, when `pad`, the pad byte of an odd body.
std::string chunk(const char* tag, const std::string& body, bool pad = true) {
    std::string out(tag, 4);
    // The size counts the body without its pad byte, lowest byte first: 300 is written as 0x2c,
    // 0x01, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(char((body.size() >> (8 * i)) & 0xff));
    out += body;
    if (pad && body.size() % 2) out.push_back('\0');
    return out;
}

std::string riff(const std::string& chunks) {
    const std::string form = "WAVE" + chunks;
    // The outer chunk is never padded, so a layout that ends in an odd chunk without its pad byte
    // stays that way in the file.
    return chunk("RIFF", form, false);
}

// A plain fmt chunk body of 16-bit stereo PCM at 8000 Hz.
std::string stereo16Format() {
    const unsigned char fields[16] = {1, 0, 2, 0, 0x40, 0x1f, 0, 0, 0x00, 0x7d, 0, 0, 4, 0, 16, 0};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

// `frames` stereo 16-bit frames whose samples count up from `start`.
std::string countingSamples(int frames, int start) {
    // Frame f of channel k holds start + 2f + k, so a sample tells its own place: with start 0,
    // 100 frames hold 0 to 199.
    std::string out;
    for (int i = 0; i < 2 * frames; ++i) {
        const uint16_t value = uint16_t(int16_t(start + i));
        out.push_back(char(value & 0xff));
        out.push_back(char(value >> 8));
    }
    return out;
}

// Reads every frame of `path` in portions of `portion` frames, and `extra` frames past its end.
std::vector<std::vector<float>> readInPortions(const std::string& path, uint32_t portion, bool whole, uint32_t extra = 0) {
    WavReader reader;
    std::string error;
    EXPECT_TRUE(reader.open(path, error, whole)) << error;
    const WavFormat& format = reader.format();
    // The start value -9 lies outside the range of the test signals, so a frame the reader fails
    // to write shows up and cannot pass for silence.
    std::vector<std::vector<float>> channels(format.channels, std::vector<float>(format.frames + extra, -9.0f));
    for (uint64_t done = 0; done < format.frames + extra;) {
        // The remainder is taken in 64 bits before narrowing. With 100 frames and portions of 33
        // the calls ask for 33, 33, 33 and 1.
        const uint32_t frames = uint32_t(std::min<uint64_t>(portion, format.frames + extra - done));
        std::vector<float*> pointers;
        // Each call writes from the pointers it is given, so they are moved on by the frames
        // already done.
        for (std::vector<float>& channel : channels) pointers.push_back(channel.data() + done);
        EXPECT_TRUE(reader.read(pointers.data(), frames, error)) << error;
        done += frames;
    }
    return channels;
}

// The 16-bit value of a float sample in its plainest form, the reference for the writer's.
int16_t roundedInt16(float value) {
    // NaN is replaced before the comparisons, which it would fail, and the limits are applied
    // before the conversion to int, so infinities are clipped too. std::round takes halves away
    // from zero: 0.5 of a step gives 1 and -0.5 gives -1.
    const float scaled = std::isnan(value) ? 0.0f : std::round(value * 32768.0f);
    return int16_t(scaled > 32767.0f ? 32767 : scaled < -32768.0f ? -32768 : int(scaled));
}

}  // namespace

TEST(WavReader, PortionsOfAnySizeReadTheSameSamples) {
    requireSox();
    TempDir dir;
    // Longer than the reader's staging buffer, so that portions cross its refills.
    for (const char* format : {"-c 2 -b 16 -e signed-integer", "-c 3 -b 32 -e floating-point"}) {
        SCOPED_TRACE(format);
        const std::string wav = dir.file("long.wav");
        // -D turns off sox's random dither, so each run makes the same file.
        ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 " + std::string(format) + " " + wav +
                                         " synth 2.1 sine 300 sine 500 sine 700 vol 0.8"),
                  0);
        WavAudio whole;
        std::string error;
        ASSERT_TRUE(readWav(wav, whole, error)) << error;
        for (const bool inMemory : {false, true}) {
            // 2.1 s is 92610 frames, so with the 5 extra ones the largest portion takes two calls,
            // of 70001 and 22614 frames. The odd sizes put the portion ends at changing places in
            // the reader's buffer.
            for (const uint32_t portion : {1u, 7u, 4093u, 70001u}) {
                if (portion == 1 && inMemory) continue;  // as slow as it is uninteresting
                const std::vector<std::vector<float>> read = readInPortions(wav, portion, inMemory, 5);
                for (uint32_t k = 0; k < whole.numberOfChannels(); ++k) {
                    ASSERT_TRUE(std::equal(whole.channels[k].begin(), whole.channels[k].end(), read[k].begin()))
                        << "portion " << portion << " channel " << k;
                    // These five frames lie past the end and started as -9, so zeros here show
                    // that the reader writes silence and does not just stop.
                    EXPECT_EQ(std::vector<float>(read[k].end() - 5, read[k].end()), std::vector<float>(5, 0.0f))
                        << "silence past the end";
                }
            }
        }
    }
}

// The read system calls this process has made (Linux: /proc/self/io).
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    // The file is a list of name and number pairs; syscr counts read calls. Without the file, or
    // without that name, the answer is -1.
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

// Blocks of 512 frames, as the chain asks for them, come out of reads of many blocks each.
TEST(WavReader, ReadsManyBlocksPerSystemCall) {
    requireSox();
    TempDir dir;
    const std::string wav = dir.file("calls.wav");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 -e signed-integer " + wav + " synth 3 sine 440"), 0);
    const long before = readCalls();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    const std::vector<std::vector<float>> read = readInPortions(wav, 512, false);
    const long calls = readCalls() - before;
    const uint64_t bytes = read[0].size() * 4;  // 16-bit stereo
    // 3 s make 132300 frames or 529200 bytes, so 16 reads of 32 KiB plus 8 spare calls are
    // allowed, 24 in all, for 259 blocks. The spare ones leave room for the header and for reading
    // /proc/self/io itself.
    EXPECT_LE(calls, long(bytes / (32 * 1024)) + 8) << "reads for " << read[0].size() / 512 << " blocks";
}

TEST(WavReader, ChunkLayoutsFindTheirFormatAndData) {
    TempDir dir;
    const std::string fmt = chunk("fmt ", stereo16Format()), data = chunk("data", countingSamples(100, 0));
    // The bodies "abc" and "x" are odd, so a reader that forgets the pad byte looks for the next
    // tag one byte early. The extra data chunk counts from 5000, so taking samples from it would
    // show. Cutting 7 of 400 data bytes leaves 393, which is 98 whole frames and one byte.
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t frames;
    } cases[] = {
        {"plain", riff(fmt + data), 100},
        {"a list chunk first", riff(chunk("LIST", "abc") + fmt + data), 100},
        {"format after the data", riff(data + chunk("junk", "x") + fmt), 100},
        {"the first data chunk counts", riff(fmt + data + chunk("data", countingSamples(10, 5000))), 100},
        // The last chunk's pad byte missing: the scan must stop at the end of the file.
        {"odd last chunk without its pad byte", riff(fmt + data + chunk("LIST", "abc", false)), 100},
        {"data cut short", riff(fmt + data).substr(0, riff(fmt + data).size() - 7), 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("layout.wav");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        WavReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        EXPECT_EQ(reader.format().sampleRate, 8000u);
        ASSERT_EQ(reader.format().frames, c.frames);
        const std::vector<std::vector<float>> read = readInPortions(path, 33, false);
        for (uint64_t f = 0; f < c.frames; ++f)
            for (uint32_t k = 0; k < 2; ++k) ASSERT_EQ(read[k][f], float(2 * f + k) / 32768.0f) << f;
    }
}

TEST(WavWriter, PortionsMakeTheSameFileAsOneWrite) {
    TempDir dir;
    WavAudio audio = [] {
        WavAudio a;
        a.sampleRate = 48000;
        a.channels.assign(3, std::vector<float>(70001));
        // Each channel runs at its own speed, so swapped channels would change the file.
        for (uint32_t k = 0; k < 3; ++k)
            for (std::size_t f = 0; f < a.channels[k].size(); ++f) a.channels[k][f] = std::sin(0.001f * float(f * (k + 1)));
        return a;
    }();
    for (SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
        audio.format = format;
        std::string error;
        ASSERT_TRUE(writeWav(dir.file("whole.wav"), audio, error)) << error;
        WavWriter writer;
        ASSERT_TRUE(writer.open(dir.file("portions.wav"), WavFormat{48000, 3, format, 70001}, error)) << error;
        // The portions grow 1, 4, 13, 40 and so on up to 29524, and the last is cut to the 25720
        // frames left. done must move on by the portion just written before the portion grows, as
        // the comma order has it.
        for (uint32_t done = 0, portion = 1; done < 70001; done += portion, portion = portion * 3 + 1) {
            portion = std::min(portion, 70001 - done);
            const float* pointers[3] = {&audio.channels[0][done], &audio.channels[1][done], &audio.channels[2][done]};
            ASSERT_TRUE(writer.write(pointers, portion, error)) << error;
        }
        ASSERT_TRUE(writer.finish(error)) << error;
        // Whole files are compared, header included, so the header may not depend on how the
        // frames arrived.
        EXPECT_TRUE(fulgortest::readFile(dir.file("whole.wav")) == fulgortest::readFile(dir.file("portions.wav")));
    }
}

// Stereo is written several frames per step: every edge value of the 16-bit rounding passes
// through every lane of the step on both channels, and the file holds what the plain rounding
// gives each sample (float samples as they are).
TEST(WavWriter, StereoFramesHoldEachSampleAsConvertedAlone) {
    TempDir dir;
    std::vector<float> values = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, 1.0f, -1.0f, 1.5f, -1.5f};
    for (int step = -6; step <= 6; ++step) {
        for (const float base : {0.0f, 32767.0f, -32768.0f}) {
            // Half steps around zero and both ends of the range. For base 32767 and step 1 this is
            // 32767.5 / 32768, the midpoint above the largest value, and the two neighbouring
            // floats lie just on either side of it.
            const float at = (base + float(step) * 0.5f) / 32768.0f;
            values.insert(values.end(), {at, std::nextafter(at, 1.0f), std::nextafter(at, -1.0f)});
        }
    }
    WavAudio audio;
    audio.sampleRate = 8000;
    audio.channels.assign(2, {});
    for (std::size_t i = 0; i < values.size() + 11; ++i) {
        audio.channels[0].push_back(values[i % values.size()]);
        audio.channels[1].push_back(values[(i * 7 + 3) % values.size()]);
    }
    for (const SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
        audio.format = format;
        std::string error;
        ASSERT_TRUE(writeWav(dir.file("stereo.wav"), audio, error)) << error;
        const std::string bytes = fulgortest::readFile(dir.file("stereo.wav"));
        const std::size_t frames = audio.channels[0].size(), sampleBytes = format == SampleFormat::Int16 ? 2 : 4;
        ASSERT_GE(bytes.size(), frames * 2 * sampleBytes);
        const char* data = bytes.data() + bytes.size() - frames * 2 * sampleBytes;  // the data chunk ends the file
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t k = 0; k < 2; ++k) {
                const float value = audio.channels[k][f];
                if (format == SampleFormat::Int16) {
                    int16_t written;
                    std::memcpy(&written, data + (2 * f + k) * 2, 2);
                    ASSERT_EQ(written, roundedInt16(value)) << "frame " << f << " channel " << k << " value " << value;
                } else {
                    uint32_t written, expected;
                    std::memcpy(&written, data + (2 * f + k) * 4, 4);
                    // Float samples are compared as bits: NaN is unequal to itself, and -0.0
                    // equals 0.0, so a float comparison would fail for the one and miss a change
                    // in the other.
                    std::memcpy(&expected, &value, 4);
                    ASSERT_EQ(written, expected) << "frame " << f << " channel " << k;
                }
            }
        }
    }
}

TEST(WavWriter, RefusesMoreOrFewerFramesThanItsHeaderDeclares) {
    TempDir dir;
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const float* pointers[1] = {samples};
    std::string error;
    WavWriter shortOne;
    // The frame count is declared at opening, before any sample is there, so a shortage shows only
    // in finish.
    ASSERT_TRUE(shortOne.open(dir.file("short.wav"), WavFormat{8000, 1, SampleFormat::Int16, 5}, error));
    ASSERT_TRUE(shortOne.write(pointers, 4, error)) << error;
    EXPECT_FALSE(shortOne.finish(error));
    EXPECT_NE(error.find("4 of 5 frames"), std::string::npos) << error;
    WavWriter longOne;
    ASSERT_TRUE(longOne.open(dir.file("long.wav"), WavFormat{8000, 1, SampleFormat::Int16, 3}, error));
    EXPECT_FALSE(longOne.write(pointers, 4, error));
    WavWriter tooLong;
    // 2^29 frames of 8 bytes are 2^32 bytes, one more than the 32-bit size field of a chunk can
    // hold.
    EXPECT_FALSE(tooLong.open(dir.file("huge.wav"), WavFormat{8000, 2, SampleFormat::Float32, uint64_t(1) << 29}, error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(WavWriter, SixteenBitConversionRoundsEveryValueAsStdRound) {
    // Halves either side of every step near zero and full scale, the clip points, specials, and
    // a spread of bit patterns over the whole float range.
    std::vector<float> values = {0.0f, -0.0f, NAN, -NAN, INFINITY, -INFINITY, 1e-45f, -1e-45f, 1.0f, -1.0f, 2.0f, -2.0f};
    for (int step = -40; step <= 40; ++step) {
        for (const float base : {0.0f, 32767.0f, -32768.0f}) {
            const float at = (base + float(step) * 0.5f) / 32768.0f;
            values.insert(values.end(), {at, std::nextafter(at, 1.0f), std::nextafter(at, -1.0f)});
        }
    }
    // A shift-and-xor generator with a fixed start gives the same 300000 patterns in every run.
    // The start must not be zero, because zero maps to itself.
    uint32_t bits = 0x2545F491u;
    for (int i = 0; i < 300000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 17;
        bits ^= bits << 5;
        float value;
        // The bits are taken as a float, so very small, very large and non-finite values can all
        // come up, not just those near the audio range.
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    std::vector<int16_t> converted(values.size());
    convertToInt16(values.data(), converted.data(), uint32_t(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(converted[i], roundedInt16(values[i])) << "value " << values[i] << " at " << i;
        ASSERT_EQ(floatToInt16Sample(values[i]), roundedInt16(values[i])) << "value " << values[i];
    }
}

namespace {

// The fake doubler's type: a configuration entry and properties of each kind the tool types.
NodeTypeInfo doublerType() {
    NodeTypeInfo doubler;
    doubler.typeNamespace = "Test";
    doubler.type = "Doubler";
    // gain and rate are both typed "float" and differ in the C++ type of their default, 1.0f
    // against 1.0, matching the setters that convert to float and to double. path is the one entry
    // under configuration, so it alone belongs in the map the node is created with.
    doubler.properties = TWAnyMap{
        {"maxChannels", TWAnyMap{{"type", "int"}, {"readOnly", false}, {"description", "Channels."}}},
        {"gain", TWAnyMap{{"type", "float"}, {"readOnly", false}, {"description", "A float, not negative."}, {"default", 1.0f}}},
        {"rate", TWAnyMap{{"type", "float"}, {"readOnly", false}, {"description", "A double."}, {"default", 1.0}}},
        {"on", TWAnyMap{{"type", "boolean"}, {"readOnly", false}, {"description", "A switch."}}},
        {"level", TWAnyMap{{"type", "float"}, {"readOnly", true}, {"description", "Read-only."}}}};
    doubler.configuration = TWAnyMap{{"path", TWAnyMap{{"name", "path"}, {"type", "string"}, {"description", "A text."}}}};
    return doubler;
}

// A processor that doubles its input, counting blocks and frames. Its properties are registered
// as a node registers them, with setters that convert strictly; "gain" refuses negative values,
// and "on" throws for false.
class DoublerNode : public SingleBusAudioProcessorNode {
public:
    // path comes straight from the creation map, while the properties start at their member
    // defaults. The getters and setters hold this, so they are good only as long as the node stays
    // where it is.
    explicit DoublerNode(const TWAnyMap& settings) : path(settings.get<std::string>("path", "")) {
        const NodeTypeInfo type = doublerType();
        registerProperty("maxChannels", type.getProperty("maxChannels"), TWAny(TWAny::PlainGetter([this] { return TWAny(int(maxChannels)); })),
                         TWAny(TWAny::PlainSetter([this](const TWAny& v) { maxChannels = uint32_t(v.convert<int>()); })));
        // Refuses by returning an Error, where "on" below throws. The chain has to turn both into
        // a message that names the node and the value.
        registerProperty("gain", type.getProperty("gain"), TWAny(TWAny::PlainGetter([this] { return TWAny(gain); })),
                         TWAny(TWAny::ResultSetter([this](const TWAny& v) -> Result<void> {
                             if (v.convert<float>() < 0) return Error{"gain must not be negative"};
                             gain = v.convert<float>();
                             return {};
                         })));
        registerProperty("rate", type.getProperty("rate"), TWAny(TWAny::PlainGetter([this] { return TWAny(rate); })),
                         TWAny(TWAny::PlainSetter([this](const TWAny& v) { rate = v.convert<double>(); })));
        registerProperty("on", type.getProperty("on"), TWAny(TWAny::PlainGetter([this] { return TWAny(on); })),
                         TWAny(TWAny::PlainSetter([this](const TWAny& v) {
                             if (!v.convert<bool>()) throw std::runtime_error("cannot switch off");
                             on = true;
                         })));
        registerProperty("level", type.getProperty("level"), TWAny(TWAny::PlainGetter([] { return TWAny(0.0f); })), TWAny());
    }
    // maxChannels is a property, so it takes effect here only if it was set before the chain is
    // prepared.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        return AudioBusFormat::matchBusFormats(input, output) && input.numberOfChannels <= maxChannels;
    }
    // The factor is fixed at 2 whatever gain holds; gain is there for the tests that set
    // properties. The recorded block sizes show how the run was divided.
    bool process(AudioBus& input, AudioBus& output) override {
        output.copyFrom(input);
        AudioBuffer<float>& buffer = output.getBuffer();
        for (uint32_t k = 0; k < buffer.getNumberOfChannels(); ++k)
            for (uint32_t f = 0; f < buffer.getNumberOfFrames(); ++f) buffer.getWritePointer(k)[f] *= 2.0f;
        blockSizes.push_back(buffer.getNumberOfFrames());
        return true;
    }
    std::string path;
    uint32_t maxChannels = 2;
    float gain = 1.0f;
    double rate = 1.0;
    bool on = false;
    std::vector<uint32_t> blockSizes;
};

// A node whose type description lists nothing, while the node registers a configuration entry
// and a property (as a derived type registers those of its base): "path" and "gain".
class ChildNode : public SingleBusAudioProcessorNode {
public:
    explicit ChildNode(const TWAnyMap& settings) {
        const NodeTypeInfo type = doublerType();
        // Borrows the doubler's descriptions, so the node itself knows "path" and "gain" although
        // the type the factory registers lists neither.
        registerConfiguration("path", type.getConfiguration("path"), TWAny(settings.get<std::string>("path", "")));
        registerProperty("gain", type.getProperty("gain"), TWAny(TWAny::PlainGetter([this] { return TWAny(gain); })),
                         TWAny(TWAny::PlainSetter([this](const TWAny& v) { gain = v.convert<float>(); })));
    }
    bool setBusFormat(AudioBusFormat&, AudioBusFormat&) override { return true; }
    bool process(AudioBus&, AudioBus&) override { return true; }
    float gain = 1.0f;
};

// A processor that passes its input and logs a warning in its first block and an error, from
// another thread, in its third.
class ComplainerNode : public SingleBusAudioProcessorNode {
public:
    bool setBusFormat(AudioBusFormat&, AudioBusFormat&) override { return true; }
    bool process(AudioBus& input, AudioBus& output) override {
        output.copyFrom(input);
        // The count goes up in this first test, so the next line already sees the current block's
        // number.
        if (++blocks == 1) Logger::warning("first block");
        // Joining makes sure the error is logged before process returns, and so before the block
        // can be written.
        if (blocks == 3) std::thread([] { Logger::error("third block"); }).join();
        return true;
    }
    int blocks = 0;
};

// A source that counts frames.
class RampNode : public SingleBusAudioSourceNode {
public:
    // produce writes two channels without looking, so other counts are refused here.
    bool setBusFormat(AudioBusFormat& output) override { return output.numberOfChannels == 2; }
    bool produce(AudioBus& output) override {
        AudioBuffer<float>& buffer = output.getBuffer();
        // position is a member and carries on from block to block: with blocks of 256, the second
        // starts at 256.
        for (uint32_t f = 0; f < buffer.getNumberOfFrames(); ++f, ++position)
            for (uint32_t k = 0; k < 2; ++k) buffer.getWritePointer(k)[f] = float(position);
        return true;
    }
    uint64_t position = 0;
};

// A processor with two inputs that outputs its second input (mono) on both channels.
class PassReference : public AudioProcessorNode {
public:
    PassReference() : AudioProcessorNode(2, 1) {}
    bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) override {
        // process reads one channel of the second input and writes two, so exactly these counts
        // are accepted. The first input is ignored.
        return inputs[1].numberOfChannels == 1 && outputs[0].numberOfChannels == 2;
    }
    bool process(AudioBusList& inputs, AudioBusList& outputs) override {
        AudioBuffer<float>& out = outputs.getBus(0)->getBuffer();
        const AudioBuffer<float>& reference = inputs.getBus(1)->getBuffer();
        for (uint32_t k = 0; k < 2; ++k)
            std::copy_n(reference.getReadPointer(0), out.getNumberOfFrames(), out.getWritePointer(k));
        return true;
    }
};

// These point at the newest node of each type and own nothing, so they are good only as long as
// the chain that received the node keeps it. With two doublers in a chain, the later one made is
// meant.
DoublerNode* lastDoubler = nullptr;
ChildNode* lastChild = nullptr;
// Runs on over the whole program, so a test sets it to zero before it counts.
int childrenMade = 0;

class FakeFactory : public NodeFactory {
public:
    FakeFactory() {
        registerNode(doublerType(), [](const TWAnyMap& configuration) -> Node* {
            lastConfiguration = configuration;
            lastDoubler = new DoublerNode(configuration);
            return lastDoubler;
        });
        // Only the names are filled in, so the host finds "gain" and "path" nowhere in the
        // description and has to ask the node.
        NodeTypeInfo child;
        child.typeNamespace = "Test";
        child.type = "Child";
        registerNode(child, [](const TWAnyMap& configuration) -> Node* {
            lastConfiguration = configuration;
            ++childrenMade;
            lastChild = new ChildNode(configuration);
            return lastChild;
        });
        NodeTypeInfo complainer;
        complainer.typeNamespace = "Test";
        complainer.type = "Complainer";
        registerNode(complainer, [](const TWAnyMap&) -> Node* { return new ComplainerNode(); });
        NodeTypeInfo ramp;
        ramp.typeNamespace = "Test";
        ramp.type = "Ramp";
        registerNode(ramp, [](const TWAnyMap&) -> Node* { return new RampNode(); });
        NodeTypeInfo passReference;
        passReference.typeNamespace = "Test";
        passReference.type = "PassReference";
        registerNode(passReference, [](const TWAnyMap&) -> Node* { return new PassReference(); });
        NodeTypeInfo broken;
        broken.typeNamespace = "Test";
        broken.type = "Broken";
        // Throws in place of making a node, so that the chain's handling of a failed creation can
        // be tested.
        registerNode(broken, [](const TWAnyMap&) -> Node* { throw std::runtime_error("Node type 'Test.Broken' is not built yet."); });
    }
    std::string getNodeTypePrefix() const override { return "Test"; }
    static TWAnyMap lastConfiguration;
};
TWAnyMap FakeFactory::lastConfiguration;

// The two ends of a run over audio in memory.
class MemorySource : public FrameSource {
public:
    explicit MemorySource(const WavAudio& source) : audio(source) {}
    bool read(float* const* channels, uint32_t frames, std::string&) override {
        // Past the end of the audio the frames are filled with zeros and the read still succeeds,
        // so a source shorter than the run gives silence, not an error.
        for (uint32_t k = 0; k < audio.numberOfChannels(); ++k)
            for (uint32_t f = 0; f < frames; ++f)
                channels[k][f] = next + f < audio.numberOfFrames() ? audio.channels[k][next + f] : 0.0f;
        next += frames;
        return true;
    }

private:
    // Not a copy: the audio must outlive the source and keep its channels during the run.
    // runInMemory replaces them only afterwards.
    const WavAudio& audio;
    uint64_t next = 0;
};

class MemorySink : public FrameSink {
public:
    explicit MemorySink(uint32_t channelCount) : channels(channelCount) {}
    bool write(const float* const* from, uint32_t frames, std::string& error) override {
        // Counts down on every write: with 3 the calls see 3, 2, 1 and succeed, and the fourth
        // sees 0 and fails. Starting from -1 it moves away from zero.
        if (failAfter-- == 0) {
            error = "disk full";
            return false;
        }
        for (uint32_t k = 0; k < channels.size(); ++k) channels[k].insert(channels[k].end(), from[k], from[k] + frames);
        return true;
    }
    std::vector<std::vector<float>> channels;
    int failAfter = -1;  // writes that succeed before one fails; -1: none fails
};

// Runs `audio` through the chain and replaces it with the chain's output.
bool runInMemory(NodeChain& chain, WavAudio& audio, uint32_t block, std::string& error) {
    if (!chain.prepare(ChainFormat{audio.sampleRate, audio.numberOfChannels(), block, 0}, error)) return false;
    MemorySource source(audio);
    MemorySink sink(audio.numberOfChannels());
    if (!chain.run(&source, sink, audio.numberOfFrames(), error)) return false;
    audio.channels = sink.channels;
    return true;
}

WavAudio counting(uint32_t channels, uint32_t frames) {
    WavAudio audio;
    audio.sampleRate = 44100;
    audio.channels.assign(channels, std::vector<float>(frames));
    // The whole part is the frame and the fraction the channel: frame 10 of channel 1 is 10.25.
    // Such quarters are exact in a float at these lengths, so the tests can compare with equality.
    for (uint32_t k = 0; k < channels; ++k)
        for (uint32_t f = 0; f < frames; ++f) audio.channels[k][f] = float(f) + 0.25f * float(k);
    return audio;
}

}  // namespace

TEST(NodeChain, RunsEveryBlockIncludingAShortLastOne) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    ASSERT_TRUE(chain.build(factory, {"Doubler", "Test.Doubler"}, error)) << error;
    WavAudio audio = counting(2, 1100);
    ASSERT_TRUE(runInMemory(chain, audio, 512, error)) << error;
    // 1100 frames are two blocks of 512 and one of 76. lastDoubler is the second of the two nodes,
    // so the short block has passed through the whole chain.
    EXPECT_EQ(lastDoubler->blockSizes, (std::vector<uint32_t>{512, 512, 76}));
    for (uint32_t f = 0; f < 1100; ++f) {
        // Two doublers make a factor of 4: frame 10 comes out as 40 and 41 on the two channels.
        ASSERT_EQ(audio.channels[0][f], 4.0f * float(f));
        ASSERT_EQ(audio.channels[1][f], 4.0f * (float(f) + 0.25f));
    }
}

// Configuration entries go into the map the node is created with; properties are set afterwards
// through the node's setters, each typed by the metadata the node registered.
TEST(NodeChain, ConfigurationCreatesTheNodeAndPropertiesGoThroughItsSetters) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    // path holds slashes and a space and has to arrive whole. maxChannels looks like a setting for
    // creation but is a property, so it must not appear in the map checked below.
    ASSERT_TRUE(chain.build(factory, {"Doubler:maxChannels=1,gain=0.5,rate=1.25,on=true,path=/a/b c.wav"}, error)) << error;
    const TWAnyMap& c = FakeFactory::lastConfiguration;
    EXPECT_EQ(c.keys(), std::vector<std::string>{"path"});
    EXPECT_EQ(c.at("path").convert<std::string>(), "/a/b c.wav");
    EXPECT_EQ(lastDoubler->path, "/a/b c.wav");
    EXPECT_EQ(lastDoubler->maxChannels, 1u);
    EXPECT_EQ(lastDoubler->gain, 0.5f);
    EXPECT_EQ(lastDoubler->rate, 1.25);  // the metadata's values are doubles
    EXPECT_TRUE(lastDoubler->on);
}

// A key that the type's description does not list but the node registers as a configuration
// entry (one of a base type's) makes a second node, created with it; the first one is gone.
TEST(NodeChain, ConfigurationThatOnlyTheNodeRegistersCreatesItAgain) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    childrenMade = 0;
    ASSERT_TRUE(chain.build(factory, {"Child:gain=0.25,path=/x.wav"}, error)) << error;
    // The first node, made without path, is the one that shows path to be a configuration entry,
    // so one more has to be made with it. gain must then be set on the second node, which
    // lastChild points at.
    EXPECT_EQ(childrenMade, 2);
    EXPECT_EQ(FakeFactory::lastConfiguration.keys(), std::vector<std::string>{"path"});
    EXPECT_EQ(lastChild->getValue("path").value().convert<std::string>(), "/x.wav");
    EXPECT_EQ(lastChild->gain, 0.25f);
    childrenMade = 0;
    ASSERT_TRUE(chain.build(factory, {"Child:gain=0.25"}, error)) << error;
    EXPECT_EQ(childrenMade, 1) << "no second node without such a key";
}

TEST(NodeChain, ErrorsNameTheProblem) {
    FakeFactory factory;
    // The doubler's last two cases cover both ways a setter can refuse, a returned Error for gain
    // and an exception for on. The Child case goes through the route that asks the node itself,
    // where a known key must not hide an unknown one.
    struct Case {
        std::vector<std::string> specs;
        const char* message;
    } cases[] = {
        {{"Nothing"}, "unknown node type 'Nothing'"},
        {{"Doubler:gain"}, "expected key=value"},
        {{"Doubler:volume=1"}, "Test.Doubler has no property or configuration entry 'volume'"},
        {{"Doubler:maxChannels=two"}, "'two' is not a valid int for 'maxChannels'"},
        {{"Doubler:on=maybe"}, "'maybe' is not a valid boolean for 'on'"},
        {{"Doubler:level=1"}, "property 'level' is read-only"},
        {{"Doubler:gain=-1"}, "Test.Doubler refused gain=-1: gain must not be negative"},
        {{"Doubler:on=false"}, "Test.Doubler refused on=false: cannot switch off"},
        {{"Child:path=/x.wav,volume=1"}, "Test.Child has no property or configuration entry 'volume'"},
        {{"Broken"}, "cannot create Test.Broken: Node type 'Test.Broken' is not built yet."},
    };
    for (const Case& c : cases) {
        NodeChain chain;
        std::string error;
        EXPECT_FALSE(chain.build(factory, c.specs, error)) << c.specs[0];
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(NodeChain, RefusedFormatsAndOversizedBlocksStopTheRun) {
    FakeFactory factory;
    std::string error;
    NodeChain chain;
    ASSERT_TRUE(chain.build(factory, {"Doubler:maxChannels=1"}, error));
    WavAudio stereo = counting(2, 10);
    EXPECT_FALSE(runInMemory(chain, stereo, 512, error));
    EXPECT_EQ(error, "Test.Doubler refused the bus format (44100 Hz, 2 channels, 512 frames)");
    WavAudio mono = counting(1, 10);
    // One frame above the limit is refused, and the limit itself is accepted below by the same
    // chain, so a refused prepare must leave the chain usable. With 10 frames the one block is a
    // short one.
    EXPECT_FALSE(runInMemory(chain, mono, 48001, error));
    EXPECT_NE(error.find("outside 1 to 48000"), std::string::npos) << error;
    EXPECT_TRUE(runInMemory(chain, mono, 48000, error)) << error;
}

TEST(NodeChain, ASourceStartsTheChainOnly) {
    FakeFactory factory;
    std::string error;
    NodeChain chain;
    ASSERT_TRUE(chain.build(factory, {"Ramp", "Doubler"}, error));
    EXPECT_TRUE(chain.startsWithSource());
    WavAudio audio = counting(2, 700);
    ASSERT_TRUE(runInMemory(chain, audio, 256, error)) << error;
    // The memory source's own sample here is 699.25, which would double to 1398.5. The expected
    // 1398 shows that the ramp's frames were used and not the input's.
    EXPECT_EQ(audio.channels[1][699], 2.0f * 699.0f);

    NodeChain misplaced;
    // Building accepts this order; the refusal comes when the chain is prepared or run.
    ASSERT_TRUE(misplaced.build(factory, {"Doubler", "Ramp"}, error));
    EXPECT_FALSE(runInMemory(misplaced, audio, 256, error));
    EXPECT_NE(error.find("can only start a chain"), std::string::npos) << error;
}

TEST(NodeChain, AFailedWriteStopsTheRunWithItsMessage) {
    FakeFactory factory;
    std::string error;
    NodeChain chain;
    ASSERT_TRUE(chain.build(factory, {"Doubler"}, error));
    const WavAudio audio = counting(2, 5000);
    ASSERT_TRUE(chain.prepare(ChainFormat{44100, 2, 512, 0}, error)) << error;
    MemorySource source(audio);
    MemorySink sink(2);
    sink.failAfter = 3;
    EXPECT_FALSE(chain.run(&source, sink, audio.numberOfFrames(), error));
    EXPECT_EQ(error, "disk full");
    // 5000 frames would take ten blocks. Three are written, the fourth is processed and fails in
    // the sink, and the run must end there.
    EXPECT_EQ(lastDoubler->blockSizes.size(), 4u) << "no block after the failed one";
}

// An error that a node logs, on any thread, stops the run before the next block is written,
// with the logged text; warnings do not.
TEST(LoggedErrors, AnErrorANodeLogsStopsTheRunWithItsText) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    ASSERT_TRUE(chain.build(factory, {"Complainer"}, error)) << error;
    ASSERT_TRUE(chain.prepare(ChainFormat{44100, 2, 512, 0}, error)) << error;
    const WavAudio audio = counting(2, 5000);
    MemorySource source(audio);
    MemorySink sink(2);
    {
        // While this object lives it collects the logged errors. The braces end its life before
        // the last check, which expects the log on standard error again.
        const LoggedErrors logged;
        StopAtLoggedError checked(sink, logged);
        EXPECT_FALSE(chain.run(&source, checked, audio.numberOfFrames(), error));
        EXPECT_EQ(error, "third block");
        EXPECT_EQ(sink.channels[0].size(), 2u * 512) << "the two blocks before the error, not the third";
        Logger::error("a later error");
        ASSERT_TRUE(logged.first(error));
        EXPECT_EQ(error, "third block") << "the first one is kept";
    }
    // The host's log writes to standard error again.
    testing::internal::CaptureStderr();
    Logger::error("after the run");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[error] after the run\n");
}

TEST(NodeChain, SecondInputsCarryTheReferenceThenSilence) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    ASSERT_TRUE(chain.build(factory, {"PassReference"}, error)) << error;
    // With blocks of 300 the reference ends 100 frames into the third block, at frame 700, so the
    // change to silence has to happen within a block.
    ASSERT_TRUE(chain.prepare(ChainFormat{44100, 2, 300, 1}, error)) << error;
    const WavAudio input = counting(2, 1000), reference = counting(1, 700);
    MemorySource source(input), referenceSource(reference);
    MemorySink sink(2);
    ASSERT_TRUE(chain.run(&source, sink, 1000, error, &referenceSource)) << error;
    ASSERT_EQ(sink.channels[1].size(), 1000u);
    for (uint32_t f = 0; f < 1000; ++f) ASSERT_EQ(sink.channels[1][f], f < 700 ? float(f) : 0.0f) << f;
}

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun runTool(const std::string& arguments) {
    // Each call has a directory of its own, removed on return, so both outputs are read into run
    // before that. The arguments go through the shell: spaces part them and quoting applies.
    TempDir dir;
    ToolRun run;
    run.status = fulgortest::runCommand(std::string(TONWEAVE_HOST_PATH) + " " + arguments + " >" + dir.file("out") +
                                        " 2>" + dir.file("err"));
    run.out = fulgortest::readFile(dir.file("out"));
    run.err = fulgortest::readFile(dir.file("err"));
    return run;
}

}  // namespace

TEST(TonweaveHostTool, ListsTheCatalogue) {
    const ToolRun run = runTool("list");
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared as one text, so the order, the tabs and the names are all fixed; a type added to
    // the catalogue has to be added here too.
    EXPECT_EQ(run.out,
              "Fulgor.AdvancedAudioPlayer\tAdvanced Audio Player\tMusic\n"
              "Fulgor.QuantizedAudioPlayer\tQuantized Audio Player\tMusic\n"
              "Fulgor.AEC\tAcoustic Echo Cancellation\tEffects\n"
              "Fulgor.AutomaticVocalPitchCorrection\tAutomatic Vocal Pitch Correction\tEffects\n"
              "Fulgor.Bitcrusher\tBitcrusher\tEffects\n"
              "Fulgor.Compressor\tCompressor\tEffects\n"
              "Fulgor.Echo\tEcho\tEffects\n"
              "Fulgor.Flanger\tFlanger\tEffects\n"
              "Fulgor.Gate\tGate\tEffects\n"
              "Fulgor.GuitarDistortion\tGuitar Distortion\tEffects\n"
              "Fulgor.Filter\tFilter\tEffects\n"
              "Fulgor.PitchShift\tPitch Shift\tEffects\n"
              "Fulgor.Reverb\tReverb\tEffects\n"
              "Fulgor.Roll\tRoll\tEffects\n"
              "Fulgor.ThreeBandEQ\tThree Band EQ\tEffects\n"
              "Fulgor.Whoosh\tWhoosh\tEffects\n");
}

TEST(TonweaveHostTool, DescribesATypeAsJsonThatPythonReads) {
    TempDir dir;
    const std::string json = dir.file("reverb.json");
    ASSERT_EQ(fulgortest::runCommand(std::string(TONWEAVE_HOST_PATH) + " describe Fulgor.Reverb >" + json), 0);
    // An independent JSON reader checks syntax, order and values.
    const std::string check =
        "/usr/bin/python3 -c \"import json,sys; d=json.load(open('" + json + "'));"
        "assert d['type']=='Fulgor.Reverb' and d['categories']==['Effects'] and d['events']=={};"
        "p=d['properties']; assert list(p)[:3]==['enabled','dry','wet'], list(p);"
        "assert p['wet']['default']==0.587 and p['lowCutHz']=={'type':'float','readOnly':False,"
        "'description':'Low cut frequency in Hz (-12 dB point). 0 means no low cut.','min':0,'default':0}, p['lowCutHz']\"";
    // A failed assert ends Python with a non-zero status. Taking the first three keys as a list
    // tests their order, because the reader keeps the order of the file.
    EXPECT_EQ(fulgortest::runCommand(check), 0);
    const ToolRun unknown = runTool("describe Fulgor.Delay");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("unknown node type 'Fulgor.Delay'"), std::string::npos) << unknown.err;
}

TEST(TonweaveHostTool, AnEmptyChainPassesAudioThroughUnchanged) {
    requireSox();
    TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.3 sine 440 sine 660 vol 0.9"), 0);
    // 333 does not divide the 13230 frames: 39 full blocks are followed by one of 243.
    const ToolRun run = runTool("process --block 333 " + in + " " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    // The samples of both files as sox reads them.
    ASSERT_EQ(fulgortest::runCommand("sox " + in + " -t raw " + dir.file("in.raw")), 0);
    ASSERT_EQ(fulgortest::runCommand("sox " + out + " -t raw " + dir.file("out.raw")), 0);
    const std::string expected = fulgortest::readFile(dir.file("in.raw"));
    // Without this, two empty files would pass as equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(expected == fulgortest::readFile(dir.file("out.raw")));
}

TEST(TonweaveHostTool, FailuresExitNonZeroWithAMessage) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    // Values above 1 are clipped in the file, which does no harm: the cases need a readable input,
    // not a certain sound.
    WavAudio audio = counting(2, 100);
    std::string error;
    ASSERT_TRUE(writeWav(in, audio, error));
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"process " + dir.file("none.wav") + " " + dir.file("o.wav"), "cannot open"},
        {"process " + in + " " + dir.file("o.wav") + " NoSuchNode", "unknown node type 'NoSuchNode'"},
        {"process " + in + " " + dir.file("o.wav") + " Echo:bpm=fast", "'fast' is not a valid float for 'bpm'"},
        {"process --block 48001 " + in + " " + dir.file("o.wav"), "--block must be"},
        {"process - " + dir.file("o.wav") + " Echo", "input '-' needs --seconds"},
        {"--library /nonexistent/lib.so list", "cannot load extension library"},
        {"frobnicate", "usage"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        // Both the status and the text on standard error are checked, so neither a silent failure
        // nor a message with status 0 passes.
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
}

TEST(TonweaveHostTool, DefaultJobPlaysItsSignalThroughAPlayer) {
    TempDir dir;
    const ToolRun run = runTool("default " + dir.file("default.wav"));
    ASSERT_EQ(run.status, 0) << run.err;
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(readWav(dir.file("default.wav"), audio, error)) << error;
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.numberOfChannels(), 2u);
    EXPECT_EQ(audio.numberOfFrames(), uint64_t(kDefaultSeconds * 44100));
    double sum = 0;
    // Takes the second second of the left channel, frames 44100 to 88199, so the signal must last
    // at least 2 s. The root of the mean square over these 44100 frames has to exceed 0.05, which
    // silence or a player that never starts would not.
    for (std::size_t f = 44100; f < 88200; ++f) sum += double(audio.channels[0][f]) * double(audio.channels[0][f]);
    EXPECT_GT(std::sqrt(sum / 44100), 0.05) << "the player plays the signal";
    EXPECT_EQ(defaultPlayerChain("x.wav").front(), "AdvancedAudioPlayer:path=x.wav");
    EXPECT_EQ(defaultPlayerChain("x.wav").size(), defaultChain().size() + 1);
}

namespace {

// Runs the tool with `arguments` (no shell) and answers its peak resident memory in KiB, or -1.
long peakKilobytes(const std::vector<std::string>& arguments) {
    // argv points into arguments, which stays alive during the call, and the list has to end with
    // a null pointer. posix_spawn does not write to the strings, so casting const away changes
    // nothing.
    std::vector<char*> argv{const_cast<char*>(TONWEAVE_HOST_PATH)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, TONWEAVE_HOST_PATH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    struct rusage usage {};
    // wait4 gives the figures of this one child. A getrusage for all children would give the
    // largest so far, and a small run after a large one would look large.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace

TEST(TonweaveHostTool, MemoryDoesNotGrowWithTheFile) {
    requireSox();
    TempDir dir;
    // Holding four minutes as float would take 85 MB more than ten seconds; streamed, the two
    // runs hold the same buffers.
    const std::string shortFile = dir.file("short.wav"), longFile = dir.file("long.wav");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + shortFile + " synth 10 sine 440"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + longFile + " synth 240 sine 440"), 0);
    const long shortPeak = peakKilobytes({"process", shortFile, dir.file("o1.wav"), "Echo:enabled=true"});
    const long longPeak = peakKilobytes({"process", longFile, dir.file("o2.wav"), "Echo:enabled=true"});
    // A failed run answers -1, and a failed long run would pass the comparison below.
    ASSERT_GT(shortPeak, 0);
    ASSERT_GT(longPeak, 0);
    EXPECT_LT(longPeak - shortPeak, 8 * 1024) << "peak " << shortPeak << " KiB for 10 s, " << longPeak << " KiB for 240 s";
}

TEST(TonweaveHostTool, APipedOrOverwrittenInputGivesWhatTheFileGives) {
    requireSox();
    TempDir dir;
    const std::string in = dir.file("in.wav");
    // The noise is made once, and each way of reading is given this file or a copy of it, so the
    // outputs can be compared byte for byte.
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + in + " synth 1.3 pinknoise vol 0.7"), 0);
    const std::string chain = " Echo:enabled=true Reverb:enabled=true,mix=0.4";
    const std::string host = TONWEAVE_HOST_PATH;
    ASSERT_EQ(fulgortest::runCommand(host + " process --block 300 " + in + " " + dir.file("file.wav") + chain), 0);
    const std::string expected = fulgortest::readFile(dir.file("file.wav"));
    // A pipe is read whole before the run.
    ASSERT_EQ(fulgortest::runCommand("cat " + in + " | " + host + " process --block 300 /dev/stdin " +
                                     dir.file("piped.wav") + chain),
              0);
    EXPECT_TRUE(fulgortest::readFile(dir.file("piped.wav")) == expected);
    // So is an input that the output replaces, here through a second name.
    ASSERT_EQ(fulgortest::runCommand("cp " + in + " " + dir.file("same.wav") + " && ln -s same.wav " + dir.file("link.wav")), 0);
    ASSERT_EQ(fulgortest::runCommand(host + " process --block 300 " + dir.file("same.wav") + " " + dir.file("link.wav") + chain), 0);
    EXPECT_TRUE(fulgortest::readFile(dir.file("same.wav")) == expected);
    // And a reference that the output replaces: the echo canceller reads it as it was.
    const std::string mic = dir.file("mic.wav"), ref = dir.file("ref.wav"), both = dir.file("both.wav");
    // The microphone signal is the reference 6 dB quieter, and both.wav is a copy of the reference
    // that the second run overwrites.
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 48000 -c 1 -b 16 " + ref + " synth 1 whitenoise gain -12 && sox -D " +
                                     ref + " " + mic + " gain -6 && cp " + ref + " " + both),
              0);
    ASSERT_EQ(fulgortest::runCommand(host + " process --reference " + ref + " " + mic + " " + dir.file("aec.wav") + " AEC"), 0);
    // both.wav is reference and output at once. If the output were opened first, the reference
    // would be empty or half replaced and the result would differ from the plain run above.
    ASSERT_EQ(fulgortest::runCommand(host + " process --reference " + both + " " + mic + " " + both + " AEC"), 0);
    EXPECT_TRUE(fulgortest::readFile(both) == fulgortest::readFile(dir.file("aec.wav")));
}
