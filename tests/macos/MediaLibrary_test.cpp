// The macOS media-library reader (iPodReader) over the stand-in's asset reader: "ipod-library://"
// URLs of MP3, AAC and PCM tracks play through the decoder and match fulgor-decode of the same
// file; the track cache, stems assets, reader retries, windows and failures behave as the media
// library's reader must.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "DecoderTestUtil.h"
#include "MacTestSupport.h"
#include "StandinControl.h"
#include "decoder/Decoder.h"
#include "bytesource/DecoderStatus.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/iPodReader.h"
#include "support/TestData.h"

namespace {

using Fulgor::Decoder;
namespace control = standin::control;

// Files made once for the whole binary.
struct Library {
    std::string dir;
    std::string mp3, mp3NoTag, mp3Mono48, m4a, wav16, aiff24, wav3ch, stems;
    std::string stemsJson = R"({"version":1,"stems":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"}]})";
};

const Library& library() {
    static const Library files = [] {
        Library l;
        l.dir = dectest::scratchDir("macos-library");
        const std::string wav = l.dir + "/signal.wav";
        dectest::run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 4 sine 440 sine 660 vol 0.6");
        l.mp3 = l.dir + "/track.mp3";
        dectest::run("lame --quiet -b 128 " + wav + " " + l.mp3);
        l.mp3NoTag = l.dir + "/notag.mp3";
        dectest::run("lame --quiet -t -b 192 " + wav + " " + l.mp3NoTag);
        l.mp3Mono48 = l.dir + "/mono48.mp3";
        dectest::run("sox -n -r 48000 -c 1 -b 16 " + l.dir + "/mono48.wav synth 3 sine 1000 vol 0.5 && lame --quiet -V 4 " +
                     l.dir + "/mono48.wav " + l.mp3Mono48);
        l.m4a = l.dir + "/track.m4a";
        // Without noise substitution, so that a seek's pre-roll rebuilds the decoder's state exactly.
        dectest::run("ffmpeg -nostdin -y -i " + wav + " -c:a aac -aac_pns 0 -b:a 128k " + l.m4a);
        l.wav16 = wav;
        l.aiff24 = l.dir + "/track24.aiff";
        dectest::run("sox -n -r 48000 -c 2 -b 24 " + l.aiff24 + " synth 2.5 sine 300 sine 500 vol 0.8");
        l.wav3ch = l.dir + "/three.wav";
        dectest::run("sox -n -r 44100 -c 3 -b 16 " + l.wav3ch + " synth 1 sine 440");
        // Five stereo tracks of different tones, and the stem text.
        l.stems = l.dir + "/stems.m4a";
        const std::string plain = l.dir + "/five.m4a";
        std::string inputs, maps;
        for (int k = 0; k < 5; k++) {
            inputs += " -f lavfi -i sine=frequency=" + std::to_string(200 * (k + 1)) + ":duration=2";
            maps += " -map " + std::to_string(k) + ":a";
        }
        dectest::run("ffmpeg -nostdin -y" + inputs + maps + " -ac 2 -c:a aac -b:a 96k -movflags -faststart " + plain);
        dectest::writeBytes(l.dir + "/stems.json", l.stemsJson);
        dectest::run("python3 " + fulgortest::sourceDir() + "/tests/aac/make_stems.py " + plain + " " + l.dir +
                     "/stems.json " + l.stems);
        return l;
    }();
    return files;
}

// The library URL of a file; `tag` makes a URL of its own (a fresh cache entry).
std::string urlFor(const std::string& path, const std::string& tag = "") {
    const std::string url = "ipod-library://item/" + path.substr(path.rfind('/') + 1) + "?id=" +
                            std::to_string(std::hash<std::string>()(path + tag) % 1000000);
    control::addLibraryItem(url, path);
    return url;
}

// A copy of a file that a test may cut short.
std::string copyOf(const std::string& path, const std::string& name) {
    const std::string copy = library().dir + "/" + name;
    dectest::writeBytes(copy, fulgortest::readFile(path));
    return copy;
}

// Opens a reader directly, with the decoder's preparation of the format help.
struct DirectOpen {
    Fulgor::iPodReader reader;
    Fulgor::audioFormatHelp help{};
    int status = -1;
    explicit DirectOpen(const std::string& url, unsigned stemsIndex = 0) {
        help.formatHint = Fulgor::FormatHintNone;
        help.pcmType = Fulgor::PcmTypeNone;
        help.littleEndian = 1;
        help.stemsIndex = stemsIndex;
        status = reader.open(url.c_str(), true, &help, 0, 0, nullptr);
    }
    ~DirectOpen() { Fulgor::freeFormatHelpItems(&help); }
    int read(int offset, int bytes = 4096) {
        unsigned char* data = nullptr;
        int error = 0;
        return reader.readAudioBytesUnaligned(&data, offset, &bytes, &error);
    }
};

// Zero crossings per second of the left channel: twice the tone's frequency.
double toneFrequency(const std::vector<int16_t>& stereo, unsigned samplerate) {
    size_t crossings = 0;
    for (size_t i = 2; i < stereo.size(); i += 2) crossings += (stereo[i - 2] < 0) != (stereo[i] < 0);
    return double(crossings) / 2 / (double(stereo.size() / 2) / samplerate);
}

class MediaLibrary : public ::testing::Test {
protected:
    void SetUp() override { objectsBefore = control::liveObjects(); }
    void TearDown() override {
        control::failAssetReaders(0, false);
        EXPECT_EQ(control::liveObjects(), objectsBefore);  // every platform object released
    }
    long objectsBefore = 0;
};

TEST_F(MediaLibrary, TracksPlayThroughTheDecoderAsFulgorDecodeDoes) {
    const Library& l = library();
    // The library serves an MP3's audio frames without the leading Info frame, which
    // fulgor-decode plays as its first (silent) frame; both zero the start-up half of their
    // first frame. The AAC path goes through the system codec, whose output starts with the
    // decoder's own priming, which the built-in reader of the file silences (two frames and 64).
    const struct {
        std::string path;
        int format;
        size_t referenceLag;  // reference frames before ours start
        size_t settled;       // our frames to pass over before comparing
    } cases[] = {
        {l.mp3, Fulgor::DecoderFormat::MP3, 1152, 576},
        {l.mp3NoTag, Fulgor::DecoderFormat::MP3, 0, 0},
        {l.mp3Mono48, Fulgor::DecoderFormat::MP3, 1152, 576},
        {l.m4a, Fulgor::DecoderFormat::Platform, 0, 2 * 1024 + 64},
        {l.wav16, Fulgor::DecoderFormat::AIFF, 0, 0},
        {l.aiff24, Fulgor::DecoderFormat::AIFF, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<int16_t> reference = mactest::fulgorDecode(c.path);
        ASSERT_FALSE(reference.empty());
        Decoder decoder;
        ASSERT_EQ(decoder.open(urlFor(c.path).c_str()), 0);
        EXPECT_EQ(decoder.getFormat(), c.format);
        EXPECT_EQ(decoder.getDurationFrames(), int(reference.size() / 2 - c.referenceLag));
        int last = 1;
        const std::vector<int16_t> ours = dectest::decodeRest(decoder, 4096, &last);
        EXPECT_EQ(last, 0);
        ASSERT_EQ(ours.size() / 2 + c.referenceLag, reference.size() / 2);
        const std::vector<int16_t> settled(ours.begin() + std::ptrdiff_t(2 * c.settled), ours.end());
        const std::vector<int16_t> aligned(reference.begin() + std::ptrdiff_t(2 * (c.referenceLag + c.settled)),
                                           reference.end());
        EXPECT_EQ(mactest::firstDifference(settled, aligned), -1);
    }
}


TEST_F(MediaLibrary, DescribesEachStreamForTheCodecs) {
    const Library& l = library();
    {
        DirectOpen mp3(urlFor(l.mp3NoTag, "describe"));
        ASSERT_EQ(mp3.status, 0);
        EXPECT_EQ(mp3.help.formatHint, Fulgor::FormatHintMP3);
        EXPECT_EQ(mp3.help.samplerate, 44100);
        EXPECT_EQ(mp3.help.channels, 2u);
        EXPECT_EQ(mp3.help.skipTags, 1);
        ASSERT_GT(mp3.help.frameCount, 100);
        ASSERT_NE(mp3.help.frameTable, nullptr);
        for (int i = 0; i <= mp3.help.frameCount; i++) ASSERT_EQ(mp3.help.frameTable[i], i);
        EXPECT_GE(mp3.help.largestPacketSize, 626);  // 192 kbit/s at 44.1 kHz
        EXPECT_GT(mp3.reader.size, mp3.help.frameCount * 600);
        // The packet of a read and the rest of its window, rebased nowhere: offsets in the window.
        EXPECT_EQ(mp3.read(10), 1);
        int count = 0;
        const AudioStreamPacketDescription* described = mp3.reader.getPacketDescriptions(10, &count);
        ASSERT_NE(described, nullptr);
        EXPECT_GE(count, 1);
        EXPECT_EQ(mp3.reader.getPacketDescriptions(mp3.help.frameCount - 1, &count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(mp3.read(mp3.help.frameCount - 1), 2);  // the last packet
        EXPECT_EQ(mp3.read(mp3.help.frameCount), 2);      // past it: the end, no bytes
    }
    const struct {
        std::string path;
        unsigned pcmType;
        uint8_t littleEndian;
        int samplerate;
    } pcm[] = {{l.wav16, 0, 1, 44100}, {l.aiff24, 1, 0, 48000}};
    for (const auto& c : pcm) {
        SCOPED_TRACE(c.path);
        DirectOpen open(urlFor(c.path, "describe"));
        ASSERT_EQ(open.status, 0);
        EXPECT_EQ(open.help.formatHint, Fulgor::FormatHintAIFF);
        EXPECT_EQ(open.help.pcmType, c.pcmType);
        EXPECT_EQ(open.help.littleEndian, c.littleEndian);
        EXPECT_EQ(open.help.samplerate, c.samplerate);
        EXPECT_EQ(open.help.frameTable, nullptr);
        EXPECT_EQ(open.help.skipTags, 1);
    }
}

TEST_F(MediaLibrary, OpenFailuresAnswerTheirCodes) {
    const Library& l = library();
    Decoder decoder;
    EXPECT_EQ(decoder.open(urlFor(l.wav3ch).c_str()), Fulgor::DecoderStatus::AppleFileParseError);
    EXPECT_EQ(decoder.open("ipod-library://item/item.mp3?id=404"), Fulgor::DecoderStatus::AppleFileNoTracks);
    EXPECT_EQ(decoder.open("ipod-library://item/a b"), Fulgor::DecoderStatus::AppleFileOpenError);
    EXPECT_EQ(decoder.open("IPOD-LIBRARY://item/item.mp3?id=404"), Fulgor::DecoderStatus::AppleFileNoTracks);
    // The decoder still opens what comes next.
    ASSERT_EQ(decoder.open(urlFor(l.wav16).c_str()), 0);
    EXPECT_EQ(decoder.getFormat(), Fulgor::DecoderFormat::AIFF);
}

TEST_F(MediaLibrary, SecondOpenOfATrackReusesItsDescription) {
    const std::string url = urlFor(library().mp3NoTag, "cache");
    const long buffersBefore = control::sampleBuffersDelivered();
    DirectOpen first(url);
    ASSERT_EQ(first.status, 0);
    const long scanned = control::sampleBuffersDelivered() - buffersBefore;
    EXPECT_GT(scanned, 5);  // the whole track, once
    DirectOpen second(url);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(control::sampleBuffersDelivered() - buffersBefore, scanned);
    EXPECT_EQ(second.reader.size, first.reader.size);
    EXPECT_EQ(second.help.frameCount, first.help.frameCount);
    EXPECT_NE(second.help.frameTable, first.help.frameTable);  // each open has its own copy
}

TEST_F(MediaLibrary, ReadingOnContinuesTheReaderAndSeeksStartANewOne) {
    const Library& l = library();
    for (const std::string& path : {l.mp3NoTag, l.m4a, l.wav16}) {
        SCOPED_TRACE(path);
        Decoder decoder;
        ASSERT_EQ(decoder.open(urlFor(path, "windows").c_str()), 0);
        const long readers = control::assetReadersMade();
        const std::vector<int16_t> linear = dectest::decodeRest(decoder);
        // Reading on from where the open left off goes on with the same asset reader.
        EXPECT_EQ(control::assetReadersMade(), readers);
        for (int target : {70000, 1234, 150000}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(decoder.setPositionPrecise(target));
            EXPECT_EQ(decoder.getPositionFrames(), target);
            std::vector<int16_t> block((4096 + decoder.getFramesPerChunk()) * 2);
            const int got = decoder.decodeAudio(block.data(), 4096);
            ASSERT_GT(got, 0);
            EXPECT_EQ(std::memcmp(block.data(), linear.data() + 2 * size_t(target), size_t(got) * 4), 0);
        }
    }
}

TEST_F(MediaLibrary, StemsAssetsReadTheStemAskedFor) {
    const Library& l = library();
    const std::string url = urlFor(l.stems);
    for (unsigned stem : {2u, 0u, 4u}) {
        SCOPED_TRACE(stem);
        DirectOpen open(url, stem);
        ASSERT_EQ(open.status, 0);
        EXPECT_EQ(open.help.stemsIndex, stem);
        ASSERT_NE(open.help.text, nullptr);
        EXPECT_EQ(std::string(open.help.text), l.stemsJson);
        EXPECT_EQ(open.help.textSizeBytes, int(l.stemsJson.size() + 1));
    }
    DirectOpen beyond(url, 7);
    ASSERT_EQ(beyond.status, 0);
    EXPECT_EQ(beyond.help.stemsIndex, 0u);
    for (int stem : {0, 2, 7}) {
        SCOPED_TRACE(stem);
        Decoder decoder;
        ASSERT_EQ(decoder.open(url.c_str(), false, 0, 0, stem), 0);
        const std::vector<int16_t> audio = dectest::decodeRest(decoder);
        const double expected = 200.0 * ((stem > 4 ? 0 : stem) + 1);
        EXPECT_NEAR(toneFrequency(audio, decoder.getSamplerate()), expected, expected * 0.02);
    }
}

TEST_F(MediaLibrary, ReadersThatComeUpFailedAreRetried) {
    const std::string path = library().wav16;
    const struct {
        int failures;
        bool asNil;
        int status;
        long readers;  // readers made by the open
    } cases[] = {
        {2, false, 0, 3},  // two in the failed status, 200 ms apart, then a good one
        {1, true, 0, 2},   // nil at once: a second asset without precise timing
        {8, true, Fulgor::DecoderStatus::AppleFileParseError, 2},
        {4, false, 0, 5},  // four failed: nil after the fourth, then the imprecise asset's reader
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        control::failAssetReaders(c.failures, c.asNil);
        const long before = control::assetReadersMade();
        DirectOpen open(urlFor(path, "retry" + std::to_string(n++)));
        control::failAssetReaders(0, false);
        EXPECT_EQ(open.status, c.status);
        EXPECT_EQ(control::assetReadersMade() - before, c.readers);
    }
}

TEST_F(MediaLibrary, TrackEndingEarlyLowersItsPacketCount) {
    const std::string copy = copyOf(library().mp3NoTag, "cut.mp3");
    DirectOpen open(urlFor(copy));
    ASSERT_EQ(open.status, 0);
    const int packets = open.help.frameCount;
    const off_t bytes = off_t(fulgortest::readFile(copy).size());
    ASSERT_EQ(truncate(copy.c_str(), bytes * 95 / 100), 0);
    // Packets beyond the cut cannot be delivered: within the last tenth that is the track's end.
    EXPECT_EQ(open.read(packets - 2), -1);
    EXPECT_EQ(open.read(packets - 2), 2);
    EXPECT_EQ(open.read(packets - 3), -1);
    EXPECT_EQ(open.read(packets - 3), 2);
    // Earlier than that it is a read error, every time.
    ASSERT_EQ(truncate(copy.c_str(), bytes * 40 / 100), 0);
    EXPECT_EQ(open.read(packets / 2), -1);
    EXPECT_EQ(open.read(packets / 2), -1);
    EXPECT_EQ(open.read(packets / 2 - 1), -1);
}

TEST_F(MediaLibrary, UndeliverableStartReadsAsSilence) {
    const std::string copy = copyOf(library().wav16, "gone.wav");
    DirectOpen open(urlFor(copy));
    ASSERT_EQ(open.status, 0);
    ASSERT_EQ(truncate(copy.c_str(), 0), 0);
    unsigned char* data = nullptr;
    int bytes = 100000;
    int error = 0;
    ASSERT_EQ(open.reader.readAudioBytesUnaligned(&data, 4 * 9, &bytes, &error), 1);  // frame 9
    EXPECT_EQ(bytes, 100000);
    for (int i = 0; i < bytes; i++) ASSERT_EQ(data[i], 0);
    bytes = 16;
    EXPECT_EQ(open.reader.readAudioBytesUnaligned(&data, 4 * 10, &bytes, &error), -1);  // frame 10
    EXPECT_EQ(error, Fulgor::DecoderStatus::AppleFileParseError);
}

// Decoders on different threads open the same track at once (the cache and its counts are
// shared under one lock) and each plays it.
TEST_F(MediaLibrary, ConcurrentOpensOfOneTrackAllPlay) {
    const std::string url = urlFor(library().m4a, "threads");
    std::vector<int> status(4, -1);
    std::vector<int> durations(4, 0);
    std::vector<std::vector<int16_t>> starts(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            Decoder decoder;
            status[t] = decoder.open(url.c_str());
            if (status[t] != 0) return;
            durations[t] = decoder.getDurationFrames();
            std::vector<int16_t> block((8192 + decoder.getFramesPerChunk()) * 2);
            const int got = decoder.decodeAudio(block.data(), 8192);
            if (got > 0) starts[t].assign(block.begin(), block.begin() + 2 * got);
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < 4; t++) {
        EXPECT_EQ(status[t], 0);
        EXPECT_EQ(durations[t], durations[0]);
        EXPECT_GE(starts[t].size(), 2u * 8192);
        EXPECT_EQ(starts[t], starts[0]);
    }
}

}  // namespace
