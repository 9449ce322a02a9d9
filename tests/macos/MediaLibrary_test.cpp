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
#include "decoder/DecoderStatus.h"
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
        dectest::run("ffmpeg -nostdin -y -i " + wav + " -c:a aac -b:a 128k " + l.m4a);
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

std::string urlFor(const std::string& path) {
    const std::string url = "ipod-library://item/" + path.substr(path.rfind('/') + 1) + "?id=" +
                            std::to_string(std::hash<std::string>()(path) % 100000);
    control::addLibraryItem(url, path);
    return url;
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

}  // namespace
