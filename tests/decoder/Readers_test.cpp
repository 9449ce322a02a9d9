// Byte readers: the local-file reader in its two modes (mapping failures forced), byte ranges,
// file-name hints and end rules; the in-memory file reader across chain items and while data is
// still arriving; raw PCM reads with leading silence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "DecoderTestUtil.h"
#include "decoder/AudioInMemory.h"
#include "bytesource/DecoderStatus.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/localAudioFileReader.h"
#include "decoder/memoryFileReader.h"
#include "decoder/pcm16.h"
#include "support/TestData.h"

using namespace Fulgor;

namespace {

// Mapping fails from the `failFrom`-th call on (0: always).
class FailingMapReader : public localAudioFileReader {
public:
    explicit FailingMapReader(int failFromCall) : failFrom(failFromCall) {}
    int calls = 0;

protected:
    void* mapRange(int descriptor, size_t length, off_t offset) override {
        // The count rises on each call, failed or not, and the old value is compared: with 0 the
        // first call already fails, while a limit of 1 << 30 is far beyond what a test makes, so
        // calls go through to the real mapping.
        if (calls++ >= failFrom) return nullptr;
        return localAudioFileReader::mapRange(descriptor, length, offset);
    }

private:
    int failFrom;
};

// The generator starts from the same seed on each call, so equal sizes give equal bytes and a
// shorter pattern is the beginning of a longer one. The bytes look random, so data served from a
// wrong offset shows up in a comparison.
std::string pattern(size_t bytes) {
    std::string s(bytes, '\0');
    std::mt19937 random(7);
    for (auto& c : s) c = char(random());
    return s;
}

// Reads `count` bytes at `offset` and compares them with the file's bytes.
void expectRead(audioDataProvider& reader, const std::string& file, int offset, int count, const char* what) {
    unsigned char* data = nullptr;
    // The count goes in as the request and comes back as the number of bytes served. Results 1 and
    // 2 both carry data; 0 (not yet) and -1 (refused) fail here.
    int bytes = count, error = 0;
    const int result = reader.readAudioBytesUnaligned(&data, offset, &bytes, &error);
    ASSERT_TRUE(result == 1 || result == 2) << what << " at " << offset << " error " << error;
    ASSERT_GT(bytes, 0) << what;
    ASSERT_LE(bytes, count) << what;
    // Compares what was served, not what was asked for, so a shorter answer passes. Requests that
    // run past the end of the file can therefore use this helper too.
    EXPECT_EQ(std::memcmp(data, file.data() + offset, size_t(bytes)), 0) << what << " at " << offset;
}

}  // namespace

TEST(LocalReader, LengthLimitsHintsAndEndRules) {
    const std::string dir = dectest::scratchDir("local");
    // Fifteen bytes are one too few and sixteen are enough. The contents are a random pattern, so
    // a hint can come from the name alone, whatever the case of its letters; an extension without
    // a hint, such as .ogg, still opens with status 0.
    const struct {
        const char* name;
        size_t bytes;
        int status;
        int32_t hint;
    } cases[] = {
        {"fifteen.wav", 15, DecoderStatus::FileTooShort, FormatHintNone},
        {"sixteen.wav", 16, 0, FormatHintWAV},
        {"ab.MP3", 100, 0, FormatHintMP3},
        {"x.M4a", 100, 0, FormatHintAAC},
        {"x.aac", 100, 0, FormatHintAAC},
        {"x.aif", 100, 0, FormatHintAIFF},
        {"x.AIFF", 100, 0, FormatHintAIFF},
        {"x.aifc", 100, 0, FormatHintAIFF},
        {"x.ogg", 100, 0, FormatHintNone},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(dectest::writeBytes(path, pattern(c.bytes)));
        localAudioFileReader reader;
        audioFormatHelp help{};
        help.formatHint = FormatHintNone;
        EXPECT_EQ(reader.open(path.c_str(), true, &help, 0, 0, nullptr), c.status) << c.name;
        EXPECT_EQ(help.formatHint, c.hint) << c.name;
    }
    {
        // A path of five characters (a one-letter name with the MP3 extension) gives no hint.
        ASSERT_TRUE(dectest::writeBytes(dir + "/a.mp3", pattern(100)));
        // The path handed to open must be just "a.mp3", since a directory in front would make it
        // longer than five characters. The working directory belongs to the whole process, so it
        // is saved here and put back below; the checks in between are EXPECTs, which do not return
        // early and skip that.
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        localAudioFileReader reader;
        audioFormatHelp help{};
        help.formatHint = FormatHintNone;
        EXPECT_EQ(reader.open("a.mp3", true, &help, 0, 0, nullptr), 0);
        EXPECT_EQ(help.formatHint, FormatHintNone);
        ASSERT_EQ(chdir(previous), 0);
    }
    const std::string file = pattern(1000);
    const std::string path = dir + "/thousand.bin";
    ASSERT_TRUE(dectest::writeBytes(path, file));
    localAudioFileReader reader;
    ASSERT_EQ(reader.open(path.c_str(), true, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(reader.size, 1000);
    unsigned char* data = nullptr;
    int bytes = 100, error = 0;
    // 990 + 100 goes past 1000, so the answer is cut to 10 bytes and the result is 2.
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 990, &bytes, &error), 2);
    EXPECT_EQ(bytes, 10);
    EXPECT_EQ(std::memcmp(data, file.data() + 990, 10), 0);
    // The last call overwrote the count, so it is set again before each read.
    bytes = 10;
    // 990 + 10 is exactly 1000. Result 2 is for a request that goes past the end, not for one that
    // merely touches it.
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 990, &bytes, &error), 1) << "ends exactly at the end";
    bytes = 5;
    // An offset equal to the size is no error: it gives no bytes with result 2, and the offset is
    // still recorded in lastOffset.
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 1000, &bytes, &error), 2);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(reader.lastOffset, 1000);
    bytes = 5;
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, -5, &bytes, &error), -1) << "negative offsets are refused";
    EXPECT_EQ(reader.open(nullptr, true, nullptr, 0, 0, nullptr), DecoderStatus::PathIsNull);
}

TEST(LocalReader, ByteRangeServesOnlyThatRange) {
    const std::string dir = dectest::scratchDir("range");
    const std::string file = pattern(20000);
    const std::string path = dir + "/r.bin";
    ASSERT_TRUE(dectest::writeBytes(path, file));
    for (bool preload : {true, false}) {
        localAudioFileReader reader;
        // The range starts at 5001, which is no multiple of a page size, while mmap accepts only
        // page-aligned offsets.
        ASSERT_EQ(reader.open(path.c_str(), preload, nullptr, 5001, 3000, nullptr), 0);
        EXPECT_EQ(reader.size, 3000);
        // Offsets given to the reader count from the start of the range, so the expected bytes are
        // cut out the same way: offset 0 is byte 5001 of the file.
        const std::string range = file.substr(5001, 3000);
        expectRead(reader, range, 0, 64, "range start");
        expectRead(reader, range, 2990, 10, "range end");
        // A range reaching past the end of the file is cut to the file.
        ASSERT_EQ(reader.open(path.c_str(), preload, nullptr, 19000, 5000, nullptr), 0);
        // 20000 - 19000 leaves 1000 of the 5000 bytes asked for.
        EXPECT_EQ(reader.size, 1000);
    }
}

// The modes serve the same bytes for the same walk: forwards, backwards, large requests.
TEST(LocalReader, WholeAndBufferedModesAgree) {
    const std::string dir = dectest::scratchDir("modes");
    const std::string file = pattern(3 * 1024 * 1024 + 123);
    const std::string path = dir + "/m.bin";
    ASSERT_TRUE(dectest::writeBytes(path, file));
    struct Setup {
        const char* name;
        bool preload;
        int failFrom;
        localAudioFileReader::Mode mode;
    };
    // The last setup asks for preloading but has its first mapping refused; open must still
    // succeed and fall back to the buffer.
    const Setup setups[] = {
        {"whole", true, 1 << 30, localAudioFileReader::Mode::Whole},
        {"buffered", false, 1 << 30, localAudioFileReader::Mode::Buffered},
        {"buffered when mapping fails", true, 0, localAudioFileReader::Mode::Buffered},
    };
    // The walk is built once from a fixed seed and replayed for each setup, so a failure can be
    // repeated and belongs to the mode, not to the offsets.
    std::mt19937 random(11);
    std::vector<std::pair<int, int>> walk;
    for (int offset = 0; offset < int(file.size()); offset += 70001) walk.push_back({offset, 4096});
    for (int offset = int(file.size()) - 5000; offset > 0; offset -= 50003) walk.push_back({offset, 3000});
    // Lengths run from 1 to 200000 and may pass the end of the file, where a shorter answer is
    // accepted.
    for (int i = 0; i < 200; ++i) walk.push_back({int(random() % file.size()), int(random() % 200000) + 1});
    walk.push_back({100, 2 * 1024 * 1024});  // larger than the buffer
    for (const Setup& s : setups) {
        FailingMapReader reader(s.failFrom);
        ASSERT_EQ(reader.open(path.c_str(), s.preload, nullptr, 0, 0, nullptr), 0) << s.name;
        EXPECT_EQ(reader.mode(), s.mode) << s.name;
        for (const auto& [offset, count] : walk) expectRead(reader, file, offset, count, s.name);
    }
}

// The buffer's moves: each read after the first lies partly in the buffer's old place, so moved
// and newly read bytes meet inside one answer.
TEST(LocalReader, BufferMovesKeepWhatTheyShare) {
    const std::string dir = dectest::scratchDir("fallback");
    const std::string file = pattern(4 * 1024 * 1024);
    const std::string path = dir + "/f.bin";
    ASSERT_TRUE(dectest::writeBytes(path, file));
    FailingMapReader reader(0);
    ASSERT_EQ(reader.open(path.c_str(), true, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(reader.mode(), localAudioFileReader::Mode::Buffered);
    expectRead(reader, file, 10, 100, "first read");
    expectRead(reader, file, 3 * 1024 * 1024, 1000, "far ahead");
    // The buffer now starts LookBehind before 3 MiB.
    const int top = 3 * 1024 * 1024 - localAudioFileReader::LookBehind + localAudioFileReader::BufferSize;
    // The first 500 bytes are already in the buffer and the other 39500 lie beyond it.
    expectRead(reader, file, top - 500, 40000, "across the top: moved forwards");
    // After moving forwards the buffer again starts LookBehind before the requested offset, which
    // was top - 500.
    const int bottom = top - 500 - localAudioFileReader::LookBehind;
    // Here the new bytes come first: 1000 from below the buffer's start, then 29000 it already
    // held.
    expectRead(reader, file, bottom - 1000, 30000, "across the bottom: moved backwards");
    expectRead(reader, file, bottom - 20000, 1000, "backwards within the buffer");
    expectRead(reader, file, 3 * 1024 * 1024 + 200000, 30000, "forwards near the top");
    expectRead(reader, file, 5, 5, "far back");
    reader.close();
    EXPECT_EQ(reader.size, 0);
    EXPECT_EQ(reader.mode(), localAudioFileReader::Mode::Closed);
}

TEST(MemoryReader, ChainBoundariesAndArrivingData) {
    // A value no fraction can have, so the checks below prove that the reader wrote to it. It is
    // declared before the reader, which keeps its address, and so outlives it.
    float buffered = -1;
    memoryFileReader reader(&buffered);
    EXPECT_EQ(reader.open("memory://audiofile.1234", true, nullptr, 0, 0, nullptr), DecoderStatus::PathIsNull);

    void* empty = AudioInMemory::create(0, 0, 0, true);
    // The path carries the object's address as a decimal number.
    const std::string emptyPath = "memory://audiofile." + std::to_string(reinterpret_cast<uintptr_t>(empty));
    // The failed open still leaves the reader holding the object, so close is needed even after
    // this error.
    EXPECT_EQ(reader.open(emptyPath.c_str(), true, nullptr, 0, 0, nullptr), DecoderStatus::FileLengthError);
    reader.close();  // frees it: the reader held the last count

    const std::string file = pattern(10000);
    // The full length is given at creation, so the reader knows its size of 10000 before any data
    // arrives.
    void* growing = AudioInMemory::create(0, 0, 10000, false);
    const std::string path = "memory://audiofile." + std::to_string(reinterpret_cast<uintptr_t>(growing));
    ASSERT_EQ(reader.open(path.c_str(), true, nullptr, 0, 0, nullptr), 0);
    EXPECT_TRUE(reader.waiting);
    EXPECT_FALSE(reader.fast);
    EXPECT_EQ(reader.size, 10000);
    unsigned char* data = nullptr;
    int bytes = 10, error = 0;
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 0, &bytes, &error), 0) << "no item yet";
    AudioInMemory::append(growing, dectest::mallocCopy(file.substr(0, 3000)), 3000);
    // An item of one byte, so that a read can enter, cross and leave it within one answer.
    AudioInMemory::append(growing, dectest::mallocCopy(file.substr(3000, 1)), 1);
    AudioInMemory::append(growing, dectest::mallocCopy(file.substr(3001, 4000)), 4000);
    expectRead(reader, file, 100, 2900, "inside the first item");
    // 3000 + 1 + 4000 = 7001 of 10000 bytes have arrived.
    EXPECT_FLOAT_EQ(buffered, 0.7001f);
    // Takes 10 bytes from the first item, the single byte of the second and 2989 from the third,
    // joined into one continuous answer.
    expectRead(reader, file, 2990, 3000, "across three items");
    bytes = 100;
    // The request ends at 7050 but data stops at 7001. The 51 bytes present are not handed out as
    // a short answer; the caller has to ask again.
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 6950, &bytes, &error), 0) << "beyond what arrived";
    AudioInMemory::append(growing, dectest::mallocCopy(file.substr(7001)), 2999);
    AudioInMemory::complete(growing);
    expectRead(reader, file, 6950, 100, "after the rest arrived");
    EXPECT_FALSE(reader.waiting);
    EXPECT_TRUE(reader.fast);
    EXPECT_EQ(buffered, 1.0f);
    bytes = 100;
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 9950, &bytes, &error), 2);
    EXPECT_EQ(bytes, 50);
    EXPECT_EQ(std::memcmp(data, file.data() + 9950, 50), 0);
    // Releasing through the public count never frees: the reader still reads.
    AudioInMemory::retain(growing);
    AudioInMemory::release(growing);
    expectRead(reader, file, 0, 10000, "the whole file through the scratch buffer");
}

TEST(RawPcm, LeadingSilenceAndChainReads) {
    std::vector<int16_t> samples(6000);
    // Each value is its index plus one, so frame n holds 2n + 1 and 2n + 2. An output sample thus
    // tells its own position, and zero can only be silence.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i + 1);
    void* pcm = AudioInMemory::create(0, 48000, 3000, false);
    // 4000 bytes are 1000 stereo frames of 4 bytes; for raw PCM the last argument counts frames,
    // not bytes.
    AudioInMemory::append(pcm, dectest::mallocCopy(std::string(reinterpret_cast<char*>(samples.data()), 4000)), 1000);
    pcm16 reader;
    ASSERT_TRUE(reader.open(("memory://raw_pcm_16." + std::to_string(reinterpret_cast<uintptr_t>(pcm))).c_str()));
    std::vector<int16_t> out(2 * 4096, 99);
    // A negative position is the number of silent frames still to play before the audio starts.
    reader.position = -100;
    EXPECT_EQ(reader.read(out.data(), 50), 50);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 100, [](int16_t v) { return v == 0; }));
    // 50 frames fill 100 samples; the filler after them must be untouched.
    EXPECT_EQ(out[100], 99);
    EXPECT_EQ(reader.read(out.data(), 80), 80);  // 50 zeros, then 30 frames of audio
    EXPECT_EQ(out[99], 0);
    EXPECT_EQ(out[100], 1);
    // 30 of the 1000 frames are used up, so 970 remain and the read comes back short.
    EXPECT_EQ(reader.read(out.data(), 2000), 970);
    // 30 frames are 60 samples, so the next value is 61.
    EXPECT_EQ(out[0], 61);
    EXPECT_EQ(reader.read(out.data(), 10), -1) << "more may arrive";
    AudioInMemory::append(pcm, dectest::mallocCopy(std::string(reinterpret_cast<char*>(samples.data()) + 4000, 8000)),
                          2000);
    AudioInMemory::complete(pcm);
    EXPECT_EQ(reader.read(out.data(), 4000), 2000);
    // The first item's 1000 frames held values up to 2000; reading goes on without a gap.
    EXPECT_EQ(out[0], 2001);
    EXPECT_EQ(reader.read(out.data(), 10), 0) << "complete: the end";
    // Neither number is the address of a created object, and open must turn them down.
    EXPECT_FALSE(reader.open("memory://raw_pcm_16.0"));
    EXPECT_FALSE(reader.open("memory://raw_pcm_16.9223372036854775807"));
}

TEST(FormatHelp, FreeingTwiceIsHarmlessAndDuplicatesOwnTheirItems) {
    audioFormatHelp help{};
    help.frameCount = 3;
    // The table has one entry more than there are frames: 4 for a frameCount of 3.
    help.frameTable = static_cast<int32_t*>(std::malloc(4 * sizeof(int32_t)));
    for (int i = 0; i < 4; ++i) help.frameTable[i] = i * 100;
    help.text = strdup("{\"stems\":[]}");
    // Twelve characters and the terminating zero.
    help.textSizeBytes = 13;
    audioFormatHelp copy{};
    duplicateFormatHelp(&help, &copy);
    freeFormatHelpItems(&help);
    // The first call must have cleared the pointers, or this one would free the same memory again.
    freeFormatHelpItems(&help);
    EXPECT_EQ(help.frameTable, nullptr);
    // Checked after the original's items are gone, so a copy that shared its pointers would not
    // pass as an independent one.
    ASSERT_NE(copy.frameTable, nullptr);
    EXPECT_EQ(copy.frameTable[3], 300);
    EXPECT_STREQ(copy.text, "{\"stems\":[]}");
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.dataSizeBytes, 0);
    freeFormatHelpItems(&copy);
}
