// Preparing HLS segments: the transport-stream demultiplexer against ffmpeg's own extraction,
// AES-128 decryption against openssl (with its padding checked), ID3-tagged packed audio, the
// frame index and the SBR probe, and which files the preparation removes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "net/hls/hlsFrameIndex.h"
#include "net/hls/hlsReaderInternals.h"
#include "net/hls/hlsSegmentPrepare.h"
#include "net/hls/tsDemuxer.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;

namespace {

// The same sixteen bytes as kKeyHex below: this array goes to the preparation, the hex text to the
// openssl command line. Change both together, or the encryption tests compare two different keys.
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const char kKeyHex[] = "2b7e151628aed2a6abf7158809cf4f3c";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string readAll(const std::string& path) { return fulgortest::readFile(path); }

// Replaces a file that already exists. The stream is a temporary, so it is flushed and closed
// before the function returns and the next command can read the whole file.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True when ffmpeg exits with 0. The -y option lets a test overwrite an earlier output, and
// -nostdin keeps ffmpeg from waiting on the terminal.
bool ffmpeg(const std::string& arguments) {
    return fulgortest::runCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments) == 0;
}

// The audio of a prepared segment, as bytes.
std::string preparedAudio(const M3U8SegmentFile& file) {
    return readAll(file.filePath).substr(size_t(file.audioStart), size_t(file.audioBytes));
}

// Gives each test its own temporary directory. Inputs made in dir stand for files that belong to
// someone else, while folder is the work directory handed to the preparation, where its own output
// must land. Tests choose through the owns flag whether the input may be deleted.
class HlsSegment : public ::testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE_TOOLS("ffmpeg", "openssl");
        dir = fulgortest::makeTempDir("hls-segment");
        // Lies inside dir, so the single recursive removal in TearDown takes it along. The
        // trailing slash lets the tests use the string directly as a path prefix.
        folder = dir + "/work/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early, and dir is still empty if that
        // happened before the directory was made.
        if (!dir.empty()) (void)fulgortest::runCommand("rm -rf '" + dir + "'");
    }

    // A transport stream with a video stream listed before the audio stream.
    std::string makeTransportStream(const std::string& name, const std::string& audioCodec) {
        const std::string ts = dir + "/" + name;
        // The order of the -map options puts the video first in the program map, so a
        // demultiplexer that took the first listed stream would fail. EXPECT is used because the
        // ASSERT macros need a function returning void.
        EXPECT_TRUE(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i "
                           "\"sine=frequency=440:sample_rate=44100:duration=2\" -map 0:v -map 1:a -c:v mpeg2video " +
                           audioCodec + " -f mpegts " + ts));
        return ts;
    }

    // Runs the preparation on one file. A null key and iv mean the segment is not encrypted; owns
    // says whether the input counts as a download to be removed. The decoder and buffer for the
    // SBR probe are members, so several calls in one test share them.
    std::shared_ptr<M3U8SegmentFile> prepare(const std::string& path, bool owns, const unsigned char* key,
                                             const unsigned char* iv) {
        return hlsPrepareSegment(hlsDownloadedFile{path, owns}, key, iv, folder.c_str(), probe, probeBuffer);
    }

    std::string dir;
    std::string folder;
    aacDecoder probe{true};
    unsigned char probeBuffer[kHlsProbeBytes];
};

TEST_F(HlsSegment, TransportStreamYieldsTheAdtsStreamAfterAVideoStream) {
    const std::string ts = makeTransportStream("av.ts", "-c:a aac -b:a 96k");
    const std::string reference = dir + "/reference.aac";
    // Copying the stream without encoding again gives the exact ADTS bytes that were put into the
    // transport stream, so the comparison below can be byte for byte.
    ASSERT_TRUE(ffmpeg("-i " + ts + " -map 0:a -c copy -f adts " + reference));
    auto prepared = prepare(ts, false, nullptr, nullptr);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(preparedAudio(*prepared), readAll(reference));
    EXPECT_EQ(prepared->codec, hlsCodec::AAC);
    EXPECT_EQ(prepared->sampleRate, 44100);
    // Integer division rounds down: 1024 * 48000 / 44100 is 1114.56, so 1114 is expected.
    EXPECT_EQ(prepared->frameLengthAt48k, 1024 * 48000 / 44100);
    EXPECT_GE(prepared->frameCount, 85);  // 2 s at 44100 Hz is 86 frames and a priming frame
    // The offsets carry one extra entry for the end of the last frame. Its equality with
    // audioBytes shows that the index covers the audio to its last byte.
    EXPECT_EQ(prepared->frameOffsets.back(), prepared->audioBytes);
    EXPECT_TRUE(exists(ts)) << "a file this system did not make is never removed";
    EXPECT_TRUE(prepared->ownsFile);
    const std::string made = prepared->filePath;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(made.rfind(folder, 0), 0u) << made;
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // The mask strips the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The last reference removes the file it owns.
    const std::weak_ptr<M3U8SegmentFile> watch = prepared;
    // The path was copied into made beforehand, since the object holding it is gone after this
    // reset. The weak pointer adds no reference, so its expiry proves that nothing else kept the
    // segment alive.
    prepared.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(exists(made));
}

TEST_F(HlsSegment, Mp3TransportStream) {
    // libmp3lame is an optional part of an ffmpeg build, so having the ffmpeg tool is not enough
    // for this test.
    FULGOR_REQUIRE(fulgortest::runCommand("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libmp3lame") == 0,
                   "ffmpeg with the libmp3lame encoder");
    const std::string ts = makeTransportStream("mp3.ts", "-c:a libmp3lame -b:a 128k");
    const std::string reference = dir + "/reference.mp3";
    // Without these two options the MP3 muxer would add a Xing frame and an ID3 tag, which are not
    // in the transport stream, and the byte comparison would fail.
    ASSERT_TRUE(ffmpeg("-i " + ts + " -map 0:a -c copy -write_xing 0 -id3v2_version 0 -f mp3 " + reference));
    const auto prepared = prepare(ts, false, nullptr, nullptr);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(preparedAudio(*prepared), readAll(reference));
    EXPECT_EQ(prepared->codec, hlsCodec::MP3);
    EXPECT_EQ(prepared->sampleRate, 44100);
    // An MPEG-1 Layer III frame holds 1152 samples: 1152 * 48000 / 44100 is 1253.87, rounded down
    // to 1253.
    EXPECT_EQ(prepared->frameLengthAt48k, 1152 * 48000 / 44100);
}

TEST_F(HlsSegment, EncryptedSegmentDecryptsLikeOpenssl) {
    const std::string ts = makeTransportStream("clear.ts", "-c:a aac -b:a 96k");
    const std::string encrypted = dir + "/work/enc.ts";
    unsigned char iv[16];
    // The sequence number becomes a 16-byte big-endian value: eleven zero bytes, then 01 02 03 04
    // 05, as in the -iv text below. The number needs more than 32 bits, so the upper half of the
    // 64-bit argument matters too.
    hlsSequenceIV(0x0102030405LL, iv);
    ASSERT_EQ(fulgortest::runCommand(std::string("openssl aes-128-cbc -K ") + kKeyHex +
                                     " -iv 00000000000000000000000102030405 -in " + ts + " -out " + encrypted),
              0);
    const auto clear = prepare(ts, false, nullptr, nullptr);
    // Passed as owned, unlike the clear file, so that the removal of the input can be checked at
    // the end.
    const auto decrypted = prepare(encrypted, true, kKey, iv);
    ASSERT_NE(clear, nullptr);
    ASSERT_NE(decrypted, nullptr);
    EXPECT_EQ(preparedAudio(*decrypted), preparedAudio(*clear));
    EXPECT_FALSE(exists(encrypted)) << "the downloaded cipher text is removed once decrypted";
}

TEST_F(HlsSegment, WrongPaddingOrCutCipherTextIsAFailureNotPlayedInTheClear) {
    const std::string ts = makeTransportStream("clear.ts", "-c:a aac -b:a 96k");
    const unsigned char iv[16] = {};
    // Whole blocks without padding: the last plain byte (a TS payload byte) is no valid padding.
    std::string plain = readAll(ts);
    // With -nopad openssl accepts only whole 16-byte blocks, and a transport stream is a multiple
    // of 188 bytes, which need not be a multiple of 16.
    plain.resize(plain.size() / 16 * 16);
    // Valid padding bytes for AES run from 1 to 16, so a final 0 can never pass the check.
    plain.back() = 0;
    writeAll(dir + "/plain.bin", plain);
    const std::string nopad = dir + "/work/nopad.bin";
    ASSERT_EQ(fulgortest::runCommand(std::string("openssl aes-128-cbc -nopad -K ") + kKeyHex +
                                     " -iv 00000000000000000000000000000000 -in " + dir + "/plain.bin -out " + nopad),
              0);
    // An owned input is removed on failure as well, not only after a successful decryption.
    EXPECT_EQ(prepare(nopad, true, kKey, iv), nullptr);
    EXPECT_FALSE(exists(nopad));
    // A cipher text cut inside a block.
    const std::string cut = dir + "/work/cut.bin";
    ASSERT_EQ(fulgortest::runCommand(std::string("openssl aes-128-cbc -K ") + kKeyHex +
                                     " -iv 00000000000000000000000000000000 -in " + ts + " -out " + cut),
              0);
    std::string bytes = readAll(cut);
    // Padded cipher text is a multiple of 16 bytes long, so taking off 5 leaves 11 bytes in the
    // last block.
    bytes.resize(bytes.size() - 5);
    writeAll(cut, bytes);
    EXPECT_EQ(prepare(cut, false, kKey, iv), nullptr);
    EXPECT_TRUE(exists(cut)) << "not this system's file: kept";
    // The wrong key: the padding check catches it (with near certainty).
    unsigned char wrong[16];
    std::memcpy(wrong, kKey, 16);
    // One flipped key bit turns the whole plain text into noise. Such noise ends in valid padding
    // about once in 256 cases, mostly through a last byte of 1.
    wrong[0] ^= 1;
    const std::string good = dir + "/work/good.bin";
    ASSERT_EQ(fulgortest::runCommand(std::string("openssl aes-128-cbc -K ") + kKeyHex +
                                     " -iv 00000000000000000000000000000000 -in " + ts + " -out " + good),
              0);
    // Passed as not owned, so good.bin stays in the folder like cut.bin. That is why the listing
    // below leaves out these two names and expects nothing else, no partial output included.
    EXPECT_EQ(prepare(good, false, wrong, iv), nullptr);
    // Nothing is left behind in the folder.
    EXPECT_EQ(fulgortest::runCommand("test -z \"$(ls -A " + folder + " | grep -v -e good.bin -e cut.bin)\""), 0);
}

TEST_F(HlsSegment, PackedAudioSkipsItsId3Tag) {
    const std::string adts = dir + "/packed.aac";
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"sine=frequency=300:sample_rate=48000:duration=1\" -c:a aac -b:a 64k -f adts " + adts));
    // The explicit lengths keep the zero bytes, at which a plain string literal would end. The tag
    // size has seven bits per byte: 00 00 01 05 is 1 * 128 + 5 = 133, the number of filler bytes
    // that follow.
    std::string tag = std::string("ID3\x04\x00\x00", 6) + std::string("\x00\x00\x01\x05", 4) + std::string(133, 'P');
    const std::string audio = readAll(adts);
    writeAll(dir + "/tagged.aac", tag + audio);
    const auto prepared = prepare(dir + "/tagged.aac", false, nullptr, nullptr);
    ASSERT_NE(prepared, nullptr);
    // Ten bytes of tag header plus 133 bytes of tag body.
    EXPECT_EQ(prepared->audioStart, 143);
    EXPECT_EQ(preparedAudio(*prepared), audio);
    EXPECT_EQ(prepared->filePath, dir + "/tagged.aac") << "read in place, no copy";
    EXPECT_FALSE(prepared->ownsFile);
    EXPECT_EQ(prepared->frameLengthAt48k, 1024);
}

TEST_F(HlsSegment, SbrIsProbedFromTheFirstFrame) {
    const std::string source = fulgortest::testDataPath("aac-iso/al_sbr_cm_48_2.mp4");
    FULGOR_REQUIRE(exists(source), "the shared test file " + source);
    const std::string ts = dir + "/sbr.ts";
    ASSERT_TRUE(ffmpeg("-i " + source + " -t 2 -map 0:a -c copy -f mpegts " + ts));
    const auto prepared = prepare(ts, false, nullptr, nullptr);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->codec, hlsCodec::AACWithSBR);
    EXPECT_EQ(prepared->sampleRate, 48000);
    // An AAC frame has 1024 core samples. With SBR the core runs at half the output rate, here
    // 24000 Hz, so one frame lasts as long as 2048 samples at 48000 Hz.
    EXPECT_EQ(prepared->frameLengthAt48k, 2048);
}

TEST_F(HlsSegment, NoFramesIsAFailure) {
    // A run of 0x11 holds neither a transport stream sync byte (0x47) nor the 0xFF that starts an
    // ADTS or MP3 frame.
    writeAll(dir + "/work/noise.bin", std::string(5000, '\x11'));
    EXPECT_EQ(prepare(dir + "/work/noise.bin", true, nullptr, nullptr), nullptr);
    EXPECT_FALSE(exists(dir + "/work/noise.bin"));
    // Three bytes match the tag's magic but fall short of its ten-byte header, so no tag size can
    // be read from them.
    writeAll(dir + "/short.bin", "ID3");
    EXPECT_EQ(prepare(dir + "/short.bin", false, nullptr, nullptr), nullptr);
}

// ---- the demultiplexer and the index on hand-made bytes ---------------------------------------

struct collected {
    std::string bytes;
};

// Output callback for the demultiplexer; context is the collected object. It copies the bytes,
// because the tests push temporary packets that are gone after the statement. Output adds up over
// the calls, so the tests compare running totals.
bool collect(void* context, const unsigned char* bytes, size_t count) {
    static_cast<collected*>(context)->bytes.append(reinterpret_cast<const char*>(bytes), count);
    return true;
}

// Builds one transport packet, padded with 0xFF. A negative adaptation means payload only;
// otherwise it is the length of the adaptation field written before the payload. The continuity
// counter stays 0 in each packet, so the expected results must not depend on it advancing.
std::vector<unsigned char> packet(int pid, bool unitStart, const std::vector<unsigned char>& payload, int adaptation = -1) {
    std::vector<unsigned char> p(tsDemuxer::kPacketBytes, 0xFF);
    p[0] = 0x47;
    // The 13-bit pid is split: its top five bits share this byte with the unit start flag. Pid
    // 0x101 with a unit start gives 0x41 0x01.
    p[1] = static_cast<unsigned char>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<unsigned char>(pid & 0xFF);
    size_t at = 4;
    if (adaptation >= 0) {
        p[3] = 0x30;
        p[4] = static_cast<unsigned char>(adaptation);
        // The payload follows the length byte and the field, so a length of 10 puts it at byte 15.
        // From 183 on the field fills the packet (5 + 183 = 188); the payload is then written
        // inside the field, where the demultiplexer must not take it for audio.
        at = 5 + size_t(adaptation > 182 ? 0 : adaptation);
    } else {
        p[3] = 0x10;
    }
    // Payload beyond the packet's end is cut off without notice, so a test has to send the
    // remainder in a further packet.
    for (size_t i = 0; i < payload.size() && at + i < p.size(); i++) p[at + i] = payload[i];
    return p;
}

// The section length 0x11 is 17: 5 bytes up to the section numbers, two program entries of 4
// bytes, and 4 for the CRC. The entry for program 0 names pid 0x10, which must not be taken for a
// program map.
std::vector<unsigned char> associationTable(int pmtPid) {
    // pointer, table 0, length 13, tsid, version/current, section numbers, program 0 (network),
    // program 1 -> pmtPid, CRC (not checked).
    return {0x00, 0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x10,
            0x00, 0x01, static_cast<unsigned char>(0xE0 | (pmtPid >> 8)), static_cast<unsigned char>(pmtPid), 0, 0, 0, 0};
}

// The section length 0x1A is 26: 9 bytes up to the stream list, 5 for the video entry, 5 for the
// audio entry with its 3 descriptor bytes, and 4 for the CRC. The descriptor makes the parser
// honour the length field of an entry. Adding or removing bytes means changing these lengths too.
std::vector<unsigned char> programMap(int videoPid, int audioPid, unsigned char audioType) {
    return {0x00, 0x02, 0xB0, 0x1A, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00,
            0x02, static_cast<unsigned char>(0xE0 | (videoPid >> 8)), static_cast<unsigned char>(videoPid), 0xF0, 0x00,
            audioType, static_cast<unsigned char>(0xE0 | (audioPid >> 8)), static_cast<unsigned char>(audioPid), 0xF0, 0x03,
            0x0A, 0x01, 0x00, 0, 0, 0, 0};
}

// Starts a PES packet with a 14-byte header ahead of the data. length counts what follows the
// length field: 3 fixed bytes, 5 optional header bytes and the data, so 200 data bytes need 208. A
// length of 0 leaves the end open.
std::vector<unsigned char> pesStart(int length, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> p = {0x00, 0x00, 0x01, 0xC0, static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length), 0x80, 0x80, 0x05, 1, 2, 3, 4, 5};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

TEST(TsDemuxer, FollowsTablesAndPesLengths) {
    collected out;
    tsDemuxer demuxer(collect, &out);
    const std::vector<unsigned char> audio(200, 0xAB);
    // Audio before any table is not known yet.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, true, pesStart(0, audio)).data()));
    // The tables must come in this order: the association table names the pid of the program map,
    // and only the program map names the audio pid.
    ASSERT_TRUE(demuxer.pushPacket(packet(0, true, associationTable(0x1000)).data()));
    ASSERT_TRUE(demuxer.pushPacket(packet(0x1000, true, programMap(0x100, 0x101, 15)).data()));
    EXPECT_EQ(demuxer.codec(), tsDemuxer::streamCodec::aac);
    // PES of 3 + 5 header bytes + 200 payload: 170 bytes in the first packet, 30 in the next.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, true, pesStart(208, audio)).data()));
    // A video packet between the two audio packets must neither reach the output nor end the PES
    // in progress.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x100, false, std::vector<unsigned char>(184, 0x77)).data()));
    // Carries 184 bytes of which only 30 still belong to the PES; the other 154 have to be
    // dropped.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, false, std::vector<unsigned char>(184, 0xAB)).data()));
    EXPECT_EQ(out.bytes, std::string(200, '\xAB'));
    // An adaptation field too long for a payload skips the packet; one that fits moves it.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, true, pesStart(0, {1, 2, 3}), 183).data()));
    EXPECT_EQ(out.bytes.size(), 200u);
    // The payload starts at byte 15 and the three data bytes end at byte 31. The filler after them
    // must not come out, which the PES length ensures.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, true, pesStart(11, {9, 9, 9}), 10).data()));
    EXPECT_EQ(out.bytes.size(), 203u) << "PES length 11 = 3 + 5 header bytes + 3 payload bytes";
    // A PES header that claims more header than the packet holds is skipped.
    std::vector<unsigned char> bad = pesStart(100, {});
    // Byte 8 is the PES header length. 9 + 250 bytes would run past the 184 payload bytes of a
    // packet.
    bad[8] = 250;
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, true, bad).data()));
    // With its start skipped, the PES must not be resumed by a later packet on the same pid.
    ASSERT_TRUE(demuxer.pushPacket(packet(0x101, false, std::vector<unsigned char>(184, 0xCD)).data()));
    EXPECT_EQ(out.bytes.size(), 203u);
    // Packets without the sync byte are ignored.
    std::vector<unsigned char> unsynced = packet(0x101, true, pesStart(0, audio));
    // Apart from this byte the packet is valid and would add 170 bytes.
    unsynced[0] = 0x46;
    ASSERT_TRUE(demuxer.pushPacket(unsynced.data()));
    EXPECT_EQ(out.bytes.size(), 203u);
}

TEST(HlsFrameIndex, AdtsThenMp3) {
    // Three ADTS frames of 20 bytes (44100 Hz), with two bad bytes between the second and third.
    std::vector<unsigned char> adts;
    for (int i = 0; i < 3; i++) {
        // The frame length takes 13 bits across bytes 3 to 5: 0 from byte 3, 0x02 * 8 = 16 from
        // byte 4 and 0x9F >> 5 = 4 from byte 5, together 20. That is this 7-byte header plus 13
        // zero bytes.
        const unsigned char header[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x9F, 0xFC};
        adts.insert(adts.end(), header, header + 7);
        adts.insert(adts.end(), 13, 0x00);
        if (i == 1) adts.insert(adts.end(), 2, 0x55);
    }
    hlsFrameIndex index;
    ASSERT_TRUE(hlsIndexFrames(adts.data(), static_cast<int32_t>(adts.size()), &index));
    EXPECT_EQ(index.codec, hlsCodec::AAC);
    EXPECT_EQ(index.sampleRate, 44100);
    // Three frames give four offsets. The bad bytes sit at 40 and 41, so the indexer has to search
    // on to 42, and the distance from 20 to 42 includes them.
    EXPECT_EQ(index.offsets, (std::vector<int32_t>{0, 20, 42, 62}));
    // MPEG-1 Layer III frames at 128 kbit/s, 48000 Hz: 384 bytes each.
    std::vector<unsigned char> mp3;
    for (int i = 0; i < 4; i++) {
        // 144 * 128000 / 48000 = 384 bytes, without a padding byte: 4 of header and 380 of body.
        const unsigned char header[4] = {0xFF, 0xFB, 0x94, 0x00};
        mp3.insert(mp3.end(), header, header + 4);
        mp3.insert(mp3.end(), 380, 0x00);
    }
    // The index still holds the ADTS result here; a count of 4 below shows that a new run replaces
    // the old entries.
    ASSERT_TRUE(hlsIndexFrames(mp3.data(), static_cast<int32_t>(mp3.size()), &index));
    EXPECT_EQ(index.codec, hlsCodec::MP3);
    EXPECT_EQ(index.sampleRate, 48000);
    EXPECT_EQ(index.frameCount(), 4);
    EXPECT_EQ(index.offsets.back(), 4 * 384);
    const std::vector<unsigned char> nothing(1000, 0x12);
    EXPECT_FALSE(hlsIndexFrames(nothing.data(), 1000, &index));
    // Nine bytes hold a complete header but not the 384-byte frame it announces.
    EXPECT_FALSE(hlsIndexFrames(mp3.data(), 9, &index));
}

}  // namespace

namespace {

// ---- the live start ---------------------------------------------------------------------------

M3U8 liveWindow(int segments, double seconds) {
    std::string text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n";
    for (int i = 0; i < segments; i++) text += "#EXTINF:" + std::to_string(seconds) + ",\ns.ts\n";
    return M3U8("http://h/live.m3u8", text.data(), text.size());
}

TEST(HlsLatency, StartsBehindTheLiveEdge) {
    hlsreaderInternals in;
    in.liveLatency = 15;
    M3U8 ten = liveWindow(10, 6.0);
    // Segment 7 starts at 42 s and segment 8 at 48 s, so 7 is the last that starts no later than
    // 45 s. The call also marks the segments before it as dropped, which is why each case below
    // builds a fresh window.
    EXPECT_EQ(hlsLatencyStartLOCK(&in, ten), 7) << "the segment that starts at or before 60 - 15 = 45 s";
    for (int i = 0; i < 10; i++) EXPECT_EQ(ten.segments[size_t(i)].dropped, i < 7) << i;
    in.liveLatency = -1;
    M3U8 first = liveWindow(10, 6.0);
    EXPECT_EQ(hlsLatencyStartLOCK(&in, first), 0) << "negative: the first segment";
    EXPECT_FALSE(first.segments[0].dropped);
    in.liveLatency = 100;
    M3U8 shorter = liveWindow(10, 6.0);
    EXPECT_EQ(hlsLatencyStartLOCK(&in, shorter), 0) << "a window shorter than the latency";
    in.liveLatency = 0;
    M3U8 one = liveWindow(1, 6.0);
    // With a latency of 0 the target is the end of the window at 6 s, and the result must still be
    // a segment that exists.
    EXPECT_EQ(hlsLatencyStartLOCK(&in, one), 0);
}

}  // namespace
