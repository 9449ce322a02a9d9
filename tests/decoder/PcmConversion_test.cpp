// WAV and AIFF decoding: the converters' formulas on chosen samples, the codecs' chunk rules,
// and bit-exact decodes of files made by sox and ffmpeg against the conversion formulas
// computed independently in python (tests/decoder/pcm_reference.py).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DecoderTestUtil.h"
#include "decoder/Decoder.h"
#include "decoder/aiffFile.h"
#include "decoder/pcmDecode.h"
#include "decoder/waveFile.h"
#include "support/InMemoryDataProvider.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"
#include "support/TestDataCache.h"

using namespace Fulgor;
using fulgortest::InMemoryDataProvider;

namespace {

// Only the low bytesEach bytes of each value are written, lowest first: 0x800000 with 3 bytes
// becomes 00 00 80.
std::string le(const std::vector<uint32_t>& values, int bytesEach) {
    std::string s;
    for (uint32_t v : values)
        for (int i = 0; i < bytesEach; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
}

// Runs one converter call over the whole input and checks what each caller relies on: the return
// value, the frame count, the byte position and the end of the output. The input must be whole
// frames and at most 32768 of them, since one call converts no more than that. The result is
// stereo even for mono input.
std::vector<short> convertAll(const std::string& bytes, pcmDecodeType type, bool mono, bool bigEndian) {
    InMemoryDataProvider reader(bytes);
    const unsigned frames = unsigned(bytes.size()) / pcmBytesPerFrame(type, mono);
    // Two extra shorts behind the output keep the marker 12345, and the first of them is checked
    // after the call to catch a write past the last frame.
    std::vector<short> out(size_t(frames) * 2 + 2, 12345);
    // The count goes in as the request and comes back as the frames converted. The position is in
    // bytes and moves past what was read.
    unsigned count = frames;
    int position = 0;
    const Decoder_Return r = bigEndian ? pcmDecodeBigEndian(out.data(), &count, &reader, &position, type, mono, nullptr)
                                       : pcmDecodeLittleEndian(out.data(), &count, &reader, &position, type, mono, nullptr);
    EXPECT_EQ(r, Decoder_Success);  // the data ends exactly at the source's end: not beyond it
    EXPECT_EQ(count, frames);
    EXPECT_EQ(position, int(bytes.size()));
    EXPECT_EQ(out[size_t(frames) * 2], 12345) << "wrote past the frames";
    out.resize(size_t(frames) * 2);
    return out;
}

float f(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, 4);
    return x;
}
// memcpy takes the bit pattern of a float without changing it, so le() can write floats and
// integers the same way.
uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

}  // namespace

TEST(PcmConvert, KnownSamplesOfEachType) {
    struct Case {
        const char* name;
        pcmDecodeType type;
        std::string bytes;       // one mono sample each, little-endian
        std::vector<short> expected;
    };
    // Floats scale by 32767 and clamp: 1.5 gives 32767, -1.5 gives -32768, 0.5 gives 16383.5 cut
    // to 16383, and NaN gives 0. The 24- and 32-bit integers also scale to 32767, so their minimum
    // becomes -32767, and the 24-bit value -1 is cut toward zero to 0. 16-bit samples are not
    // scaled and keep -32768.
    const Case cases[] = {
        {"float 1.5 / -1.5 / 0.5 / NaN", pcmFloat32,
         le({bitsOf(1.5f), bitsOf(-1.5f), bitsOf(0.5f), 0x7FC00000u}, 4), {32767, -32768, 16383, 0}},
        {"int24 extremes", pcmInt24, le({0x7FFFFFu, 0x400000u, 0x800000u, 0xFFFFFFu}, 3), {32767, 16383, -32767, 0}},
        {"int32 extremes", pcmInt32, le({0x7FFFFFFFu, 0x80000000u, 0x40000000u}, 4), {32767, -32767, 16383}},
        {"int16 as stored", pcmInt16, le({0x8000u, 0x7FFFu, 0x0001u}, 2), {-32768, 32767, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<short> out = convertAll(c.bytes, c.type, true, false);
        // Each mono sample yields two output values, so the size is checked before the loop
        // indexes 2 * i + 1.
        ASSERT_EQ(out.size(), c.expected.size() * 2) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(out[2 * i], c.expected[i]) << c.name << " sample " << i;
            EXPECT_EQ(out[2 * i + 1], c.expected[i]) << c.name << " mono copies to both sides";
        }
    }
    (void)f;
}

TEST(PcmConvert, BigEndianSwapsBytes) {
    // The explicit length is needed because the literal contains zero bytes, which would otherwise
    // end the string early.
    const std::string be16("\x80\x00\x00\x01", 4);  // -32768, 1
    EXPECT_EQ(convertAll(be16, pcmInt16, true, true), (std::vector<short>{-32768, -32768, 1, 1}));
    const std::string be24("\x7F\xFF\xFF\x80\x00\x00", 6);  // stereo frame: max, min
    // The two samples form one stereo frame, so they must land left and right and not be copied to
    // both sides as in the mono case above.
    EXPECT_EQ(convertAll(be24, pcmInt24, false, true), (std::vector<short>{32767, -32767}));
}

// A run converts several samples per step; a single frame goes one sample at a time. Edge values
// (extremes, NaN, infinities, halves, the values on either side of a truncation) pass through
// every lane position of a run of every format, byte order and channel count, and must come out
// as each frame converted alone.
TEST(PcmConvert, RunsConvertAsSingleFrames) {
    // 0x7FC00000 and 0xFFC00001 are NaNs of either sign, and 0x7F800000 and 0xFF800000 are the
    // infinities. 0.99999994 and -1.0000001 are the floats next to 1 and -1. 3.0517578e-05 is 1 /
    // 32768, which times 32767 stays just under 1, and 0x00000001 is the smallest positive float.
    const std::vector<uint32_t> floats = {bitsOf(1.5f),      bitsOf(-1.5f),         bitsOf(0.5f),  0x7FC00000u,
                                          0xFFC00001u,       0x7F800000u,           0xFF800000u,   bitsOf(-0.0f),
                                          bitsOf(1.0f),      bitsOf(-1.0f),         bitsOf(0.99999994f),
                                          bitsOf(-1.0000001f), bitsOf(3.0517578e-05f), bitsOf(-3.0517578e-05f),
                                          0x00000001u,       bitsOf(0.25f)};
    // The values are written for 32 bits, and the narrower formats use their top bytes. The first
    // two are therefore the maximum and the minimum at each width.
    const std::vector<uint32_t> integers = {0x7FFFFFFFu, 0x80000000u, 0x40000000u, 0xFFFFFFFFu, 0u,          1u,
                                            0x00010000u, 0xFFFF0000u, 0x7FFF8000u, 0x80007FFFu, 0x12345678u, 0x89ABCDEFu,
                                            0x0000FFFFu, 0xFFFF8000u, 0x00008000u, 0xC0000000u};
    struct Format {
        pcmDecodeType type;
        int bytes;
    };
    for (const Format format : {Format{pcmInt16, 2}, Format{pcmInt24, 3}, Format{pcmInt32, 4}, Format{pcmFloat32, 4}}) {
        const std::vector<uint32_t>& pool = format.type == pcmFloat32 ? floats : integers;
        // 53 samples: several vector steps and a tail, each value in several lane positions.
        std::vector<uint32_t> values;
        // Both pools have 16 entries, and 5 shares no factor with 16, so steps of 5 visit each
        // entry once before repeating: indices 0, 5, 10, 15, 4 and so on. 53 samples are three
        // passes and five more.
        for (size_t i = 0; i < 53; ++i) values.push_back(pool[(i * 5) % pool.size()]);
        for (const bool bigEndian : {false, true}) {
            std::string bytes;
            for (const uint32_t v : values) {
                // The top bytes are kept so that the sign survives: 0x12345678 becomes 0x123456
                // for 24 bits and 0x1234 for 16.
                const uint32_t sample = format.bytes == 4 ? v : v >> (32 - 8 * format.bytes);
                for (int b = 0; b < format.bytes; ++b) {
                    // For 24 bits the shifts run 0, 8, 16 in little-endian order and 16, 8, 0 in
                    // big-endian order.
                    const int shift = 8 * (bigEndian ? format.bytes - 1 - b : b);
                    bytes.push_back(char((sample >> shift) & 0xFF));
                }
            }
            for (const bool mono : {true, false}) {
                SCOPED_TRACE(std::string("type ") + std::to_string(format.type) + (bigEndian ? " big" : " little") +
                             (mono ? " mono" : " stereo"));
                const size_t frameBytes = pcmBytesPerFrame(format.type, mono);
                // 53 samples do not divide into stereo frames, so the last one is dropped: 159
                // bytes of 24-bit stereo become 26 frames of 6 bytes, or 156 bytes. convertAll
                // needs whole frames.
                const std::string whole = bytes.substr(0, bytes.size() / frameBytes * frameBytes);
                const std::vector<short> run = convertAll(whole, format.type, mono, bigEndian);
                for (size_t frame = 0; frame * frameBytes < whole.size(); ++frame) {
                    // The reference is the same converter called with a single frame. A difference
                    // therefore points at the code that handles several samples per step, while
                    // the absolute values are covered by KnownSamplesOfEachType.
                    const std::vector<short> alone =
                        convertAll(whole.substr(frame * frameBytes, frameBytes), format.type, mono, bigEndian);
                    ASSERT_EQ(alone.size(), 2u);
                    EXPECT_EQ(run[2 * frame], alone[0]) << "frame " << frame;
                    EXPECT_EQ(run[2 * frame + 1], alone[1]) << "frame " << frame;
                }
            }
        }
    }
}

TEST(PcmConvert, RequestIsLimitedTo32768Frames) {
    // The source holds data for all 40000 frames, so the smaller count below comes from the limit
    // and not from running out of input.
    InMemoryDataProvider reader(std::string(40000 * 4, '\0'));
    std::vector<short> out(40000 * 2);
    unsigned count = 40000;
    int position = 0;
    EXPECT_EQ(pcmDecodeLittleEndian(out.data(), &count, &reader, &position, pcmInt16, false, nullptr), Decoder_Success);
    // The caller learns of the limit through the count, since the return value is plain success.
    // The position stops at 32768 * 4 = 131072 bytes, where a next call would go on.
    EXPECT_EQ(count, 32768u);
    EXPECT_EQ(position, 32768 * 4);
}

// A stereo 16-bit WAV of 1000 frames through the codec directly.
TEST(WaveCodec, ChunkRulesOnAThousandFrames) {
    std::vector<int16_t> samples(2000);
    // The values run from -3000 to 1999 * 7 - 3000 = 10993, so they fit in 16 bits without
    // wrapping and no two samples are equal.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 7 - 3000);
    InMemoryDataProvider reader(dectest::makeWav16(samples));
    waveFile codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    ASSERT_TRUE(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
    EXPECT_EQ(duration, 1000);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(chunk, 1024u);
    // The end is a byte offset in the source: a 44-byte header plus 1000 frames of 4 bytes.
    EXPECT_EQ(end, 44u + 4000u);
    std::vector<short> out(1024 * 2);
    unsigned frames = 1024;
    // The request of 1024 exceeds the 1000 frames present. The short block still counts as
    // success, and the end is reported only by the next call, together with 0 frames. A caller
    // must therefore use the count of each call.
    EXPECT_EQ(codec.decode(out.data(), &frames), Decoder_Success);
    EXPECT_EQ(frames, 1000u);
    EXPECT_EQ(std::memcmp(out.data(), samples.data(), 4000), 0);
    frames = 1024;
    EXPECT_EQ(codec.decode(out.data(), &frames), Decoder_EndOfFile);
    EXPECT_EQ(frames, 0u);
    // Starting from -1 shows that the seek really writes the position.
    int position = -1;
    EXPECT_EQ(codec.seek(500, true, &position), Decoder_Success);
    EXPECT_EQ(position, 500);
    frames = 1024;
    (void)codec.decode(out.data(), &frames);
    ASSERT_EQ(frames, 500u);
    // Frame 500 begins at sample 1000, and the remaining 500 frames are 2000 bytes. The seek also
    // works after the end was reported.
    EXPECT_EQ(std::memcmp(out.data(), samples.data() + 1000, 2000), 0);
}

TEST(WaveCodec, MidFileDataDecodesWithSuccessThenEnds) {
    // A trailing chunk after "data" keeps the data from reaching the end of the source.
    std::vector<int16_t> samples(2000, 100);
    // The extra chunk is 12 bytes, the size of three stereo frames. Reading past the data chunk
    // would give 1003 frames instead of 1000.
    std::string wav = dectest::makeWav16(samples) + std::string("LIST") + le({4}, 4) + "abcd";
    InMemoryDataProvider reader(wav);
    waveFile codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    ASSERT_TRUE(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
    std::vector<short> out(1024 * 2);
    unsigned frames = 1024;
    EXPECT_EQ(codec.decode(out.data(), &frames), Decoder_Success);
    EXPECT_EQ(frames, 1000u);
    // The second call must find the end from the data chunk's size, because the source still has
    // bytes to give.
    frames = 1024;
    EXPECT_EQ(codec.decode(out.data(), &frames), Decoder_EndOfFile);
}

TEST(WaveCodec, RefusedFormatsAndHeaders) {
    // Builds a header with a 16-byte fmt chunk. The RIFF size is always 0, the block size always 4
    // and the byte rate always rate * 4, so the rows differ only in the tag, channels, rate, bits
    // and the presence of data.
    auto wavWith = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool withData = true) {
        std::string s = "RIFF";
        s += le({0}, 4);
        s += "WAVEfmt ";
        s += le({16}, 4) + le({tag, channels}, 2) + le({rate, rate * 4}, 4) + le({4, bits}, 2);
        if (withData) s += "data" + le({64}, 4) + std::string(64, '\0');
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        int dataOffset;
    };
    // A refused format still reports 44, the offset of the data behind the header, because the
    // chunk was found. -1 remains when there is no data chunk or the file does not start with
    // RIFF.
    const Case cases[] = {
        {"16-bit PCM", wavWith(1, 2, 44100, 16), true, 44},
        {"8-bit PCM refused, data offset passed on", wavWith(1, 2, 44100, 8), false, 44},
        {"64-bit float refused", wavWith(3, 2, 44100, 64), false, 44},
        {"three channels refused", wavWith(1, 3, 44100, 16), false, 44},
        {"sample rate 0 refused", wavWith(1, 2, 0, 16), false, 44},
        {"MP3 format tag", wavWith(0x55, 2, 44100, 0), false, 44},
        {"extensible without sub-format refused", wavWith(0xFFFE, 2, 44100, 16), false, 44},
        {"no data chunk", wavWith(1, 2, 44100, 16, false), false, -1},
        {"not RIFF", "RIFX" + wavWith(1, 2, 44100, 16).substr(4), false, -1},
    };
    for (const Case& c : cases) {
        InMemoryDataProvider reader(c.bytes);
        waveFile codec;
        int duration = 0;
        unsigned rate = 0, chunk = 0, end = 0;
        bool buffering = false;
        EXPECT_EQ(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering), c.opens) << c.name;
        EXPECT_EQ(codec.dataOffset, c.dataOffset) << c.name;
        // A refusal on complete data is final. Buffering would tell the caller to try again later.
        EXPECT_FALSE(buffering) << c.name;
    }
}

TEST(WaveCodec, DataLongerThanTheFileGetsTheBytesPresent) {
    std::vector<int16_t> samples(400, 1);
    std::string wav = dectest::makeWav16(samples);
    // Bytes 40 to 43 are the data size. The announced 1000000 bytes would be 250000 frames, but
    // the 800 bytes present make 200.
    wav.replace(40, 4, le({1000000}, 4));
    InMemoryDataProvider reader(wav);
    waveFile codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    ASSERT_TRUE(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
    EXPECT_EQ(duration, 200);
}

TEST(WaveCodec, HeaderNotYetDownloadedSetsBuffering) {
    InMemoryDataProvider reader(dectest::makeWav16(std::vector<int16_t>(64, 0)));
    // 20 bytes cover the 12-byte RIFF header and the 8-byte header of the fmt chunk, so the walk
    // finds the chunk but cannot read its fields.
    reader.simulateDownload(20);  // RIFF header yes, fmt chunk no
    waveFile codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    // The result is false as for a bad file, and only the buffering flag tells the two apart.
    EXPECT_FALSE(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
    EXPECT_TRUE(buffering);
}

TEST(WaveCodec, HugeChunkSizesNeitherWrapNorStall) {
    // The junk chunk's data starts at 20. In 32-bit arithmetic 20 + 0xFFFFFFFF is 19, which lies
    // before that data, so a wrapped position could send the walk round again without end.
    std::string s = "RIFF" + le({0}, 4) + "WAVE" + "junk" + le({0xFFFFFFFFu}, 4) + std::string(32, 'x');
    InMemoryDataProvider reader(s);
    reader.size = 0;  // unknown size: the walk continues until a read fails
    waveFile codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    // Returning at all is half of the check, and the result must be false because no fmt or data
    // chunk was found.
    EXPECT_FALSE(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
}

namespace {
// Builds a FORM file from a COMM chunk and an SSND chunk. The frame count in COMM and the byte
// count of SSND are separate arguments, so a case can make them disagree. The compression argument
// is used only for AIFC, which is why the AIFF cases pass an empty string.
std::string aiffBytes(const char* formType, const char* compression, uint16_t channels, uint32_t frames,
                      uint16_t bits, uint32_t ssndBytes) {
    auto be = [](uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
        return s;
    };
    const bool aifc = std::strcmp(formType, "AIFC") == 0;
    // The rate is an 80-bit extended float: exponent 0x400E less the bias 0x3FFF is 15, and the
    // mantissa begins with 0xAC44, which gives 44100. The length 10 keeps the zero bytes of the
    // literal.
    std::string comm = be(channels, 2) + be(frames, 4) + be(bits, 2) + std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    // AIFC adds the four-letter compression type and an empty name, written as two zero bytes to
    // keep the chunk size even.
    if (aifc) comm += std::string(compression, 4) + std::string("\0\0", 2);
    std::string body = formType + std::string("COMM") + be(uint32_t(comm.size()), 4) + comm;
    // The SSND size includes 8 bytes for the offset and block size fields, both 0 here, ahead of
    // the samples.
    body += "SSND" + be(ssndBytes + 8, 4) + be(0, 4) + be(0, 4);
    for (uint32_t i = 0; i < ssndBytes; ++i) body.push_back(char(i * 13));
    return "FORM" + be(uint32_t(body.size()), 4) + body;
}
}  // namespace

TEST(AiffCodec, CompressionTypesAndSizes) {
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        int duration;
    };
    // The duration follows the smaller of the two counts: 9999 announced frames shrink to 1200 / 4
    // = 300. 504 sample bytes plus 8 make the chunk of exactly 512 that is passed over. The mono
    // rows give 1200 / 2 = 600 frames at 16 bits and 1200 / 3 = 400 at 24.
    const Case cases[] = {
        {"AIFF 16-bit stereo", aiffBytes("AIFF", "", 2, 300, 16, 1200), true, 300},
        {"COMM announces more frames than SSND holds", aiffBytes("AIFF", "", 2, 9999, 16, 1200), true, 300},
        {"SSND of 512 bytes is ignored", aiffBytes("AIFF", "", 2, 128, 16, 504), false, 0},
        {"AIFC NONE", aiffBytes("AIFC", "NONE", 1, 600, 16, 1200), true, 600},
        {"AIFC twos", aiffBytes("AIFC", "twos", 1, 600, 16, 1200), true, 600},
        {"AIFC sowt", aiffBytes("AIFC", "sowt", 1, 600, 16, 1200), true, 600},
        {"AIFC in24", aiffBytes("AIFC", "in24", 1, 400, 24, 1200), true, 400},
        {"AIFC 42ni", aiffBytes("AIFC", "42ni", 1, 400, 24, 1200), true, 400},
        {"AIFC in24 with 16 bits refused", aiffBytes("AIFC", "in24", 1, 600, 16, 1200), false, 0},
        {"AIFC ulaw refused", aiffBytes("AIFC", "ulaw", 1, 600, 16, 1200), false, 0},
        {"8-bit refused", aiffBytes("AIFF", "", 1, 1200, 8, 1200), false, 0},
    };
    for (const Case& c : cases) {
        InMemoryDataProvider reader(c.bytes);
        aiffFile codec;
        int duration = 0;
        unsigned rate = 0, chunk = 0, end = 0;
        bool buffering = false;
        const bool opened = codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering);
        EXPECT_EQ(opened, c.opens) << c.name;
        // The outputs are compared only after a successful open, so the 0 durations of the refused
        // rows are placeholders.
        if (opened) {
            EXPECT_EQ(duration, c.duration) << c.name;
            EXPECT_EQ(rate, 44100u) << c.name;
            // SSND is the last chunk, so the end of the audio is the end of the file.
            EXPECT_EQ(end, unsigned(c.bytes.size())) << c.name;
        }
    }
}

TEST(AiffCodec, SowtIsLittleEndianAndTwosBigEndian) {
    for (const char* type : {"sowt", "twos"}) {
        InMemoryDataProvider reader(aiffBytes("AIFC", type, 1, 600, 16, 1200));
        aiffFile codec;
        int duration = 0;
        unsigned rate = 0, chunk = 0, end = 0;
        bool buffering = false;
        ASSERT_TRUE(codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
        std::vector<short> out(1024 * 2);
        unsigned frames = 1024;
        (void)codec.decode(out.data(), &frames);
        ASSERT_EQ(frames, 600u);
        // Sample bytes are (i * 13): frame 1 is the bytes 26, 39.
        const short expected = std::strcmp(type, "sowt") == 0 ? short(39 * 256 + 26) : short(26 * 256 + 39);
        // Frame 1 is out[2] and out[3], both copies of one mono sample. From the bytes 26 and 39,
        // sowt gives 39 * 256 + 26 = 10010 and twos gives 26 * 256 + 39 = 6695.
        EXPECT_EQ(out[2], expected) << type;
        EXPECT_EQ(out[3], expected) << type;
    }
}

// Files made by sox and ffmpeg, decoded by the decoder, against python's conversion of ffmpeg's
// raw samples of the same file.
TEST(PcmFiles, BitExactAgainstIndependentConversion) {
    FULGOR_REQUIRE_TOOLS("sox", "ffmpeg");
    const std::string ref = fulgortest::sourceDir() + "/tests/decoder/pcm_reference.py";
    struct Case {
        const char* file;
        const char* make;      // shell, {src} and {out} replaced
        const char* rawFormat;
        int channels;
    };
    // The raw format is little-endian even for big-endian AIFF files, because ffmpeg swaps the
    // bytes while dumping. The python script then needs to know only the sample type and the
    // channel count.
    const Case cases[] = {
        {"s16.wav", "ffmpeg -nostdin -y -i {src} -c:a pcm_s16le {out}", "s16le", 2},
        {"s24.wav", "ffmpeg -nostdin -y -i {src} -c:a pcm_s24le {out}", "s24le", 2},
        {"s32.wav", "ffmpeg -nostdin -y -i {src} -c:a pcm_s32le {out}", "s32le", 2},
        {"f32.wav", "ffmpeg -nostdin -y -i {src} -c:a pcm_f32le {out}", "f32le", 2},
        {"f32mono.wav", "ffmpeg -nostdin -y -i {src} -ac 1 -c:a pcm_f32le {out}", "f32le", 1},
        {"s16mono.wav", "sox {src} -c 1 -b 16 -e signed {out}", "s16le", 1},
        {"s24sox.wav", "sox {src} -b 24 -e signed {out}", "s24le", 2},
        {"s32sox.wav", "sox {src} -b 32 -e signed {out}", "s32le", 2},
        {"f32sox.wav", "sox {src} -b 32 -e floating-point {out}", "f32le", 2},
        {"s16.aiff", "ffmpeg -nostdin -y -i {src} -c:a pcm_s16be {out}", "s16le", 2},
        {"s24.aiff", "ffmpeg -nostdin -y -i {src} -c:a pcm_s24be {out}", "s24le", 2},
        {"s32.aiff", "ffmpeg -nostdin -y -i {src} -c:a pcm_s32be {out}", "s32le", 2},
        {"s16mono.aif", "sox {src} -c 1 -b 16 {out}", "s16le", 1},
        {"s24sox.aiff", "sox {src} -b 24 {out}", "s24le", 2},
        {"sowt.aifc", "ffmpeg -nostdin -y -i {src} -c:a pcm_s16le -f aiff {out}", "s16le", 2},
        {"none.aifc", "sox {src} -b 16 -e signed {out}", "s16le", 2},
        {"twos.aifc", "ffmpeg -nostdin -y -i {src} -c:a pcm_s16be -f aiff -write_id3v2 0 {out}", "s16le", 2},
        {"s24mono.aifc", "sox {src} -c 1 -b 24 -e signed {out}", "s24le", 1},
    };
    // Every file is made and dumped to native raw samples by ffmpeg (exact for float too, unlike
    // sox's 32-bit integer pipeline) in parallel, then one python run converts all of them: the
    // tools' start-up time dominates otherwise. A full-scale sweep plus noise reaches every byte
    // pattern, both extremes included. The files are made once per build tree.
    const auto commands = [&](const std::string& dir) {
        const std::string src = dir + "/src.wav";
        // The && before the brace group stops the script when the source cannot be made. Nothing
        // after it would have an input then.
        std::string script = "sox -n -r 44100 -c 2 -b 32 -e floating-point " + src +
                             " synth 0.4 sine 50-15000 synth 0.4 whitenoise amod 1 vol 1.2 && { ";
        std::string python = "/usr/bin/python3 " + ref;
        for (const Case& c : cases) {
            const std::string out = dir + "/" + c.file;
            // Each command contains both placeholders exactly once, so one find and replace for
            // each is enough. A new case has to keep to that, because a missing placeholder would
            // make replace throw.
            std::string cmd = c.make;
            cmd.replace(cmd.find("{src}"), 5, src);
            cmd.replace(cmd.find("{out}"), 5, out);
            // The parentheses and the & run each conversion and its dump as one background job, in
            // which the dump starts only after its own file was written.
            script += "( " + cmd + " && ffmpeg -nostdin -y -i " + out + " -f " + c.rawFormat + " " + out + ".native ) & ";
            // The script takes its arguments in groups of four: native dump, raw format, channel
            // count and output file.
            python += " " + out + ".native " + c.rawFormat + " " + std::to_string(c.channels) + " " + out + ".expected";
        }
        // The wait inside the braces holds python back until the background jobs have finished,
        // since it reads the dumps they write.
        return "mkdir -p '" + dir + "' && " + script + "wait; } && " + python;
    };
    // The commands are spelled with the fixed name DIR here, so this text does not depend on the
    // real folder. It changes when a case, a command or the reference script changes.
    const std::string dir = fulgortest::cachedTestFile(
        "pcm-files", commands("DIR") + fulgortest::readFile(ref),
        [&](const std::string& folder) { return dectest::run(commands(folder)); });
    ASSERT_FALSE(dir.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir + "/" + c.file;
        const std::vector<int16_t> expected = fulgortest::readPcm16(out + ".expected");
        Decoder decoder;
        ASSERT_EQ(decoder.open(out.c_str()), 0);
        EXPECT_EQ(decoder.getSamplerate(), 44100u);
        EXPECT_EQ(decoder.getDurationFrames(), int(expected.size() / 2));
        // A nonzero start value shows that decodeRest really stored the 0 of a clean end.
        int last = 1;
        const std::vector<int16_t> ours = dectest::decodeRest(decoder, 4096, &last);
        EXPECT_EQ(last, 0);
        // The sizes must agree before the loop, which indexes both vectors with one counter.
        ASSERT_EQ(ours.size(), expected.size());
        size_t mismatches = 0, first = 0;
        // Differences are counted and only the first index is kept, so a broken formula gives one
        // message instead of thousands.
        for (size_t i = 0; i < ours.size(); ++i)
            if (ours[i] != expected[i] && mismatches++ == 0) first = i;
        EXPECT_EQ(mismatches, 0u) << "first at sample " << first << ": " << ours[first] << " vs " << expected[first];
    }
}

TEST(PcmFiles, RefusedFormatsFailWithUnknownFormat) {
    const std::string dir = dectest::scratchDir("pcmbad");
    // These are real files in containers the decoder knows, with sample formats, channel counts or
    // header forms it does not accept. Unlike the hand-built headers above, they come from the
    // same tools that make the accepted files.
    const struct {
        const char* file;
        const char* make;
    } cases[] = {
        {"u8.wav", "ffmpeg -y -f lavfi -i sine=d=0.2 -c:a pcm_u8 {out}"},
        {"f64.wav", "ffmpeg -y -f lavfi -i sine=d=0.2 -c:a pcm_f64le {out}"},
        {"alaw.wav", "ffmpeg -y -f lavfi -i sine=d=0.2 -c:a pcm_alaw {out}"},
        {"surround.wav", "ffmpeg -y -f lavfi -i sine=d=0.2 -ac 6 -c:a pcm_s16le {out}"},
        {"ulaw.aifc", "sox -n -r 8000 -c 1 -e u-law {out} synth 0.2 sine 300"},
        {"adpcm.wav", "ffmpeg -y -f lavfi -i sine=d=0.2 -c:a adpcm_ms {out}"},
        {"rf64.wav", "ffmpeg -y -f lavfi -i sine=d=0.2 -rf64 always {out}"},
        {"s8.aiff", "sox -n -r 44100 -c 2 -b 8 {out} synth 0.2 sine 440"},
        {"float.aifc", "sox -n -r 44100 -c 2 -e floating-point -b 32 {out} synth 0.2 sine 440"},
        {"ima.aifc", "ffmpeg -y -f lavfi -i sine=d=0.2 -c:a adpcm_ima_qt -f aiff {out}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir + "/" + c.file;
        std::string cmd = c.make;
        cmd.replace(cmd.find("{out}"), 5, out);
        // A tool that cannot make the file stops the test here. Otherwise the open would fail for
        // the wrong reason.
        ASSERT_TRUE(dectest::run(cmd));
        Decoder decoder;
        // The open goes through the whole front end and not one codec, so no other reader may pick
        // the file up after the matching codec has refused it.
        const int status = decoder.open(out.c_str());
        EXPECT_EQ(status, DecoderStatus::UnknownFileFormat);
        EXPECT_STREQ(Decoder::statusCodeToString(status), "Unknown file format.");
    }
}
