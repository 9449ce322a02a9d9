// see aacFile.h
//
// IMPLEMENTATION NOTES
// Frame table: for n frames, n + 1 byte offsets; frame i is [table[i], table[i + 1]). For ADTS,
// entry i is where frame i's raw data starts (after its header), so a frame's bytes include the
// next frame's header, which the raw block parser never reaches.
// Every size and count the file states is checked against what holds it before it is used: atoms
// are clamped to their parent and the source (aacFileAtoms, mp4Box), sample-table counts to their
// atom, table byte counts are computed in size_t, and the chunk walk visits each chunk once.
// Decoding goes through a 2048-frame scratch block, so a block longer than the frames per chunk
// fixed at open (SBR appearing later in a stream) fails as a frame instead of overrunning.
// A frame that fails to decode is played as a frame of silence and the frame decoder restarts
// from silence after it: output never drifts from the frame table, and the broken frame's
// partial history never reaches the next one. Eight failed frames in a row, across calls,
// fail the call: a stream this decoder cannot follow ends in an error, not in silence.
// The audio configuration of an "mp4a" track gives the frame length (streams of 960-sample
// frames are refused, since the frame decoder makes 1024 samples of every block), the core rate
// (over the container's rates, which many writers give as an HE-AAC stream's output rate) and
// explicit SBR signalling (for a quick open, which decodes no frame). Whether a full open
// decodes SBR is decided by the first frame.
#include "decoder/aacFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "decoder/aac/aacAdtsHeader.h"
#include "decoder/aac/aacDecoder.h"
#include "decoder/aac/aacTables.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"
#include "foundation/ByteOrder.h"
#include "foundation/Json.h"

namespace Fulgor {
namespace {

constexpr int kMaxFrameBytes = 1048576;
constexpr unsigned kAdtsScanBytes = 256 * 1024;
constexpr int kTableGrowth = 4096;
constexpr int kPrimingFrames = 2;     // decoded as silence at the start of the file
constexpr int kStartupZeroFrames = 64;
constexpr int kMaxFailuresInRow = 8;  // then the stream is taken as undecodable
constexpr int kScratchFrames = 2048;

}  // namespace

bool getM4AFrametable(unsigned* offset, int* table, int sizes, unsigned* count, bool* notYet,
                      audioDataProvider* reader) {
    const unsigned n = *count;
    if (sizes > 0) {
        int error = 0;
        if (n > 0x1FFFFFFFu || !reader->readStrictCopy(table, sizes, int(n * 4), notYet, &error)) return false;
    }
    int64_t position = *offset;
    const int64_t limit = reader->size > 0 ? int64_t(reader->size) : INT64_MAX;
    unsigned i = 0;
    for (; i < n; i++) {
        int64_t size;
        if (sizes < 0) {
            size = -int64_t(sizes);
        } else {
            size = readBE32(reinterpret_cast<const unsigned char*>(table + i));
        }
        if (position + size > limit || position + size > INT32_MAX) break;
        table[i] = int32_t(position);
        position += size;
    }
    if (i < n) {
        if (i < 3) return false;
        *count = i;
    }
    table[*count] = int32_t(position);
    *offset = unsigned(position);
    return true;
}

aacFile::aacFile(int stemsIndex) : stemsIndex_(stemsIndex) {
    decoder_ = new (std::nothrow) aacDecoder(false);
    scratch_ = static_cast<short*>(std::malloc(sizeof(short) * 2 * kScratchFrames));
}

aacFile::~aacFile() {
    std::free(frameTable_);
    std::free(artist);
    std::free(title);
    std::free(album);
    std::free(stemsJSON);
    std::free(comment);
    std::free(genre);
    std::free(scratch_);
    delete decoder_;
}

int aacFile::parseStemJson(const char* text) {
    json* root = json::parse(text);
    if (!root) return 0;
    int count = 0;
    if (json* stems = root->arrayAtKey("stems")) {
        count = stems->getArraySize();
        if (count > 4) count = 4;
    }
    root->dealloc();
    return count;
}

void aacFile::checkM4AParse(m4aParseStruct* p) {
    p->tablesComplete = p->mediaFound && p->sttsUsable && p->stszFound && p->samplerateFound;
    p->everythingFound = p->tablesComplete && p->covrFound && p->namFound && p->artFound && p->albFound &&
                         p->tmpoFound && p->genFound && p->cmtFound;
}

void aacFile::setSamplerate(unsigned value, m4aParseStruct* p) {
    unsigned rate;
    if (value < 12) {
        rate = aac::AACSamplerates[value];
    } else if (aac::rateIndexOf(value) >= 0) {
        rate = value;
    } else {
        return;
    }
    if (p->samplerate) *p->samplerate = rate;
    p->samplerateFound = true;
    checkM4AParse(p);
}

bool aacFile::growTable(int entries) {
    if (entries <= tableCapacity_) return true;
    int capacity = tableCapacity_;
    while (capacity < entries) capacity += kTableGrowth;
    auto* grown = static_cast<int32_t*>(std::realloc(frameTable_, sizeof(int32_t) * size_t(capacity)));
    if (!grown) return false;
    frameTable_ = grown;
    tableCapacity_ = capacity;
    return true;
}

int aacFile::compactTable() {
    int kept = 0;
    for (int i = 0; i < frameCount_; i++) {
        if (frameTable_[i + 1] != frameTable_[i]) frameTable_[kept++] = frameTable_[i];
    }
    // Zero-size frames share their offset with their successor, so the end entry stays valid.
    frameTable_[kept] = frameTable_[frameCount_];
    frameCount_ = kept;
    return kept;
}

void aacFile::raiseDuration(int64_t frames) {
    if (!duration_) return;
    if (frames > INT32_MAX) frames = INT32_MAX;
    if (*duration_ < frames) *duration_ = int(frames);
}

int aacFile::openIsSBR() {
    if (frameCount_ < 1) return 0;
    const int64_t bytes = int64_t(frameTable_[1]) - frameTable_[0];
    if (bytes <= 0 || bytes > kMaxFrameBytes) return 0;
    unsigned char* data = nullptr;
    int got = int(bytes), error = 0;
    const int result = reader_->readAudioBytesUnaligned(&data, frameTable_[0], &got, &error);
    if (result != audioDataProvider::ReadData && result != audioDataProvider::ReadDataToEnd) return 0;
    if (got < bytes && reader_->waiting) return 0;
    unsigned char* cursor = data;
    (void)decoder_->decodeFrame(nullptr, &cursor, got, nullptr);
    const int answer = decoder_->sbrDetected ? 2 : 1;
    decoder_->reset();
    return answer;
}

namespace {

// `count` entries of `entryBytes` bytes at `position`, the first `words` big-endian words of each
// into out[words * i ...]. The byte count is computed in size_t and must fit one read.
bool readTableWords(audioDataProvider* reader, unsigned position, size_t count, size_t entryBytes, int words,
                    uint32_t* out) {
    const size_t bytes = count * entryBytes;
    if (bytes > size_t(INT32_MAX)) return false;
    int error = 0;
    const unsigned char* d = reader->readStrictUnaligned(int(position), int(bytes), nullptr, &error);
    if (!d && bytes > 0) return false;
    for (size_t i = 0; i < count; i++)
        for (int w = 0; w < words; w++) out[size_t(words) * i + size_t(w)] = readBE32(d + i * entryBytes + 4 * size_t(w));
    return true;
}

template <typename T>
std::unique_ptr<T[]> allocateTable(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

}  // namespace

// Sample sizes from the track's size table into the frame table (which holds sizes until the
// chunk walk turns them into offsets).
bool aacFile::readSampleSizeTable(int64_t source, int samples) {
    if (source <= 0) return true;
    return readTableWords(reader_, unsigned(source), size_t(samples), 4, 1, reinterpret_cast<uint32_t*>(frameTable_));
}

// Chunk by chunk, the frames of each chunk get consecutive offsets from the chunk's offset. The
// chunk ranges of the sample-to-chunk entries are taken in rising order, so that the walk visits
// each chunk at most once whatever the table says. Stops at the first frame that ends beyond
// the source; *placed gets the frames placed, and the result is where the last one ends.
int64_t aacFile::placeChunkedFrames(const uint32_t* map, int entries, const uint32_t* offsets, int chunks,
                                    int64_t source, int samples, int* placed) {
    const int64_t limit = reader_->size > 0 ? int64_t(reader_->size) : INT32_MAX;
    int& frame = *placed;
    frame = 0;
    int64_t lastEnd = chunks > 0 ? offsets[0] : 0;
    int64_t nextChunk = 1;
    for (int e = 0; e < entries; e++) {
        const int64_t first = std::max<int64_t>(map[2 * e], nextChunk);
        const int64_t next = std::min<int64_t>(map[2 * e + 2], int64_t(chunks) + 1);
        for (int64_t c = first; c < next; c++) {
            int64_t position = offsets[c - 1];
            for (uint32_t s = 0; s < map[2 * e + 1]; s++) {
                if (frame >= samples) return lastEnd;
                const int64_t size = source < 0 ? -source : int64_t(uint32_t(frameTable_[frame]));
                if (position + size > limit) return lastEnd;
                frameTable_[frame++] = int32_t(position);
                position += size;
                lastEnd = position;
            }
        }
        nextChunk = std::max(nextChunk, next);
    }
    return lastEnd;
}

bool aacFile::buildChunkedTable(m4aParseStruct& p, int track, unsigned* endOffset) {
    const auto& t = p.tracks[track];
    const int entries = t.sampleToChunkCount;
    const int chunks = t.chunkCount;
    // Sample-to-chunk entries (first chunk, samples per chunk), closed by one past the last chunk.
    auto map = allocateTable<uint32_t>(2 * (size_t(entries) + 1));
    auto offsets = allocateTable<uint32_t>(size_t(chunks));
    if (!map || !offsets) return false;
    if (!readTableWords(reader_, t.sampleToChunkPosition, size_t(entries), 12, 2, map.get())) return false;
    map[2 * size_t(entries)] = uint32_t(chunks) + 1;
    map[2 * size_t(entries) + 1] = 0;
    if (!readTableWords(reader_, t.chunkOffsetPosition, size_t(chunks), 4, 1, offsets.get())) return false;
    const int samples = t.sampleCount < frameCount_ ? t.sampleCount : frameCount_;
    const int64_t source = p.sizeSource[track];
    if (!readSampleSizeTable(source, samples)) return false;
    int placed = 0;
    const int64_t lastEnd = placeChunkedFrames(map.get(), entries, offsets.get(), chunks, source, samples, &placed);
    for (int i = placed; i <= frameCount_; i++) frameTable_[i] = int32_t(lastEnd);
    *endOffset = unsigned(lastEnd);
    return true;
}

// The core rate of the track's decoder configuration stands over the container's rates, which
// many writers give as the output rate of an HE-AAC stream.
void aacFile::applyTrackConfig(const m4aParseStruct& p, int track, unsigned* samplerate) {
    if (track >= 0 && track < kMaxTracks && p.configRate[track] != 0) *samplerate = p.configRate[track];
}

// Quick open: no frame table; the duration from the sample counts. With SBR signalled in the
// decoder configuration the rate and frames are those of the SBR output.
bool aacFile::openMp4Quick(const m4aParseStruct& p, int* durationFrames, unsigned* samplerate) {
    if (p.tracks[0].sampleCount <= 0 || framesPerChunk_ == 0 || p.shortFrames[0]) return false;
    if (framesPerChunk_ == 1) return true;
    applyTrackConfig(p, 0, samplerate);
    if (p.configRate[0] != 0 && p.configSbr[0]) {
        framesPerChunk_ = 2048;
        *samplerate *= 2;
    }
    int smallest = 0;
    for (int i = 0; i < p.tracksSeen && i < kMaxTracks; i++) {
        const int n = p.tracks[i].sampleCount;
        if (n > 0 && (smallest == 0 || n < smallest)) smallest = n;
    }
    *durationFrames = int(int64_t(smallest) * framesPerChunk_ > INT32_MAX ? INT32_MAX : smallest * framesPerChunk_);
    return true;
}

// The track to decode: the stems index in a stems file; otherwise track 0, or with several
// chunked tracks the first AAC track. -1 when the stems index names no track.
int aacFile::chooseTrack(const m4aParseStruct& p) {
    int track = 0;
    if (p.stemCount > 0) {
        trackCount = p.tracksSeen;
        track = stemsIndex_;
        if (track < 0 || track >= p.tracksSeen || track >= kMaxTracks) return -1;
    } else if (p.tracks[0].sampleToChunkCount > 0) {
        trackCount = 0;
        if (p.tracksSeen >= 2 && !p.mp4a[0]) {
            for (int i = 1; i < p.tracksSeen && i < kMaxTracks; i++) {
                if (p.mp4a[i]) {
                    track = i;
                    break;
                }
            }
        }
        stemsIndex_ = track;
    }
    return track;
}

// One chunk of frames from the media data start (or track 0's first chunk offset inside it).
bool aacFile::buildSingleChunkTable(const m4aParseStruct& p, unsigned* endOffset) {
    if (p.stemCount <= 0) trackCount = 1;
    unsigned offset = p.mediaStart;
    const unsigned first = p.tracks[0].firstChunkOffset;
    if (first >= p.mediaStart && first < p.mediaEnd) offset = first;
    unsigned count = unsigned(p.tracks[0].sampleCount < frameCount_ ? p.tracks[0].sampleCount : frameCount_);
    bool notYet = false;
    if (!getM4AFrametable(&offset, frameTable_, int(p.sizeSource[0]), &count, &notYet, reader_)) return false;
    for (int i = int(count) + 1; i <= frameCount_; i++) frameTable_[i] = int32_t(offset);
    frameCount_ = int(count);
    *endOffset = offset;
    return true;
}

bool aacFile::allocateFrameTable(const m4aParseStruct& p) {
    int largest = 0;
    for (int i = 0; i < p.tracksSeen && i < kMaxTracks; i++) {
        if (p.tracks[i].sampleCount > largest) largest = p.tracks[i].sampleCount;
    }
    // A constant sample size gives no table to bound the count: the source must hold the frames.
    if (reader_->size > 0 && largest > reader_->size) largest = reader_->size;
    if (largest < 3) return false;
    frameCount_ = largest;
    frameTable_ = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (size_t(largest) + 1)));
    if (!frameTable_) return false;
    tableCapacity_ = largest + 1;
    return true;
}

bool aacFile::openMp4(m4aParseStruct& p, int* durationFrames, unsigned* samplerate, unsigned* audioEndOffset,
                      bool quick) {
    if (quick) return openMp4Quick(p, durationFrames, samplerate);
    const int chosen = chooseTrack(p);
    if (chosen >= 0) applyTrackConfig(p, chosen, samplerate);
    const int rateIndex = aac::rateIndexOf(*samplerate);
    if (rateIndex < 0 || !p.tablesComplete) return false;
    decoder_->context.sampleRateIndex = rateIndex;
    if (!allocateFrameTable(p) || chosen < 0 || p.shortFrames[chosen]) return false;
    decoder_->setChannelLayout(p.channelConfig[chosen], &p.program[chosen]);
    unsigned endOffset = 0;
    const bool chunked = (p.stemCount > 0 || p.tracks[0].sampleToChunkCount > 0) &&
                         p.tracks[chosen].sampleToChunkCount > 0 && p.tracks[chosen].chunkCount > 0;
    const bool built = chunked ? buildChunkedTable(p, chosen, &endOffset) : buildSingleChunkTable(p, &endOffset);
    if (!built) return false;
    *audioEndOffset = endOffset;

    const int sbr = openIsSBR();
    if (sbr == 0) return false;
    if (sbr == 2) {
        framesPerChunk_ = 2048;
        *samplerate *= 2;
    }
    *durationFrames = int64_t(framesPerChunk_) * frameCount_ > INT32_MAX ? INT32_MAX : framesPerChunk_ * frameCount_;
    tableComplete_ = true;
    return compactTable() >= 4;
}

bool aacFile::openAdts(unsigned startOffset, int* durationFrames, unsigned* samplerate, unsigned* audioEndOffset,
                       bool quick, bool* buffering) {
    tableComplete_ = reader_->fast && reader_->size > 0 && !quick;
    int64_t scanEnd = tableComplete_ ? int64_t(reader_->size) - 7 : int64_t(startOffset) + kAdtsScanBytes;
    if (scanEnd < startOffset) scanEnd = startOffset;
    const int64_t maxRejected = (scanEnd - startOffset) / 4;
    if (!growTable(kTableGrowth)) return false;
    int counts[12] = {};
    int frames = 0;
    int configuration = 0;  // the first frame's channel configuration
    int64_t rejected = 0;
    int64_t offset = startOffset;
    while (offset < scanEnd) {
        unsigned char h[8];
        bool notYet = false;
        int error = 0;
        if (!reader_->readStrictCopy(h, int(offset), 8, &notYet, &error)) {
            if (notYet) {
                *buffering = true;
                return false;
            }
            break;
        }
        int headerLength, frameLength, rateIndex;
        if (aacAdtsHeader(h, headerLength, frameLength, rateIndex)) {
            if (!growTable(frames + 2)) return false;
            if (frames == 0) configuration = aacAdtsChannelConfiguration(h);
            frameTable_[frames++] = int32_t(offset + headerLength);
            counts[rateIndex]++;
            offset += frameLength;
        } else {
            offset++;
            if (++rejected > maxRejected) {
                frameCount_ = 0;
                return false;
            }
        }
    }
    if (frames < 3) return false;
    trackCount = 1;
    int best = 0;
    for (int i = 1; i < 12; i++) {
        if (counts[i] > counts[best]) best = i;
    }
    decoder_->context.sampleRateIndex = best;
    decoder_->setChannelLayout(unsigned(configuration), nullptr);
    *samplerate = aac::AACSamplerates[best];
    if (offset > INT32_MAX) offset = INT32_MAX;
    frameTable_[frames] = int32_t(offset);
    frameCount_ = frames;
    int64_t total = frames;
    if (!tableComplete_) {
        const int64_t perFrame = (offset - startOffset) / frames;
        total = reader_->size > 0 && perFrame > 0 ? (int64_t(reader_->size) - startOffset) / perFrame : 0;
    }
    const int sbr = openIsSBR();
    if (sbr == 0) return false;
    framesPerChunk_ = sbr == 2 ? 2048 : 1024;
    if (sbr == 2) *samplerate *= 2;
    const int64_t duration = total * framesPerChunk_;
    *durationFrames = duration > INT32_MAX ? INT32_MAX : int(duration);
    *audioEndOffset = startOffset != 0 ? startOffset : unsigned(offset);
    return compactTable() >= 4;
}

bool aacFile::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                   unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool quick,
                   bool* buffering) {
    if (!reader || !durationFrames || !samplerate || !framesPerChunk || !audioEndOffset || !buffering) return false;
    if (!decoder_ || decoder_->failed() || !scratch_) return false;
    reader_ = reader;
    duration_ = durationFrames;
    *durationFrames = 0;
    *samplerate = 0;
    framesPerChunk_ = 0;
    auto* p = static_cast<m4aParseStruct*>(std::calloc(1, sizeof(m4aParseStruct)));
    if (!p) return false;
    p->quick = quick;
    p->offset = startOffset;
    p->samplerate = samplerate;
    p->currentTrack = -1;
    bool notYet = false;
    // The top level: every atom up to the end of the source (boxes are clamped to its size).
    (void)parseM4AAtoms(p, std::numeric_limits<unsigned>::max(), &notYet);
    *buffering = notYet;
    bool ok = false;
    if (notYet) {
        ok = false;
    } else if (p->alacFound && !quick) {
        if (help) help->formatHint = FormatHintStop;
    } else if (p->atomsRecognised <= 1) {
        *samplerate = 0;
        ok = openAdts(startOffset, durationFrames, samplerate, audioEndOffset, quick, buffering);
    } else {
        ok = openMp4(*p, durationFrames, samplerate, audioEndOffset, quick);
    }
    std::free(p);
    if (ok) *framesPerChunk = unsigned(framesPerChunk_);
    currentFrame_ = -1;
    failuresInRow_ = 0;
    return ok;
}

bool aacFile::decodeFrame(short* output, unsigned index, bool* end, bool* needData) {
    if (index >= unsigned(frameCount_)) {
        if (tableComplete_) *end = true;
        else *needData = true;
        return false;
    }
    const int64_t bytes = int64_t(frameTable_[index + 1]) - frameTable_[index];
    if (bytes <= 0 || bytes > kMaxFrameBytes) return false;
    unsigned char* data = nullptr;
    int got = int(bytes), error = 0;
    const int result = reader_->readAudioBytesUnaligned(&data, frameTable_[index], &got, &error);
    if (result == audioDataProvider::ReadDataToEnd) *end = true;
    if (result == audioDataProvider::ReadNotYet) {
        *needData = true;
        return false;
    }
    if (result == audioDataProvider::ReadFailed || !data) return false;
    if (result == audioDataProvider::ReadData && got < bytes && reader_->waiting) {
        *needData = true;
        return false;
    }
    unsigned char* cursor = data;
    const int decoded = decoder_->decodeFrame(nullptr, &cursor, got, output);
    if (decoded == musicFlowDecoder::FrameDecoded) return decoder_->lastFrameCount() == framesPerChunk_;
    if (decoded == musicFlowDecoder::FrameNeedMore && reader_->waiting) *needData = true;
    return false;
}

Decoder_Return aacFile::seek(int frame, bool precise, int* newPosition) {
    if (!reader_ || framesPerChunk_ <= 0 || !frameTable_) {
        *newPosition = PositionUnknown;
        return Decoder_Error;
    }
    if (frame < 0) frame = 0;
    const int index = frame / framesPerChunk_;
    if (!tableComplete_ && index >= frameCount_) {
        raiseDuration(int64_t(framesPerChunk_) * currentFrame_);
        if (!duration_ || frame >= *duration_) {
            if (reader_->waiting) {
                *newPosition = PositionUnknown;
                return Decoder_NotEnoughData;
            }
            *newPosition = duration_ ? *duration_ : 0;
            return Decoder_EndOfFile;
        }
    }
    if (index != currentFrame_) {
        currentFrame_ = index;
        resync_ = true;
        failuresInRow_ = 0;
    }
    if (!reader_->fast) {
        int check = index >= 3 ? index - 2 : 0;
        if (check > frameCount_) check = frameCount_;
        unsigned char* data = nullptr;
        int got = 0, error = 0;
        const int result = reader_->readAudioBytesUnaligned(&data, frameTable_[check], &got, &error);
        if (result == audioDataProvider::ReadNotYet) {
            *newPosition = PositionUnknown;
            return Decoder_NotEnoughData;
        }
        if (result == audioDataProvider::ReadFailed) {
            *newPosition = PositionUnknown;
            return Decoder_Error;
        }
    }
    if (precise) {
        framesToDrop_ = frame - index * framesPerChunk_;
        *newPosition = frame;
    } else {
        framesToDrop_ = 0;
        *newPosition = index * framesPerChunk_;
    }
    return Decoder_Success;
}

// After a seek the frame decoder restarts from silence and is primed with the frames before the
// current one: from the last of up to ten earlier frames that decodes (trying backwards from two
// before the current one), then forwards to the current one, output discarded. Success to go
// on; NotEnoughData or EndOfFile when the source says so.
Decoder_Return aacFile::primeAfterSeek() {
    resync_ = false;
    decoder_->reset();
    const int current = currentFrame_;
    const int floor2 = current > 2 ? current : 2;
    const int s = floor2 - 2;
    const int b = floor2 >= 13 ? current - 12 : 0;
    int forward = s;
    if (s > b) {
        forward = b;
        for (int i = s; i > b; i--) {
            bool end = false, need = false;
            if (decodeFrame(scratch_, unsigned(i), &end, &need)) {
                forward = i + 1;
                break;
            }
            if (need) {
                resync_ = true;
                return Decoder_NotEnoughData;
            }
            decoder_->reset();
        }
    }
    for (int i = forward; i < current; i++) {
        bool end = false, need = false;
        if (!decodeFrame(scratch_, unsigned(i), &end, &need)) {
            if (need) {
                resync_ = true;
                return Decoder_NotEnoughData;
            }
            if (end) return Decoder_EndOfFile;
            decoder_->reset();
        }
    }
    return Decoder_Success;
}

// The scratch block of a decoded (or failed, hence silent) frame into the output: the start-up
// frames silenced, a pending precise-seek remainder dropped. Returns the frames written.
int aacFile::deliverFrame(short* out) {
    const int fpc = framesPerChunk_;
    short* source = scratch_;
    int count = fpc;
    if (currentFrame_ < kPrimingFrames) {
        std::memset(scratch_, 0, sizeof(short) * 2 * size_t(fpc));
    } else if (currentFrame_ == kPrimingFrames) {
        std::memset(scratch_, 0, sizeof(short) * 2 * kStartupZeroFrames);
    }
    if (framesToDrop_ > 0) {
        if (framesToDrop_ <= count) {
            source += 2 * framesToDrop_;
            count -= framesToDrop_;
            framesToDrop_ = 0;
        } else {
            framesToDrop_ -= count;
            count = 0;
        }
    }
    std::memcpy(out, source, sizeof(short) * 2 * size_t(count));
    return count;
}

Decoder_Return aacFile::decode(short* out, unsigned* frames) {
    const unsigned requested = *frames;
    *frames = 0;
    if (!reader_ || !frameTable_ || framesPerChunk_ <= 0 || currentFrame_ < 0) return Decoder_Error;
    if (currentFrame_ >= frameCount_) {
        if (tableComplete_) return Decoder_EndOfFile;
        raiseDuration(int64_t(currentFrame_) * framesPerChunk_);
        return reader_->waiting ? Decoder_NotEnoughData : Decoder_EndOfFile;
    }
    if (resync_) {
        const Decoder_Return primed = primeAfterSeek();
        if (primed != Decoder_Success) return primed;
    }
    const int fpc = framesPerChunk_;
    const unsigned allowedWide = requested / unsigned(fpc);
    const int allowed = allowedWide < 1 ? 1 : int(allowedWide);
    const int savedFrame = currentFrame_;
    const int savedDrop = framesToDrop_;
    int produced = 0;
    for (int n = 0; n < allowed; n++) {
        bool end = false, need = false;
        const bool decoded = decodeFrame(scratch_, unsigned(currentFrame_), &end, &need);
        const bool failed = !decoded && !need && !end;
        if (failed) {
            // Resume from silence rather than from the history the broken frame left behind.
            decoder_->reset();
            if (++failuresInRow_ >= kMaxFailuresInRow) {
                *frames = 0;
                currentFrame_ = savedFrame;
                framesToDrop_ = savedDrop;
                resync_ = true;
                return Decoder_Error;
            }
            // The frame keeps its place in the timeline as silence, so positions, seeks and the
            // duration stay in step with the frame table.
            std::memset(scratch_, 0, sizeof(short) * 2 * size_t(fpc));
        }
        if (decoded) failuresInRow_ = 0;
        if (decoded || failed) {
            produced += deliverFrame(out + 2 * produced);
            currentFrame_++;
            if (end) {
                *frames = unsigned(produced);
                if (!tableComplete_) raiseDuration(int64_t(currentFrame_) * fpc);
                return Decoder_EndOfFile;
            }
        } else if (need) {
            *frames = unsigned(produced);
            return produced > 0 ? Decoder_Success : Decoder_NotEnoughData;
        } else if (end) {
            *frames = unsigned(produced);
            settleDurationAtEnd(int64_t(currentFrame_) * fpc);
            return Decoder_EndOfFile;
        }
    }
    *frames = unsigned(produced);
    if (!tableComplete_) raiseDuration(int64_t(currentFrame_) * fpc);
    return Decoder_Success;
}

// The source ended at `reached` frames: a duration estimated low grows to it, one from a
// complete table shrinks to it.
void aacFile::settleDurationAtEnd(int64_t reached) {
    if (!duration_) return;
    if (!tableComplete_ && reached > *duration_) *duration_ = int(reached > INT32_MAX ? INT32_MAX : reached);
    if (tableComplete_ && reached < *duration_) *duration_ = int(reached);
}

}  // namespace Fulgor
