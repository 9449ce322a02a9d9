// The macOS system codec (appleCodec) over the stand-in platform layer: files no built-in codec
// takes decode through it with format code 4, sample-exact against sox, with their tags, precise
// seeks, and the end and failure rules of its renders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DecoderTestUtil.h"
#include "MacTestSupport.h"
#include "StandinControl.h"
#include "decoder/Decoder.h"
#include "bytesource/DecoderStatus.h"
#include "decoder/appleCodec.h"
#include "decoder/audioFormatHelp.h"
#include "support/InMemoryDataProvider.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

using Fulgor::Decoder;

constexpr unsigned Rate = 44100;

// Gives each test a scratch directory and the number of live platform objects at its start. A
// test's codecs and decoders are locals of its body, so they are destroyed before TearDown
// compares the counts.
class SystemCodec : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dectest::scratchDir("macos-codec");
        // A baseline is kept instead of expecting zero at the end, so objects that were alive
        // before the test do not count against it.
        objectsBefore = standin::control::liveObjects();
    }
    void TearDown() override {
        // Both settings live outside the fixture, and TearDown runs even after an ASSERT has ended
        // the test early. Without the reset, a later test in the same process would inherit
        // failing renders or artwork.
        standin::control::failRendersFrom(-1);
        standin::control::setArtworkForNextFile("");
        // Every platform object the codec made is released again.
        EXPECT_EQ(standin::control::liveObjects(), objectsBefore);
    }
    // Writes the test signal as a CAF file into the scratch directory and returns its path. The
    // sample layout goes to both the encoder and the header writer, which have to agree. A failed
    // write is recorded by EXPECT but does not stop the caller, which then fails at its own open.
    std::string writeCaf(const std::string& name, unsigned frames, unsigned channels, unsigned bits, bool isFloat,
                         bool littleEndian, const mactest::TextItems& info = {}) {
        const std::string pcm = mactest::encodePcm(mactest::testSignal(frames, channels, Rate), bits, isFloat, littleEndian);
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(dectest::writeBytes(path, mactest::makeCaf(pcm, Rate, channels, bits, isFloat, littleEndian, info)));
        return path;
    }
    std::string dir;
    long objectsBefore = 0;
};

struct FormatCase {
    const char* name;
    unsigned channels, bits;
    bool isFloat, littleEndian;
};

TEST_F(SystemCodec, CafDecodesThroughTheSystemCodecSampleExactAgainstSox) {
    const FormatCase cases[] = {
        {"s16le-stereo.caf", 2, 16, false, true}, {"s16be-mono.caf", 1, 16, false, false},
        {"s24le-stereo.caf", 2, 24, false, true}, {"s32be-stereo.caf", 2, 32, false, false},
    };  // (sox reads float CAF files normalised to their peak: floats are checked on AIFC below)
    // The odd 123 frames make the last chunk a short one: 132423 frames are 129 chunks of 1024 and
    // 327 frames more.
    constexpr unsigned frames = 3 * Rate + 123;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeCaf(c.name, frames, c.channels, c.bits, c.isFloat, c.littleEndian);
        const std::vector<int16_t> reference = mactest::soxDecode(path);
        // The reference is stereo for mono files too, because soxDecode asks for two channels; the
        // decoder's output is compared in the same shape. An empty reference, which means that sox
        // failed, also stops here.
        ASSERT_EQ(reference.size(), size_t(frames) * 2);
        Decoder decoder;
        ASSERT_EQ(decoder.open(path.c_str()), 0);
        EXPECT_EQ(decoder.getFormat(), Fulgor::DecoderFormat::Platform);
        EXPECT_EQ(decoder.getSamplerate(), Rate);
        EXPECT_EQ(decoder.getDurationFrames(), int(frames));
        EXPECT_EQ(decoder.getFramesPerChunk(), 1024u);
        // Starts at 1 so that the 0 expected below can only come from decodeRest.
        int last = 1;
        const std::vector<int16_t> ours = dectest::decodeRest(decoder, 4096, &last);
        EXPECT_EQ(last, 0);
        // The sizes have to be compared first, because firstDifference looks only at the samples
        // both vectors have and would accept a truncated decode.
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_EQ(mactest::firstDifference(ours, reference), -1);
    }
}

// Files the built-in codecs refuse, made by peers: AIFC floats (sox) and a WAV of 64-bit floats
// (ffmpeg), which the WAV codec refuses after it found the data.
TEST_F(SystemCodec, FloatFilesFromPeersGoToTheSystemCodec) {
    FULGOR_REQUIRE_TOOLS("sox", "ffmpeg");
    const struct {
        const char* name;
        const char* command;
    } cases[] = {
        {"f32.aifc", "sox -n -r 48000 -c 2 -e floating-point -b 32 {} synth 1.5 sine 440 sine 660 vol 0.7"},
        {"f64.aifc", "sox -n -r 22050 -c 1 -e floating-point -b 64 {} synth 1.5 sine 1000 vol 0.7"},
        {"f64.wav", "ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=1000:duration=2' -ac 2 -c:a pcm_f64le {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        std::string command = c.command;
        command.replace(command.find("{}"), 2, path);
        ASSERT_TRUE(dectest::run(command));
        const std::vector<int16_t> reference = mactest::soxDecode(path);
        // soxDecode answers a failed command with an empty vector, and an empty decode would then
        // match it.
        ASSERT_FALSE(reference.empty());
        Decoder decoder;
        ASSERT_EQ(decoder.open(path.c_str()), 0);
        EXPECT_EQ(decoder.getFormat(), Fulgor::DecoderFormat::Platform);
        const std::vector<int16_t> ours = dectest::decodeRest(decoder);
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_EQ(mactest::firstDifference(ours, reference), -1);
    }
}

TEST_F(SystemCodec, TagsAndArtworkReachTheDecoder) {
    const std::string path = writeCaf("tags.caf", Rate, 2, 16, false, true,
                                      {{"title", "Ölwechsel"}, {"artist", "Ärzte"}, {"album", "Platte"},
                                       {"comments", "short one"}, {"tempo", "123.5"}, {"genre", "ignored"}});
    // Starts with the eight PNG signature bytes. It holds no zero byte, so the string built from
    // the literal keeps its full length.
    const std::string artwork = "\x89PNG\r\n\x1a\n-artwork-bytes";
    // Has to come before open, since the setting applies to the next file.
    standin::control::setArtworkForNextFile(artwork);
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    decoder.parseAllID3Frames(false, 0);
    char* title = decoder.getTitle(true);
    char* artist = decoder.getArtist(true);
    char* album = decoder.getAlbum(true);
    EXPECT_STREQ(title, "Ölwechsel");
    EXPECT_STREQ(artist, "Ärzte");
    EXPECT_STREQ(album, "Platte");
    // The three strings belong to the caller and are released with free, while the image below is
    // only looked at and not freed.
    std::free(title);
    std::free(artist);
    std::free(album);
    EXPECT_FLOAT_EQ(decoder.getBPM(), 123.5f);
    ASSERT_EQ(decoder.getImageSizeBytes(), int(artwork.size()));
    EXPECT_EQ(std::memcmp(decoder.getImage(false), artwork.data(), artwork.size()), 0);
}

// Each row sits on a size limit. A comment of 30 bytes fills the 31-byte buffer with its
// terminator, and one of 31 bytes is dropped whole, not cut. A title of 16384 bytes is kept and
// one of 16385 is not, counted in bytes and not in characters. Artwork of 11 bytes is kept and 10
// bytes are too few.
TEST_F(SystemCodec, ReadmetaKeepsWhatFitsAndSkipsWhatDoesNot) {
    struct Case {
        const char* comments;
        std::string title;
        std::string artwork;
        const char* expectedComments;
        bool titleKept;
        bool artworkKept;
    } cases[] = {
        {"thirty bytes of comment text!!", "fine", "0123456789A", "thirty bytes of comment text!!", true, true},
        {"thirty-one bytes of comment txt", std::string(16384, 't'), "0123456789", "", true, false},
        {"", std::string(16385, 't'), "", "", false, false},
        {"", "ü" + std::string(16383, 't'), "", "", false, false},  // 16385 bytes in UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.size());
        // The 4096 zero bytes are 1024 frames of 16-bit stereo at 4 bytes each, which is the
        // duration expected below.
        fulgortest::InMemoryDataProvider source(
            mactest::makeCaf(std::string(4096, '\0'), Rate, 2, 16, false, true,
                             {{"comments", c.comments}, {"title", c.title}, {"tempo", "not a number"}}));
        standin::control::setArtworkForNextFile(c.artwork);
        Fulgor::appleCodec codec;
        int duration = 0;
        unsigned rate = 0, chunk = 0, end = 0;
        bool buffering = true;
        ASSERT_TRUE(codec.open(&source, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
        EXPECT_FALSE(buffering);
        EXPECT_EQ(duration, 1024);
        // On the heap so that the free at the end of the loop is valid whether the codec leaves
        // this pointer alone or puts its own string there. A title that is too long must leave
        // "before" in place.
        char* title = strdup("before");
        char* artist = nullptr;
        char* album = nullptr;
        // Filled beforehand so that an empty result proves that readmeta cleared the buffer and
        // did not just skip it.
        char comments[31] = "untouched";
        // The tempo tag is not a number, so the 0 expected below has to be written over this -1.
        float bpm = -1;
        unsigned imageBytes = 0;
        void* image = codec.readmeta(&imageBytes, &artist, &title, &album, comments, &bpm);
        EXPECT_STREQ(comments, c.expectedComments);
        EXPECT_EQ(std::string(title), c.titleKept ? c.title : "before");
        EXPECT_EQ(artist, nullptr);
        EXPECT_EQ(bpm, 0.0f);
        EXPECT_EQ(image != nullptr, c.artworkKept);
        if (image != nullptr) {
            EXPECT_EQ(imageBytes, c.artwork.size());
            EXPECT_EQ(std::memcmp(image, c.artwork.data(), imageBytes), 0);
        }
        std::free(image);
        std::free(title);
    }
}

// Seeks on one open decoder and compares what follows with the same place in the sox reference.
// The targets lie on and on both sides of the 1024-frame chunk edge, and the order includes
// backward jumps, such as 5000 to 0 and from near the end to 2048.
TEST_F(SystemCodec, PreciseSeeksLandExactlyWhereAsked) {
    constexpr unsigned frames = 4 * Rate;
    const std::string path = writeCaf("seek.caf", frames, 2, 16, false, true);
    const std::vector<int16_t> reference = mactest::soxDecode(path);
    ASSERT_EQ(reference.size(), size_t(frames) * 2);
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    for (int target : {5000, 0, 1, 1023, 1024, 1025, 44100 + 7, int(frames) - 3000, 2048}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(decoder.setPositionPrecise(target));
        EXPECT_EQ(decoder.getPositionFrames(), target);
        // Leaves room for one whole chunk beyond the 2048 frames asked for: (2048 + 1024) * 2 =
        // 6144 samples.
        std::vector<int16_t> block((2048 + decoder.getFramesPerChunk()) * 2);
        const int got = decoder.decodeAudio(block.data(), 2048);
        ASSERT_GT(got, 0);
        // Keeps the comparison inside the reference. At the target 3000 frames before the end, no
        // more than 3000 frames can be compared, even if the decoder returned more.
        const size_t compared = std::min<size_t>(size_t(got), frames - size_t(target));
        // Times 4 because a stereo frame of 16-bit samples has 4 bytes.
        EXPECT_EQ(std::memcmp(block.data(), reference.data() + size_t(target) * 2, compared * 4), 0);
    }
}

TEST_F(SystemCodec, RenderFailureNearTheEndEndsTheFile) {
    constexpr unsigned frames = 3 * Rate;
    const std::string path = writeCaf("end.caf", frames, 2, 16, false, true);
    const std::vector<int16_t> reference = mactest::soxDecode(path);
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    // Armed after open, so that opening succeeds and the failure meets the decoding alone. With
    // 132300 frames in the file, renders fail from frame 122300.
    standin::control::failRendersFrom(frames - 10000);
    int last = 1;
    const std::vector<int16_t> ours = dectest::decodeRest(decoder, 4096, &last);
    EXPECT_EQ(last, 0);
    ASSERT_LT(ours.size(), reference.size());
    // The chunk in which the failure falls may be lost whole, so up to 1024 frames less than
    // 122300 are accepted, which is 121276.
    EXPECT_GE(ours.size(), size_t(frames - 10000 - 1024) * 2);
    // Checks the common part only, so the shorter decode has to be an exact beginning of the
    // reference.
    EXPECT_EQ(mactest::firstDifference(ours, reference), -1);
    EXPECT_EQ(decoder.getDurationFrames(), int(ours.size() / 2));  // the end is where rendering stopped
}

TEST_F(SystemCodec, RenderFailuresFarFromTheEndAreAnError) {
    constexpr unsigned frames = 6 * Rate;  // more than 220500 frames after the failure
    const std::string path = writeCaf("far.caf", frames, 2, 16, false, true);
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    // The failure leaves 264600 - 8192 = 256408 frames undecoded, too many to pass as the end of
    // the file. 8192 is eight whole chunks, so the frames before it can be expected to the last
    // one.
    standin::control::failRendersFrom(8192);
    // Starts at 0, the value for a normal end, so that -3 has to come from decodeRest.
    int last = 0;
    const std::vector<int16_t> ours = dectest::decodeRest(decoder, 4096, &last);
    EXPECT_EQ(last, -3);
    EXPECT_EQ(ours.size(), size_t(8192) * 2);
}

TEST_F(SystemCodec, SourcesThatAreNotCompleteAreRefusedAtOnce) {
    fulgortest::InMemoryDataProvider source(mactest::makeCaf(std::string(40000, '\0'), Rate, 2, 16, false, true, {}));
    // The bytes form a complete file, but only the first 1000 count as downloaded, so the refusal
    // is due to the missing rest and not to the format.
    source.simulateDownload(1000);
    Fulgor::appleCodec codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    EXPECT_FALSE(codec.open(&source, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
    EXPECT_EQ(source.lastOffset, 0);  // nothing was read
}

// A complete source whose reads are not served yet: the codec fails and says it is buffering,
// which the decoder turns into "try again" (7).
class NotReadyProvider : public fulgortest::InMemoryDataProvider {
public:
    using InMemoryDataProvider::InMemoryDataProvider;
    // Hands out no bytes and leaves the out-parameters untouched, so a caller has to look at the
    // return value before it uses them.
    int readAudioBytesUnaligned(unsigned char**, int, int*, int*) override { return ReadNotYet; }
};

TEST_F(SystemCodec, ByteSourceNotReadyReportsBuffering) {
    // No partial download is simulated here, unlike in the test above, so the codec gets past its
    // completeness check and fails at the first read.
    NotReadyProvider source(mactest::makeCaf(std::string(40000, '\0'), Rate, 2, 16, false, true, {}));
    Fulgor::appleCodec codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    EXPECT_FALSE(codec.open(&source, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering));
    EXPECT_TRUE(buffering);
}

// The true passed to open asks for the quick mode. Duration, rate and chunk size are answered as
// usual, but decode and seek afterwards return an error.
TEST_F(SystemCodec, QuickOpenKnowsTheFormatAndDecodesNothing) {
    fulgortest::InMemoryDataProvider source(
        mactest::makeCaf(mactest::encodePcm(mactest::testSignal(48000, 1, 48000), 24, false, false), 48000, 1, 24, false,
                         false, {}));
    Fulgor::appleCodec codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    ASSERT_TRUE(codec.open(&source, 0, nullptr, &duration, &rate, &chunk, &end, true, &buffering));
    EXPECT_EQ(duration, 48000);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(chunk, 1024u);
    short out[4096];
    // Goes in as the number of frames wanted and must come back as 0, so that a caller does not
    // take the unfilled buffer for audio.
    unsigned frames = 1024;
    EXPECT_EQ(codec.decode(out, &frames), Fulgor::Decoder_Error);
    EXPECT_EQ(frames, 0u);
    int position = 0;
    EXPECT_EQ(codec.seek(100, true, &position), Fulgor::Decoder_Error);
}

// A stream the media-library reader described as PCM (no packet table): the codec reads whole
// frames straight from the byte source, with no audio file in between.
TEST_F(SystemCodec, PreDescribedPcmStreamPlaysWithoutAFile) {
    constexpr unsigned frames = 50000;
    const std::vector<double> signal = mactest::testSignal(frames, 2, Rate);
    // The source holds bare samples with no header, so frame n starts at byte 4 * n.
    fulgortest::InMemoryDataProvider source(mactest::encodePcm(signal, 16, false, true));
    Fulgor::audioFormatHelp help{};
    help.formatHint = Fulgor::FormatHintAIFF;
    help.pcmType = 0;  // 16-bit
    help.littleEndian = 1;
    // The 40-byte stream description: rate, 'lpcm', signed and packed, 4 bytes per packet,
    // 1 frame per packet, 4 bytes per frame, 2 channels, 16 bits.
    const double rate = Rate;
    // The flags value 12 is signed integer (4) plus packed (8). The big-endian flag (2) is absent,
    // in agreement with littleEndian above. The last field is reserved and stays 0.
    const uint32_t fields[8] = {0x6C70636D, 12, 4, 1, 4, 2, 16, 0};
    std::memcpy(help.platformDescription, &rate, 8);
    // The eight 32-bit fields follow the 8-byte rate without a gap, which makes up the 40 bytes.
    std::memcpy(help.platformDescription + 8, fields, 32);
    Fulgor::appleCodec codec;
    int duration = 0;
    unsigned samplerate = 0, chunk = 0, end = 0;
    bool buffering = false;
    ASSERT_TRUE(codec.open(&source, 0, &help, &duration, &samplerate, &chunk, &end, false, &buffering));
    EXPECT_EQ(duration, int(frames));
    EXPECT_EQ(samplerate, Rate);
    EXPECT_EQ(chunk, 1024u);
    const std::string& pcm = source.bytes();
    std::vector<int16_t> expected(pcm.size() / 2);
    std::memcpy(expected.data(), pcm.data(), pcm.size());
    // The first pass plays to the end, so the second seek also has to bring the codec back from
    // there. 30001 is no multiple of 1024, which asks for a start inside a chunk.
    for (int target : {0, 30001}) {
        SCOPED_TRACE(target);
        int position = -1;
        ASSERT_EQ(codec.seek(target, true, &position), Fulgor::Decoder_Success);
        EXPECT_EQ(position, target);
        std::vector<int16_t> decoded;
        std::vector<int16_t> block(2 * 2048);
        // The bound keeps a codec that never reports an end from hanging the test. 1000 rounds
        // allow 1024000 frames, far more than the 50000 there are.
        for (int guard = 0; guard < 1000; guard++) {
            unsigned got = 1024;
            const Fulgor::Decoder_Return result = codec.decode(block.data(), &got);
            // Appended before the result is looked at, because the call that reports the end may
            // still deliver frames. got counts frames, hence two samples for each.
            decoded.insert(decoded.end(), block.begin(), block.begin() + 2 * got);
            if (result != Fulgor::Decoder_Success) break;
        }
        // From frame 30001 on, 100000 - 60002 = 39998 samples are left.
        ASSERT_EQ(decoded.size(), expected.size() - 2 * size_t(target));
        EXPECT_EQ(mactest::firstDifference(decoded, {expected.begin() + 2 * target, expected.end()}), -1);
    }
    unsigned imageBytes = 0;
    char* title = nullptr;
    char comments[31] = {};
    float bpm = 0;
    // One pointer serves as artist, title and album. It stays null only if none of the three is
    // written, as expected of a stream without a file to take tags from.
    EXPECT_EQ(codec.readmeta(&imageBytes, &title, &title, &title, comments, &bpm), nullptr);
    EXPECT_EQ(title, nullptr);
}

TEST_F(SystemCodec, FilesTheSystemCannotReadStayUnknown) {
    const std::string path = dir + "/noise.bin";
    std::string bytes(50000, '\0');
    // Computed and not random, so each run tests the same bytes: index 1 gives 7919 >> 3 = 989, of
    // which the low byte 221 is kept.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char((i * 7919) >> 3);
    ASSERT_TRUE(dectest::writeBytes(path, bytes));
    Decoder decoder;
    EXPECT_EQ(decoder.open(path.c_str()), Fulgor::DecoderStatus::UnknownFileFormat);
}

}  // namespace
