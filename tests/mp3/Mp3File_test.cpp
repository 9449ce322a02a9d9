// The MP3 codec over in-memory readers: opens, durations, Xing/Info and TAG handling, frame-rate
// votes, seeking against a linear decode, growing downloads and damaged stretches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Mp3TestStreams.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/mp3/mp3FrameHeader.h"
#include "support/TestData.h"

namespace {

using Fulgor::Decoder_Return;

// Drives mp3File through in-memory readers, using recorded streams and synthetic silent ones. A
// test opens the codec through openCodec, which gathers the results in an Opened, then usually
// seeks and pulls PCM with decode or drain. Positions, durations and counts passed to and from the
// codec are in sample frames, whereas the PCM vectors hold two interleaved values per frame, hence
// the recurring factor of 2. Seeking and piecewise downloads are judged by exact equality with an
// uninterrupted decode of the same stream.
std::string isoStream(const char* name) { return fulgortest::readFile(fulgortest::testDataPath(std::string("mp3-iso/") + name)); }

// Gathers everything one open call reports. The defaults describe a failed open, so a test that
// forgets to check `ok` sees zeros instead of random values.
struct Opened {
    bool ok = false;
    int duration = 0;
    unsigned samplerate = 0, perChunk = 0, endOffset = 0;
    bool buffering = false;
};

// The codec keeps a pointer to the duration: `o` must outlive it.
void openCodec(Opened& o, Fulgor::mp3File& codec, mp3test::MemoryReader& reader, unsigned start, bool quick,
               Fulgor::audioFormatHelp* help = nullptr) {
    o.ok = codec.open(&reader, start, help, &o.duration, &o.samplerate, &o.perChunk, &o.endOffset, quick, &o.buffering);
}

// Decodes until the codec stops giving success; `frames` per call.
std::vector<int16_t> drain(Fulgor::mp3File& codec, unsigned frames, Decoder_Return* last = nullptr, int maxCalls = 100000) {
    std::vector<int16_t> out;
    // Holds one MP3 frame more than requested, because a call can deliver more than it was asked
    // for: a request for 1 still gives 1152.
    std::vector<int16_t> chunk(2 * (frames + 1152));
    Decoder_Return result = Fulgor::Decoder_Success;
    for (int i = 0; i < maxCalls; ++i) {
        // `n` goes in as the request and comes back as the number delivered, so it must be set
        // again for each call.
        unsigned n = frames;
        result = codec.decode(chunk.data(), &n);
        // Appended before the result is checked, so frames delivered along with an end or error
        // result are kept.
        out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * n);
        if (result != Fulgor::Decoder_Success) break;
    }
    if (last) *last = result;
    return out;
}

// Synthetic silent frames: header, zero side information and zero main data.
std::string silentFrames(const std::vector<unsigned char>& rateBytes) {
    std::string s;
    for (unsigned char b2 : rateBytes) {
        // The third byte sets bit rate and sample rate, and with them the frame length: 0x90 gives
        // 144 * 128000 / 44100 = 417 bytes, 0x94 gives 384. 0xC0 selects a single channel.
        const unsigned char h[4] = {0xFF, 0xFB, b2, 0xC0};
        std::string frame(static_cast<size_t>(Fulgor::mp3FrameBytes(h)), '\0');
        std::memcpy(frame.data(), h, 4);
        s += frame;
    }
    return s;
}

TEST(Mp3File, FullOpenCountsFramesAndSilencesStartup) {
    const std::string stream = isoStream("l3-he_44khz.bit");
    mp3test::MemoryReader reader(stream);
    Fulgor::mp3File codec;
    Opened o;
    openCodec(o, codec, reader, 0, false);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(codec.frameCount(), 410);
    // Duration is counted in sample frames, not milliseconds: 410 * 1152 = 472320.
    EXPECT_EQ(o.duration, 410 * 1152);
    EXPECT_EQ(o.samplerate, 44100u);
    EXPECT_EQ(o.perChunk, 1152u);
    EXPECT_EQ(o.endOffset, stream.size());
    EXPECT_TRUE(codec.indexIsComplete());
    int position = -1;
    ASSERT_EQ(codec.seek(0, false, &position), Fulgor::Decoder_Success);
    EXPECT_EQ(position, 0);
    std::vector<int16_t> out(2 * 2304);
    unsigned frames = 1;  // less than a frame still gives one whole frame
    ASSERT_EQ(codec.decode(out.data(), &frames), Fulgor::Decoder_Success);
    ASSERT_EQ(frames, 1152u);
    // The first 576 sample frames, one granule, must be exact zeros on both sides.
    for (int i = 0; i < 2 * 576; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0) << i;
}

// Both tails consist entirely of tag data, 3 + 125 = 128 and 4 + 224 + 3 + 124 = 355 bytes, so the
// expected audio end is the length of the frames alone: 40 * 384 = 15360.
TEST(Mp3File, TrailingTagsSetTheAudioEnd) {
    const std::string stream = silentFrames(std::vector<unsigned char>(40, 0x94));  // 48000 Hz, 384 bytes
    for (const auto& [tail, tagLength] : {std::pair{std::string("TAG") + std::string(125, 'x'), 128},
                                          std::pair{std::string("TAG+") + std::string(224, 'y') + "TAG" + std::string(124, 'x'), 355}}) {
        mp3test::MemoryReader reader(stream + tail);
        Fulgor::mp3File codec;
        Opened o;
        openCodec(o, codec, reader, 0, false);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.endOffset, stream.size() + tail.size() - static_cast<size_t>(tagLength));
        EXPECT_EQ(o.samplerate, 48000u);
        EXPECT_EQ(o.duration, 40 * 1152);
        // The quick open must arrive at the same audio end as the full one, since its duration
        // estimate is drawn from that length: 15360 / 384 = 40 frames.
        Fulgor::mp3File quick;
        mp3test::MemoryReader quickReader(stream + tail);
        Opened q;
        openCodec(q, quick, quickReader, 0, true);
        ASSERT_TRUE(q.ok);
        EXPECT_EQ(q.endOffset, o.endOffset);
        EXPECT_EQ(q.duration, 40 * 1152);  // estimated from the average frame size
    }
}

TEST(Mp3File, QuickOpenBehindALeadingTagUsesTheXingCount) {
    const std::string stream = isoStream("l3-nonstandard-sin1k0db_lame_vbrtag.bit");
    // The Xing header stands 36 bytes into the first (stereo) frame; its frame count follows the flags.
    ASSERT_EQ(stream.compare(36, 4, "Xing") == 0 || stream.compare(36, 4, "Info") == 0, true);
    // Offset 36 is the 4-byte header plus 32 bytes of stereo side information. After the 4-letter
    // mark come the flags, so p[3] is their lowest byte, whose bit 0 says that a frame count
    // follows. The count in p[4] to p[7] is big-endian.
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data()) + 40;
    ASSERT_TRUE(p[3] & 1);
    const int xingFrames = (p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    // The 300 zero bytes play the part of a leading tag; passing 300 as the start tells the codec
    // where the audio begins.
    mp3test::MemoryReader reader(std::string(300, '\0') + stream);
    Fulgor::mp3File codec;
    Opened o;
    openCodec(o, codec, reader, 300, true);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.duration, xingFrames * 1152);
    EXPECT_EQ(o.samplerate, 44100u);
    // Decoding after a quick open indexes the stream first.
    int position = 0;
    ASSERT_EQ(codec.seek(1152 * 3, true, &position), Fulgor::Decoder_Success);
    // 3 * 1152 is a frame boundary, so a precise seek has nothing to drop and the next decode
    // gives a full 1152.
    EXPECT_EQ(position, 1152 * 3);
    std::vector<int16_t> out(2 * 2304);
    unsigned frames = 1152;
    EXPECT_EQ(codec.decode(out.data(), &frames), Fulgor::Decoder_Success);
    EXPECT_EQ(frames, 1152u);
}

TEST(Mp3File, SampleRateVoteFavours44100OnTies) {
    const unsigned char r44 = 0x90, r48 = 0x94;  // 128 kbit/s
    struct Case {
        std::vector<unsigned char> rates;
        unsigned expected;
    };
    // The first case is a tie, three votes each, and must give 44100 although a 48000 frame comes
    // first. In the second, 48000 wins by four to two, so the preference applies to ties and not
    // to every mixed stream.
    const Case cases[] = {
        {{r48, r44, r48, r44, r48, r44}, 44100},
        {{r48, r44, r48, r48, r44, r48}, 48000},
    };
    for (const Case& c : cases) {
        mp3test::MemoryReader reader(silentFrames(c.rates));
        Fulgor::mp3File codec;
        Opened o;
    openCodec(o, codec, reader, 0, false);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.samplerate, c.expected);
        // Frames that lost the vote are still indexed: all six count, whatever their rate.
        EXPECT_EQ(codec.frameCount(), static_cast<int>(c.rates.size()));
    }
}

TEST(Mp3File, RefusesGarbageMpeg2AndFreeFormat) {
    std::string garbage(20000, '\x55');
    const std::string frames = silentFrames({0x90, 0x90, 0x90});
    // The three frames take 3 * 417 = 1251 bytes, so the first valid header stands at offset
    // 18749. Finding some frames somewhere in the data must not be enough to open it.
    garbage.replace(garbage.size() - frames.size(), frames.size(), frames);  // headers only at the end
    std::string freeFormat = silentFrames({0x90, 0x90, 0x90, 0x90});
    // Clearing the third byte sets the bit-rate index to 0, which means free format. The step of
    // 417 is the length of a 0x90 frame, so every header is changed.
    for (size_t i = 0; i < freeFormat.size(); i += 417) freeFormat[i + 2] = 0x00;
    const std::string mpeg2 = isoStream("M2L3_compl24.bit");
    for (const std::string* s : {static_cast<const std::string*>(&garbage), static_cast<const std::string*>(&freeFormat), &mpeg2}) {
        // Both ways of opening have to refuse; the quick one must not let through what the full
        // scan rejects.
        for (bool quick : {false, true}) {
            mp3test::MemoryReader reader(*s);
            Fulgor::mp3File codec;
            Opened opened;
            openCodec(opened, codec, reader, 0, quick);
            EXPECT_FALSE(opened.ok) << quick << ' ' << s->size();
        }
    }
}

TEST(Mp3File, PreciseSeekEqualsLinearDecodeAndQuickSeekLandsOnAFrame) {
    const std::string stream = isoStream("l3-nonstandard-sin1k0db_lame_vbrtag.bit");
    mp3test::MemoryReader reader(stream);
    Fulgor::mp3File codec;
    Opened opened;
    openCodec(opened, codec, reader, 0, false);
    ASSERT_TRUE(opened.ok);
    int position = 0;
    ASSERT_EQ(codec.seek(0, true, &position), Fulgor::Decoder_Success);
    const std::vector<int16_t> linear = drain(codec, 4 * 1152);
    // The highest target, 300000, plus three calls of 3456 frames ends at 310368, inside the 300 *
    // 1152 = 345600 frames required here.
    ASSERT_GT(linear.size(), 2u * 300 * 1152);
    // The order and values are deliberate: 11600 then 0 seeks backwards, 1151 and 1152 lie on
    // either side of the first frame boundary, and the rest fall inside frames.
    for (int target : {11600, 0, 1151, 1152, 5000, 123457, 300000}) {
        ASSERT_EQ(codec.seek(target, true, &position), Fulgor::Decoder_Success) << target;
        EXPECT_EQ(position, target);
        const std::vector<int16_t> part = drain(codec, 3 * 1152, nullptr, 3);
        ASSERT_GE(part.size(), 2u * 3000) << target;
        ASSERT_LE(2u * static_cast<size_t>(target) + part.size(), linear.size());
        // Equality to the last bit means a seek must restore the state left by preceding frames,
        // not just find the right frame: overlap and borrowed main data affect the first samples.
        EXPECT_TRUE(std::equal(part.begin(), part.end(), linear.begin() + 2 * target)) << target;
    }
    // The worked example: frame 11600 lies in MP3 frame 10; the next decode drops 80 frames.
    ASSERT_EQ(codec.seek(11600, true, &position), Fulgor::Decoder_Success);
    std::vector<int16_t> out(2 * 2304);
    unsigned frames = 1152;
    ASSERT_EQ(codec.decode(out.data(), &frames), Fulgor::Decoder_Success);
    EXPECT_EQ(frames, 1072u);
    // Without precision the position is rounded down to the MP3 frame start: 11600 / 1152 is 10,
    // and 10 * 1152 = 11520. The position reported back is the rounded one, so callers must use it
    // instead of their target.
    ASSERT_EQ(codec.seek(11600, false, &position), Fulgor::Decoder_Success);
    EXPECT_EQ(position, 11520);
    frames = 1152;
    ASSERT_EQ(codec.decode(out.data(), &frames), Fulgor::Decoder_Success);
    ASSERT_EQ(frames, 1152u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * 1152, linear.begin() + 2 * 11520));
    // Beyond the end.
    EXPECT_EQ(codec.seek(1152 * 100000, true, &position), Fulgor::Decoder_EndOfFile);
}

TEST(Mp3File, GrowingDownloadIndexesAsDataArrives) {
    const std::string stream = isoStream("l3-he_44khz.bit");
    mp3test::MemoryReader reader(stream, /*isFast=*/false);
    reader.arrive(20000);
    Fulgor::mp3File codec;
    Opened o;
    openCodec(o, codec, reader, 0, false);
    ASSERT_TRUE(o.ok);
    EXPECT_LT(codec.frameCount(), 410);
    // The audio end cannot be known while data is still arriving, so it is reported as 0.
    EXPECT_EQ(o.endOffset, 0u);
    int position = 0;
    ASSERT_EQ(codec.seek(0, false, &position), Fulgor::Decoder_Success);
    Decoder_Return last = Fulgor::Decoder_Success;
    std::vector<int16_t> got = drain(codec, 1152, &last);
    // This result is a pause, not an end: the same codec goes on below without a new open or seek.
    EXPECT_EQ(last, Fulgor::Decoder_NotEnoughData);  // waits at the download's edge
    const size_t early = got.size();
    EXPECT_GT(early, 0u);
    reader.arrive(static_cast<int>(stream.size()));
    const std::vector<int16_t> rest = drain(codec, 1152, &last);
    EXPECT_EQ(last, Fulgor::Decoder_EndOfFile);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(codec.frameCount(), 410);
    const std::vector<int16_t> whole = mp3test::decodeWithCodec(stream);
    // Joining both parts must give the uninterrupted decode, so no frame may be lost or repeated
    // where the data ran out.
    EXPECT_EQ(got, whole);
}

TEST(Mp3File, DamagedStretchIsPassedOver) {
    const std::string stream = isoStream("l3-he_44khz.bit");
    mp3test::MemoryReader reader(stream);
    Fulgor::mp3File codec;
    Opened opened;
    openCodec(opened, codec, reader, 0, false);
    ASSERT_TRUE(opened.ok);
    int position = 0;
    ASSERT_EQ(codec.seek(0, false, &position), Fulgor::Decoder_Success);
    // Break twelve frames after the index was built: their headers no longer stand at the offsets.
    std::vector<int> offsets;
    // Walks the headers independently of the codec: a byte at a time until one is accepted, then
    // by whole frames. The check for 410 confirms that this list matches the codec's own index
    // before frames are picked from it.
    for (size_t i = 0; i + 4 < reader.bytes.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(reader.bytes.data() + i);
        if (!Fulgor::mp3AcceptHeader(h)) {
            ++i;
            continue;
        }
        offsets.push_back(static_cast<int>(i));
        i += static_cast<size_t>(Fulgor::mp3FrameBytes(h));
    }
    ASSERT_EQ(offsets.size(), 410u);
    // Clearing the first byte destroys the sync pattern and leaves the frame's length and all
    // later offsets unchanged.
    for (int f = 100; f < 112; ++f) reader.bytes[static_cast<size_t>(offsets[static_cast<size_t>(f)])] = 0;
    size_t total = 0;
    int errors = 0;
    std::vector<int16_t> chunk(2 * 2304);
    for (int calls = 0; calls < 2000; ++calls) {
        unsigned frames = 1152;
        const Decoder_Return r = codec.decode(chunk.data(), &frames);
        total += frames;
        // An error does not end the loop, because decoding is expected to pick up again behind the
        // damage; any other unsuccessful result does.
        if (r == Fulgor::Decoder_Error) {
            ++errors;
        } else if (r != Fulgor::Decoder_Success) {
            break;
        }
    }
    EXPECT_GE(errors, 1);
    // The twelve broken frames are always lost. Up to two more may go, as frames right behind the
    // gap can need main data from inside it, so between 396 and 398 frames must come out.
    EXPECT_GE(total, (410u - 14u) * 1152u);
    EXPECT_LE(total, (410u - 12u) * 1152u);
}

TEST(Mp3File, PredescribedStreamTakesTheTableOver) {
    const std::string stream = silentFrames({0x90, 0x90, 0x90, 0x90});
    mp3test::MemoryReader reader(stream);
    Fulgor::audioFormatHelp help{};
    help.formatHint = Fulgor::FormatHintMP3;
    help.samplerate = 44100;
    help.frameCount = 4;
    // Four frames need five offsets: the last entry, 4 * 417 = 1668, marks the end of the audio
    // and is what endOffset is compared with. The table is allocated on the heap because its
    // ownership passes to the codec.
    help.frameTable = static_cast<int32_t*>(std::malloc(5 * sizeof(int32_t)));
    for (int i = 0; i < 5; ++i) help.frameTable[i] = 417 * i;
    Fulgor::mp3File codec;
    Opened o;
    openCodec(o, codec, reader, 0, false, &help);
    ASSERT_TRUE(o.ok);
    // The cleared pointer shows that the table has changed hands, so the test must not free it.
    EXPECT_EQ(help.frameTable, nullptr);
    EXPECT_EQ(o.duration, 4 * 1152);
    EXPECT_EQ(o.endOffset, stream.size());
}

}  // namespace
