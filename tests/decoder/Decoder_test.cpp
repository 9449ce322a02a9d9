// The decoder front end: opening by prefix, status codes and texts, probing order, decoding in
// chunks, seeking, negative positions, end handling, silence scans and whole-file decoding.
// Audio comes from sox at test time; expected indices from python over the same samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DecoderTestUtil.h"
#include "decoder/AudioInMemory.h"
#include "decoder/Decoder.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

using namespace Fulgor;

namespace {

// The left channel climbs by one per frame and the right is its negation, so a lost, repeated or
// swapped frame shows up in a plain comparison. Frame 0 is (-15000, 15000), frame 29999 is (14999,
// -14999), and frame 30000 starts over at (-15000, 15000).
std::vector<int16_t> ramp(size_t frames) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = int16_t(int(i % 30000) - 15000);
        v[2 * i + 1] = int16_t(15000 - int(i % 30000));
    }
    return v;
}

// The path comes back even when the write failed. The EXPECT records that failure, and the
// caller's open then runs against whatever is on disk.
std::string writeTemp(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(dectest::writeBytes(path, bytes));
    return path;
}

}  // namespace

TEST(DecoderStatus, TextsOfEveryCode) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {1000, "Out of memory."},
        {1001, "Path is NULL."},
        {1002, "Slow file read."},
        {1003, "ID3 version error."},
        {1004, "ID3 read error."},
        {1005, "Unknown file format."},
        {1006, "File open error."},
        {1007, "Error while reading the file length."},
        {1008, "File is too short."},
        {1009, "Apple file open error."},
        {1010, "Apple file has no tracks."},
        {1011, "Apple file parse error."},
        {1012, "Open error."},
        {1013, "Open error."},
        {1014, "Open error."},
        {1015, "Call AdvancedAudioPlayer::setTempFolder first."},
        // Passed to the HTTP client's table.
        {1, "Out of memory."},
        {3, "Network socket error. No internet?"},
        {7, "Buffering..."},
        {200, "OK"},
        {299, "OK"},
        {301, "Redirection."},
        {404, "Not found."},
        {407, "Proxy authentication failed."},
        {417, "Expectation failed."},
        {418, "Client error."},
        {500, "Server error."},
        {505, "HTTP version not supported."},
        {506, "Server error."},
        {599, "Server error."},
        // Unknown everywhere.
        {8, "Decoder Error"},
        {600, "Decoder Error"},
        {999, "Decoder Error"},
        {1016, "Decoder Error"},
        {-1, "Decoder Error"},
    };
    // The code is streamed as the message because several codes share a text, so the text alone
    // would not tell which row failed.
    for (const auto& c : cases) EXPECT_STREQ(Decoder::statusCodeToString(c.code), c.text) << c.code;
}

TEST(DecoderOpen, StatusByPrefixAndFile) {
    const std::string dir = dectest::scratchDir("open");
    // These two sizes sit on either side of the length limit: 15 bytes are too short to look at,
    // while 16 are enough to be probed and then rejected as an unknown format.
    const std::string fifteen = writeTemp(dir, "fifteen.wav", std::string(15, 'x'));
    const std::string sixteen = writeTemp(dir, "sixteen.bin", std::string(16, 'x'));
    Decoder decoder;
    EXPECT_EQ(decoder.open(nullptr), DecoderStatus::PathIsNull);
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"ipod-library://item/1", DecoderStatus::UnknownFileFormat},
        {"IPOD-Library://item/1", DecoderStatus::UnknownFileFormat},
        {"http://127.0.0.1/a.mp3", DecoderStatus::NoTempFolder},
        {"HTTPS://127.0.0.1/a.mp3", DecoderStatus::NoTempFolder},
        {"memory://audiofile.0", DecoderStatus::PathIsNull},
        {"memory://audiofile.12345678", DecoderStatus::PathIsNull},   // not an object of ours
        {"memory://audiofile.0x7fff0000", DecoderStatus::PathIsNull},
        {"memory://raw_pcm_16.0", DecoderStatus::FileOpenError},       // not raw PCM: a file name
        {dir + "/missing.wav", DecoderStatus::FileOpenError},
        {fifteen, DecoderStatus::FileTooShort},
        {sixteen, DecoderStatus::UnknownFileFormat},
    };
    // One decoder goes through the whole table, so a failed open must also leave it fit for the
    // next one.
    for (const auto& c : cases) {
        EXPECT_EQ(decoder.open(c.path.c_str()), c.status) << c.path;
        // -3 is the answer when there is no source. Nothing is written in that case, which is why
        // a null buffer will do here.
        EXPECT_EQ(decoder.decodeAudio(nullptr, 0), -3) << "a failed open leaves no source";
    }
    EXPECT_EQ(decoder.openHLS(nullptr), DecoderStatus::PathIsNull);
    // 3 is not a decoder status but a code of the HTTP client's table, whose text in the status
    // test is the network socket error.
    EXPECT_EQ(decoder.openHLS("http://127.0.0.1:1/a.m3u8"), 3) << "the playlist's transfer code: nothing listens";
    EXPECT_EQ(decoder.openMemory(nullptr), DecoderStatus::PathIsNull);
    // A valid address that is not an in-memory audio object has to be refused with the same status
    // as null.
    int notOurs = 0;
    EXPECT_EQ(decoder.openMemory(&notOurs), DecoderStatus::PathIsNull);
}

TEST(DecoderOpen, NewDecoderDefaults) {
    Decoder decoder;
    EXPECT_TRUE(decoder.hlsAutomaticAlternativeSwitching);
    EXPECT_EQ(decoder.hlsMaximumFailedDownloads, 100);
    EXPECT_EQ(decoder.hlsBufferingSeconds, 86400);
    // The largest int stands for an unknown position. A quick open reports the same value.
    EXPECT_EQ(decoder.getPositionFrames(), 2147483647);
}

TEST(DecoderOpen, RawPcmPrefixIsCaseBlindAndRateChecked) {
    const std::vector<int16_t> samples = ramp(3000);
    // Sizes of raw PCM objects are in frames, here 3000. The final true declares the content
    // complete, where the threaded test passes false and calls complete() later.
    void* pcm = AudioInMemory::create(0, 44100, 3000, true);
    // 3000 stereo frames of 16 bits are 3000 * 2 * 2 = 12000 bytes. The malloc'd block belongs to
    // the object after the append.
    AudioInMemory::append(pcm, dectest::mallocCopy(std::string(reinterpret_cast<const char*>(samples.data()), 12000)), 3000);
    Decoder decoder;
    // The path carries the object's address as a decimal number after the prefix, which is upper
    // case here to show that case is ignored.
    const std::string path = "MEMORY://RAW_PCM_16." + std::to_string(reinterpret_cast<uintptr_t>(pcm));
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    EXPECT_EQ(decoder.getFormat(), 3);
    EXPECT_EQ(decoder.getFramesPerChunk(), 4096u);
    EXPECT_EQ(decoder.getSamplerate(), 44100u);
    EXPECT_EQ(decoder.getDurationFrames(), 3000);
    EXPECT_EQ(dectest::decodeRest(decoder, 1000), samples);

    // Opening the bound object again keeps it alive.
    ASSERT_EQ(decoder.openMemory(pcm), 0);
    // 999 instead of 1000 moves the borders between calls, so the result must not depend on the
    // request size.
    EXPECT_EQ(dectest::decodeRest(decoder, 999), samples);

    // The object itself is well formed, and only its rate of 4000 Hz makes the open by path fail.
    // The status equals that of a missing file.
    void* slow = AudioInMemory::create(0, 4000, 10, true);
    const std::string slowPath = "memory://raw_pcm_16." + std::to_string(reinterpret_cast<uintptr_t>(slow));
    EXPECT_EQ(decoder.open(slowPath.c_str()), DecoderStatus::FileOpenError);
    EXPECT_EQ(decoder.open("/nonexistent"), DecoderStatus::FileOpenError);  // releases the 4000 Hz object
}

TEST(DecoderProbe, FileNameHintThenMagic) {
    const std::string dir = dectest::scratchDir("probe");
    // 0.1 s at 22050 Hz is the 2205 frames expected below. Both files hold the same tone, so a
    // wrong container choice shows in the format number and not in the length.
    ASSERT_TRUE(dectest::run("sox -n -r 22050 -c 1 -b 16 " + dir + "/src.aiff synth 0.1 sine 440"));
    ASSERT_TRUE(dectest::run("sox -n -r 22050 -c 1 -b 16 " + dir + "/src.wav synth 0.1 sine 440"));
    const std::string aiff = fulgortest::readFile(dir + "/src.aiff");
    const std::string wav = fulgortest::readFile(dir + "/src.wav");
    const struct {
        const char* name;
        const std::string* bytes;
        int format;
    } cases[] = {
        {"aiff-named.WAV", &aiff, 2},  // hint WAV 10, FORM gives AIFF 5: WAV fails, AIFF opens
        {"wav-named.aif", &wav, 3},
        {"wav-named.MP3", &wav, 3},
        {"wav-noext", &wav, 3},
        {"aiff.m4a", &aiff, 2},
    };
    // Each row gives the bytes a name that may contradict them, and a fresh decoder per row keeps
    // an earlier choice from leaking in. Format 2 is AIFF and 3 is WAV: the content must win over
    // the extension.
    for (const auto& c : cases) {
        Decoder decoder;
        ASSERT_EQ(decoder.open(writeTemp(dir, c.name, *c.bytes).c_str()), 0) << c.name;
        EXPECT_EQ(decoder.getFormat(), c.format) << c.name;
        EXPECT_EQ(decoder.getDurationFrames(), 2205) << c.name;
    }
}

TEST(DecoderDecode, ChunksSeeksSilenceAndEnd) {
    const std::vector<int16_t> samples = ramp(5000);
    const std::string dir = dectest::scratchDir("dec");
    const std::string path = writeTemp(dir, "ramp.wav", dectest::makeWav16(samples));
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    EXPECT_EQ(decoder.getPositionFrames(), 0);
    EXPECT_EQ(decoder.getDurationFrames(), 5000);
    EXPECT_DOUBLE_EQ(decoder.getDurationSeconds(), 5000.0 / 44100.0);
    EXPECT_EQ(decoder.getBufferedEndPercent(), 1.0f);

    // A request below one chunk gets a whole chunk; the caller's buffer holds frames + one chunk.
    std::vector<int16_t> buffer((1 + 1024) * 2 + 2, 7);
    EXPECT_EQ(decoder.decodeAudio(buffer.data(), 1), 1024);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2048, samples.begin()));
    // Index 2050 is the first sample past the request plus one chunk, so it must still hold the
    // preset 7.
    EXPECT_EQ(buffer[2050], 7);

    // Negative positions: that many frames of silence, then the audio from its start.
    ASSERT_TRUE(decoder.setPositionPrecise(-1000));
    EXPECT_EQ(decoder.getPositionFrames(), -1000);
    // 1000 frames of stereo silence are 2000 zero samples, followed by the complete ramp.
    std::vector<int16_t> expected(2000, 0);
    expected.insert(expected.end(), samples.begin(), samples.end());
    // 700 does not divide 1000, so the border between silence and audio does not fall on a
    // multiple of the request size.
    EXPECT_EQ(dectest::decodeRest(decoder, 700), expected);

    // After the end: 0 until a seek.
    std::vector<int16_t> small(4096 * 2);
    EXPECT_EQ(decoder.decodeAudio(small.data(), 100), 0);
    EXPECT_EQ(decoder.decodeAudio(small.data(), 100), 0);
    // The position is remembered here instead of being spelled out, because the next check only
    // asks that a seek beyond the end leaves it alone.
    const int end = decoder.getPositionFrames();
    EXPECT_TRUE(decoder.setPositionQuick(7000));  // beyond the known duration: true, not moved
    EXPECT_EQ(decoder.getPositionFrames(), end);
    ASSERT_TRUE(decoder.setPositionQuick(4321));
    EXPECT_EQ(decoder.getPositionFrames(), 4321);
    const std::vector<int16_t> tail = dectest::decodeRest(decoder);
    // Frame 4321 starts at sample 2 * 4321 = 8642, which leaves 679 frames. This also shows that a
    // seek lifts the end state that made the calls above return 0.
    EXPECT_EQ(tail, std::vector<int16_t>(samples.begin() + 2 * 4321, samples.end()));

    // A new open after the end decodes the new source.
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    EXPECT_EQ(dectest::decodeRest(decoder).size(), samples.size());
}

TEST(DecoderDecode, QuickOpenLeavesThePositionUnknown) {
    const std::string dir = dectest::scratchDir("quick");
    const std::string path = writeTemp(dir, "q.wav", dectest::makeWav16(ramp(100)));
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str(), true), 0);
    EXPECT_EQ(decoder.getPositionFrames(), 2147483647);
    // After the quick open the position is unknown, so the test seeks to 0 first and then expects
    // the complete ramp.
    ASSERT_TRUE(decoder.setPositionPrecise(0));
    EXPECT_EQ(dectest::decodeRest(decoder), ramp(100));
}

TEST(DecoderDecode, ByteRangeOfALocalFile) {
    const std::vector<int16_t> samples = ramp(800);
    const std::string wav = dectest::makeWav16(samples);
    const std::string dir = dectest::scratchDir("range");
    // The WAV lies between 5000 bytes of filler and 300 more. Its own length is 44 + 800 * 4 =
    // 3244 bytes, and open gets that offset and length, so header offsets must be counted from
    // byte 5000 and not from the start of the file.
    const std::string path = writeTemp(dir, "bundle.bin", std::string(5000, '\x55') + wav + std::string(300, '\x66'));
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str(), false, 5000, int(wav.size())), 0);
    EXPECT_EQ(decoder.getFormat(), 3);
    EXPECT_EQ(dectest::decodeRest(decoder), samples);
}

// Silence scans at exact indices on a sox-made file; expected values from python over the same
// 16-bit samples (the WAV holds them unchanged).
TEST(DecoderScan, StartAndEndFramesOnSoxFiles) {
    const std::string dir = dectest::scratchDir("scan");
    const std::string path = dir + "/padded.wav";
    // The tone lasts 1.3 s between 0.25 s and 0.6 s of silence. remix makes the right channel 0.3
    // of the left, so the two channels cross a threshold at different places, and a frame has to
    // count as loud when either one does.
    ASSERT_TRUE(dectest::run("sox -n -r 44100 -c 2 -b 16 " + path + " synth 1.3 sine 1000 pad 0.25 0.6 remix 1 1v0.3"));
    // The slice [22:] skips 22 16-bit words, which is the 44-byte header. Samples are widened to
    // 32 bits before abs, since the absolute value of -32768 does not fit in 16. The thresholds
    // are 32 for the default and 3276 for -20 dB (0.1 * 32767 = 3276.7, truncated), and for each
    // one the script writes the first and the last loud frame.
    ASSERT_TRUE(dectest::run("/usr/bin/python3 -c \"import numpy as np, sys;"
                             "d=np.fromfile('" + path + "',dtype='<i2')[22:].reshape(-1,2).astype(np.int32);"
                             "out=[]\n"
                             "for thr in (32, int(np.int16(10**(-20*0.05)*32767))):\n"
                             "  loud=np.nonzero((np.abs(d)>thr).any(axis=1))[0]; out += [loud[0], loud[-1]]\n"
                             "open('" + dir + "/expected.txt','w').write(' '.join(map(str,out)))\""));
    int firstDefault = 0, lastDefault = 0, firstMinus20 = 0, lastMinus20 = 0;
    ASSERT_EQ(std::sscanf(fulgortest::readFile(dir + "/expected.txt").c_str(), "%d %d %d %d", &firstDefault, &lastDefault,
                          &firstMinus20, &lastMinus20), 4);
    // The higher threshold must be crossed on a later frame, or the start checks below could not
    // tell the two thresholds apart.
    ASSERT_GT(firstMinus20, firstDefault);

    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    EXPECT_EQ(decoder.getAudioStartFrame(0, 0), firstDefault);
    EXPECT_EQ(decoder.getAudioStartFrame(0, -20), firstMinus20);
    // On an encoded file the end scan answers the frame after the last loud one, hence the + 1.
    // The raw PCM scan further down answers the loud frame itself.
    EXPECT_EQ(decoder.getAudioEndFrame(0, 0), lastDefault + 1);
    EXPECT_EQ(decoder.getAudioEndFrame(0, -20), lastMinus20 + 1);
    // The padding is 0.25 * 44100 = 11025 frames. A first loud frame just behind it gives 11025 /
    // 2048 = 5 and so a limit of 5 * 1024 = 5120 frames, well before the tone. The scan then gives
    // up and answers 0.
    EXPECT_EQ(decoder.getAudioStartFrame(unsigned(firstDefault) / 2048 * 1024, 0), 0) << "limit reached";
    const int duration = decoder.getDurationFrames();
    // The file ends in 0.6 s of silence, or 26460 frames, so a scan limited to 1000 frames cannot
    // reach the tone and answers the point where it stopped.
    EXPECT_EQ(decoder.getAudioEndFrame(1000, 0), duration - 1000) << "nothing loud in the last 1000 frames";

    // The same scans over raw PCM of the same audio: the end scan answers the index itself.
    const std::string bytes = fulgortest::readFile(path);
    // The function takes ownership of the malloc'd copy and returns a raw PCM object, which is
    // null when decoding fails.
    void* raw = Decoder::decodeToAudioInMemory(dectest::mallocCopy(bytes), unsigned(bytes.size()));
    ASSERT_NE(raw, nullptr);
    Decoder pcm;
    ASSERT_EQ(pcm.openMemory(raw), 0);
    EXPECT_EQ(pcm.getFormat(), 3);
    EXPECT_EQ(pcm.getDurationFrames(), duration);
    EXPECT_EQ(pcm.getAudioStartFrame(0, 0), firstDefault);
    EXPECT_EQ(pcm.getAudioEndFrame(0, -20), lastMinus20);
    // A raw PCM start scan that hits its limit answers the limit, 100, where the WAV scan above
    // answered 0.
    EXPECT_EQ(pcm.getAudioStartFrame(100, 0), 100);
    // The raw scan answers an index here too, so it lies one below the duration - 1000 of the WAV
    // case.
    EXPECT_EQ(pcm.getAudioEndFrame(1000, 0), duration - 1 - 1000);

    // With nothing above the threshold and no limit given, both scans answer 0, so a silent file
    // has the same start and end.
    ASSERT_TRUE(dectest::run("sox -n -r 44100 -c 2 -b 16 " + dir + "/silent.wav trim 0 0.5"));
    Decoder silent;
    ASSERT_EQ(silent.open((dir + "/silent.wav").c_str()), 0);
    EXPECT_EQ(silent.getAudioStartFrame(0, 0), 0);
    EXPECT_EQ(silent.getAudioEndFrame(0, 0), 0);
}

TEST(DecoderWholeFile, DecodeToAudioInMemoryMatchesAStreamingDecode) {
    const std::vector<int16_t> samples = ramp(70000);  // more than one 32768-frame conversion
    const std::string wav = dectest::makeWav16(samples, 48000);
    void* raw = Decoder::decodeToAudioInMemory(dectest::mallocCopy(wav), unsigned(wav.size()));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(AudioInMemory::getSamplerate(raw), 48000u);
    // The size of a raw PCM object counts frames, not bytes: 70000 frames from 280000 bytes of
    // samples.
    EXPECT_EQ(AudioInMemory::getSize(raw), 70000u);
    Decoder decoder;
    ASSERT_EQ(decoder.openMemory(raw), 0);
    EXPECT_EQ(dectest::decodeRest(decoder, 5000), samples);
    // A raw PCM seek lands inside the right item; negative positions give silence there too.
    ASSERT_TRUE(decoder.setPositionPrecise(-100));
    // Room for the 150 requested frames plus one raw PCM chunk of 4096 frames, which is 8192
    // samples.
    std::vector<int16_t> out(150 * 2 + 8192);
    // From position -100, 150 frames are 100 of silence and 50 of audio. That makes samples 0 to
    // 199 zero and samples 200 to 299 the first 100 samples of the ramp. The call returns exactly
    // the 150 frames asked for.
    EXPECT_EQ(decoder.decodeAudio(out.data(), 150), 150);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 200, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + 200, out.begin() + 300, samples.begin()));

    // 23 is the length of the text without its terminator. Bytes that are not audio give null
    // instead of an empty object.
    EXPECT_EQ(Decoder::decodeToAudioInMemory(dectest::mallocCopy("not audio at all, sorry"), 23), nullptr);
}

TEST(DecoderMemory, EncodedFileSplitAcrossChainItems) {
    const std::vector<int16_t> samples = ramp(3000);
    const std::string wav = dectest::makeWav16(samples);
    // Boundaries inside the RIFF header, the fmt chunk and the samples.
    const size_t cuts[] = {0, 7, 30, 41, 1001, 6003, wav.size()};
    // For an encoded file the size is in bytes and the rate is given as 0. The raw PCM objects
    // above pass a real rate and a frame count.
    void* file = AudioInMemory::create(0, 0, unsigned(wav.size()), true);
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        AudioInMemory::append(file, dectest::mallocCopy(wav.substr(cuts[i], cuts[i + 1] - cuts[i])),
                              unsigned(cuts[i + 1] - cuts[i]));
    Decoder decoder;
    ASSERT_EQ(decoder.openMemory(file), 0);
    EXPECT_EQ(decoder.getFormat(), 3);
    // Requests of 333 frames are unrelated to the cuts, so item borders must not show in the
    // output.
    EXPECT_EQ(dectest::decodeRest(decoder, 333), samples);

    Decoder other;
    // The same file as one block, without building a chain first. The decoder takes over the
    // malloc'd copy.
    ASSERT_EQ(other.openAudioFileInMemory(dectest::mallocCopy(wav), unsigned(wav.size())), 0);
    EXPECT_EQ(dectest::decodeRest(other), samples);
}

#if __has_include("decoder/mp3/mp3File.h")
// With the MP3 reader in the build: MP3 inside a WAV container is found after the WAV codec
// fails, a one-frame request gets a whole MP3 frame, and tags on a real MP3 are read.
TEST(DecoderProbe, Mp3InsideWavAndWholeMp3Frames) {
    const std::string dir = dectest::scratchDir("mp3probe");
    const std::string wav = dir + "/mp3.wav";
    const std::string mp3 = dir + "/tagged.mp3";
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i sine=d=0.5 -ac 2 -ar 44100 -c:a libmp3lame -f wav " + wav));
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i sine=d=0.5 -ac 2 -ar 44100 -c:a libmp3lame -id3v2_version 3 "
                             "-write_id3v1 1 -metadata artist=Probe -metadata title=Frames " + mp3));
    Decoder inWav;
    ASSERT_EQ(inWav.open(wav.c_str()), 0);
    // Format 0 is MP3, so the answer names the codec inside and not the WAV container around it.
    EXPECT_EQ(inWav.getFormat(), 0);
    EXPECT_GT(inWav.getDurationFrames(), 0);

    Decoder decoder;
    ASSERT_EQ(decoder.open(mp3.c_str()), 0);
    EXPECT_EQ(decoder.getFormat(), 0);
    EXPECT_EQ(decoder.getFramesPerChunk(), 1152u);
    // An MP3 frame holds 1152 sample frames, so a request for one needs room for 1 + 1152.
    std::vector<int16_t> buffer((1 + 1152) * 2);
    EXPECT_EQ(decoder.decodeAudio(buffer.data(), 1), 1152);
    // The artist and title are checked only after this call has gone through the tag frames.
    decoder.parseAllID3Frames(true, 0);
    EXPECT_STREQ(decoder.getArtist(false), "Probe");
    EXPECT_STREQ(decoder.getTitle(false), "Frames");
}
#endif
