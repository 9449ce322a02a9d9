// see hlsFrameIndex.h
#include "net/hls/hlsFrameIndex.h"

#include "decoder/aac/aacAdtsHeader.h"
#include "decoder/aac/aacTables.h"
#include "decoder/mp3/mp3FrameHeader.h"

namespace Fulgor {

namespace {

// Turns a stretch of audio bytes into a table of frame starts. One template walk serves both
// codecs: each scan passes it a header test as a lambda, which also notes sample rates through a
// captured reference. hlsIndexFrames compares the two results, moves the winner's table into the
// caller's index and closes it with the size.
constexpr int32_t kShortestAudio = 10;
constexpr int32_t kBadByteShare = 10;  // a scan gives up after size / 10 bad bytes
constexpr int32_t kFewestAdtsFrames = 3;

struct scanResult {
    std::vector<int32_t> offsets;
    int64_t badBytes = 0;
    bool gaveUp = false;
    int32_t sampleRate = 0;
};

// Walks the audio with a header test that gives the frame length (0: no header here) and records
// the frames.
template <typename HeaderTest>
scanResult scanFrames(const unsigned char* audio, int32_t size, int headerBytes, HeaderTest frameAt) {
    scanResult result;
    const int64_t badLimit = size / kBadByteShare;
    int64_t at = 0;
    // The position is 64-bit, so adding the header size cannot overflow, and the test never reads
    // past the end.
    while (at + headerBytes <= size) {
        const int length = frameAt(audio + at);
        if (length > 0) {
            if (length > size - at) break;  // cut off by the end
            result.offsets.push_back(static_cast<int32_t>(at));
            at += length;
            continue;
        }
        at++;
        if (++result.badBytes >= badLimit) {
            result.gaveUp = true;
            break;
        }
    }
    return result;
}

scanResult scanAdts(const unsigned char* audio, int32_t size) {
    // Stays -1 when no header is accepted; the rate is then 0, which hlsIndexFrames refuses.
    int lastRateIndex = -1;
    scanResult result = scanFrames(audio, size, AACAdtsHeaderBytes, [&lastRateIndex](const unsigned char* h) {
        int headerLength = 0, frameLength = 0, rateIndex = 0;
        if (!aacAdtsHeader(h, headerLength, frameLength, rateIndex)) return 0;
        lastRateIndex = rateIndex;
        return frameLength;
    });
    if (lastRateIndex >= 0) result.sampleRate = static_cast<int32_t>(aac::AACSamplerates[lastRateIndex]);
    return result;
}

scanResult scanMp3(const unsigned char* audio, int32_t size) {
    int64_t rateCounts[3] = {};  // 44100, 48000, 32000 Hz, by the header's index
    scanResult result = scanFrames(audio, size, MP3HeaderBytes, [&rateCounts](const unsigned char* h) {
        if (!mp3AcceptHeader(h)) return 0;
        // A third byte of 0x94 gives 0x25 & 3 = 1, so 48000 Hz gets the count.
        rateCounts[(h[2] >> 2) & 3]++;
        return mp3FrameBytes(h);
    });
    if (rateCounts[2] > rateCounts[0] && rateCounts[2] > rateCounts[1]) result.sampleRate = 32000;
    else if (rateCounts[0] > rateCounts[1]) result.sampleRate = 44100;
    else result.sampleRate = 48000;
    return result;
}

}  // namespace

bool hlsIndexFrames(const unsigned char* audio, int32_t size, hlsFrameIndex* index) {
    index->offsets.clear();
    index->sampleRate = 0;
    if (audio == nullptr || size < kShortestAudio) return false;
    scanResult chosen = scanAdts(audio, size);
    index->codec = hlsCodec::AAC;
    if (static_cast<int32_t>(chosen.offsets.size()) < kFewestAdtsFrames || chosen.gaveUp) {
        scanResult mp3 = scanMp3(audio, size);
        // Ties keep ADTS. An ADTS scan without bad bytes cannot lose, however few frames it found.
        if (mp3.badBytes < chosen.badBytes && mp3.offsets.size() > chosen.offsets.size()) {
            chosen = std::move(mp3);
            index->codec = hlsCodec::MP3;
        }
    }
    if (chosen.offsets.empty() || chosen.sampleRate <= 0) return false;
    index->offsets = std::move(chosen.offsets);
    // Bytes after the last whole frame fall into its span: starts 0 and 400 with size 900 make the
    // second entry 500 long.
    index->offsets.push_back(size);
    index->sampleRate = chosen.sampleRate;
    return true;
}

}  // namespace Fulgor
