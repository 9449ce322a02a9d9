// see hlsSegmentPrepare.h
#include "net/hls/hlsSegmentPrepare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "decoder/id3Text.h"
#include "net/crypto/AES.h"
#include "net/crypto/secureZero.h"
#include "net/hls/hlsFrameIndex.h"
#include "net/hls/hlsReaderInternals.h"
#include "net/hls/tsDemuxer.h"
#include "net/hls/hlsReader.h"
#include "net/temporaryFile.h"

namespace Fulgor {

namespace {

// A segment passes through a chain of files: the download, a decrypted copy when there is a key,
// then an audio-only copy when the bytes begin like a transport stream. One stageFile in
// hlsPrepareSegment holds the current link, and moving the next link into it removes the one
// before if it is owned. The audio of the last link is read whole into memory to index its frames
// and to probe AAC for SBR. The returned record then takes over the path, the ownership and the
// frame offsets. A stage that fails returns null, and the destructors close and remove what was
// made until then.
constexpr size_t kCipherChunkBytes = 65536;
constexpr size_t kAesBlock = 16;
// The size of an ID3v2 header. It is also the fewest bytes a segment may have once decrypted,
// because the head is read in full before its kind is known.
constexpr size_t kLeadingBytes = 10;
constexpr int64_t kShortestFile = 16;          // what the local-file reader opens
// The audio size is cast to int32_t for readRange, hlsIndexFrames and the record, so it is checked
// against this first.
constexpr int32_t kLargestSegment = 2147483647;

// A file of this pipeline: removed when the object goes, if this system made it and nobody took it.
class stageFile {
public:
    stageFile() = default;
    stageFile(std::string path, bool owns) : path_(std::move(path)), owns_(owns) {}
    ~stageFile() { discard(); }
    stageFile(const stageFile&) = delete;
    stageFile& operator=(const stageFile&) = delete;
    // The file held so far is removed here, which is how an intermediate goes once its successor
    // is complete. Clearing other.owns_ keeps other's destructor from unlinking the path this
    // object has just taken over.
    stageFile& operator=(stageFile&& other) noexcept {
        discard();
        path_ = std::move(other.path_);
        owns_ = other.owns_;
        other.owns_ = false;
        return *this;
    }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] bool owns() const { return owns_; }
    void release() { owns_ = false; }

private:
    void discard() {
        if (owns_ && !path_.empty()) (void)::unlink(path_.c_str());
        owns_ = false;
    }
    std::string path_;
    bool owns_ = false;
};

// Both files closed on every way out.
struct filePair {
    FILE* in = nullptr;
    FILE* out = nullptr;
    ~filePair() {
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
    }
};

// Opens source for reading and a new temporary file for writing (its name in *made).
bool openStage(const std::string& source, const char* folder, filePair* files, stageFile* made) {
    // The source is opened first, so a missing one fails before a temporary file exists.
    files->in = std::fopen(source.c_str(), "rb");
    if (files->in == nullptr) return false;
    std::string path;
    const int descriptor = createTemporaryFile(folder, &path);
    if (descriptor < 0) return false;
    *made = stageFile(path, true);
    // *made owns the path by now, so a failure from here on still gets the new file removed. On
    // success the stream owns the descriptor and filePair closes both.
    files->out = fdopen(descriptor, "wb");
    if (files->out == nullptr) {
        ::close(descriptor);
        return false;
    }
    return true;
}

// fclose writes out what is still buffered, so a full disk may show only here. The pointer is
// cleared even after a failure, since ~filePair must not close the stream a second time.
bool closeOutput(filePair* files) {
    const bool closed = std::fclose(files->out) == 0;
    files->out = nullptr;
    return closed;
}

// The PKCS#7 padding of the last block: its length (1 ... 16), or 0 when it is not valid.
size_t paddingLength(const unsigned char* lastBlock) {
    const unsigned char pad = lastBlock[kAesBlock - 1];
    if (pad == 0 || pad > kAesBlock) return 0;
    // A block ending in 04 04 04 04 has pad 4, bytes 12 ... 15 all match and the result is 4. One
    // ending in 03 04 04 04 fails at byte 12 and gives 0.
    for (size_t i = kAesBlock - pad; i < kAesBlock; i++) {
        if (lastBlock[i] != pad) return 0;
    }
    return pad;
}

// Decrypts source into a new file, holding back the last block until the end to strip its
// padding. False for a cipher text that is not whole blocks or whose padding is wrong.
bool decryptFile(const stageFile& source, const unsigned char* key, const unsigned char* iv, const char* folder,
                 stageFile* plain) {
    AES aes;
    WipeOnExit wipeAes(aes);
    if (!aes.setKey(key, 128)) return false;
    filePair files;
    if (!openStage(source.path(), folder, &files, plain)) return false;
    // A working copy: the chaining block has to run on from one chunk to the next, while the
    // caller's iv stays as it was.
    unsigned char chain[kAesBlock];
    std::memcpy(chain, iv, kAesBlock);
    // Room for the held block in front of a full chunk. The size must not change later, because
    // wipeBuffer was given this storage's address and length.
    std::vector<unsigned char> buffer(kCipherChunkBytes + kAesBlock);
    WipeOnExit wipeBuffer(buffer.data(), buffer.size());
    size_t held = 0;  // decrypted bytes not yet written (the last block)
    for (;;) {
        const size_t got = std::fread(buffer.data() + held, 1, kCipherChunkBytes, files.in);
        // fread comes up short only at the end or on an error, and a full chunk is 4096 blocks, so
        // a remainder means the file itself is not whole blocks.
        if (got % kAesBlock != 0 || std::ferror(files.in)) return false;  // not whole blocks
        if (got > 0 && !aes.cryptCBC(false, chain, static_cast<int>(got), buffer.data() + held, buffer.data() + held))
            return false;
        const size_t total = held + got;
        // A file of exactly 65536 bytes does not report its end on the first read: that round
        // writes 65520 bytes and holds 16. The second read gets 0, and the held block alone is
        // checked for padding. An empty file arrives here with total 0 and fails.
        if (got == 0 || std::feof(files.in)) {
            if (total < kAesBlock) return false;
            const size_t pad = paddingLength(buffer.data() + total - kAesBlock);
            if (pad == 0) return false;
            if (std::fwrite(buffer.data(), 1, total - pad, files.out) != total - pad) return false;
            break;
        }
        const size_t write = total - kAesBlock;
        if (std::fwrite(buffer.data(), 1, write, files.out) != write) return false;
        std::memmove(buffer.data(), buffer.data() + write, kAesBlock);
        held = kAesBlock;
    }
    // The output is closed before success is reported, since the next stage opens the file by its
    // path and has to find every byte in it.
    return !std::ferror(files.in) && closeOutput(&files);
}

bool writeToFile(void* context, const unsigned char* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, static_cast<FILE*>(context)) == count;
}

// Writes the audio elementary stream of a transport stream into a new file.
bool unpackTransportStream(const stageFile& source, const char* folder, stageFile* audio, int64_t* audioBytes) {
    filePair files;
    if (!openStage(source.path(), folder, &files, audio)) return false;
    tsDemuxer demuxer(writeToFile, files.out);
    unsigned char packet[tsDemuxer::kPacketBytes];
    // A shorter rest at the end of the file is no packet and is dropped without an error.
    while (std::fread(packet, 1, sizeof packet, files.in) == sizeof packet) {
        if (!demuxer.pushPacket(packet)) return false;
    }
    *audioBytes = demuxer.bytesWritten();
    // A stream in which no audio was found also succeeds, with *audioBytes 0; hlsPrepareSegment
    // turns that down by its size check.
    return !std::ferror(files.in) && closeOutput(&files);
}

// Where the audio starts behind a leading ID3v2 tag (0 without one).
int64_t audioStartBehindTag(const unsigned char* head) {
    if (std::memcmp(head, "ID3", 3) != 0) return 0;
    // The tag's length field does not count the header's own 10 bytes: a length of 257 puts the
    // audio at 267. A length beyond the end of the file leaves a negative audio size, which the
    // caller refuses.
    return int64_t(id3PackedLength(head[3], head + 6, true)) + int64_t(kLeadingBytes);
}

// A stream's last segment may hold a single frame of a few bytes: its file (when this system
// made it) is padded after the audio so that the local-file reader opens it.
bool padFile(const stageFile& file, int64_t bytes) {
    // A file that is not owned belongs to the caller and must not be changed, so a short one fails
    // instead.
    if (!file.owns()) return false;
    FILE* out = std::fopen(file.path().c_str(), "ab");
    if (out == nullptr) return false;
    const unsigned char zeros[kShortestFile] = {};
    const int64_t size = fseeko(out, 0, SEEK_END) == 0 ? ftello(out) : -1;
    // A file of 12 bytes gets 4 zeros. bytes may be at most kShortestFile, the size of the zeros
    // array, and a file that needs no padding gives false, so this is called for short files only.
    const bool padded = size >= 0 && size < bytes &&
                        std::fwrite(zeros, 1, static_cast<size_t>(bytes - size), out) == static_cast<size_t>(bytes - size);
    return std::fclose(out) == 0 && padded;
}

// The -1 of a failed stat makes the audio size negative, so the caller's range check catches it
// without a test of its own.
int64_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool readRange(const std::string& path, int64_t start, int32_t bytes, std::vector<unsigned char>* data) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    data->resize(static_cast<size_t>(bytes));
    const bool read = fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0 &&
                      std::fread(data->data(), 1, data->size(), file) == data->size();
    std::fclose(file);
    return read;
}

// Decodes the first frame with the parse-only decoder: whether it carries SBR.
bool carriesSbr(const std::vector<unsigned char>& audio, const hlsFrameIndex& index, aacDecoder& probe,
                unsigned char* probeBuffer) {
    // offsets[1] is taken as the end of the first frame, so the index must hold at least two
    // offsets even for a single frame.
    const int64_t length = int64_t(index.offsets[1]) - index.offsets[0];
    const int bytes = static_cast<int>(length < kHlsProbeBytes ? length : kHlsProbeBytes);
    // decodeFrame takes a pointer to writable bytes, so it works on a copy. A longer frame is cut
    // to what probeBuffer holds.
    std::memcpy(probeBuffer, audio.data() + index.offsets[0], static_cast<size_t>(bytes));
    probe.reset();
    // One probe serves segment after segment; a flag left from the previous one would mark plain
    // AAC as SBR. The result of decodeFrame is ignored, because only this flag matters.
    probe.sbrDetected = false;
    unsigned char* cursor = probeBuffer;
    int skipped = 0;
    (void)probe.decodeFrame(&skipped, &cursor, bytes, nullptr);
    return probe.sbrDetected;
}

void describeCodec(M3U8SegmentFile* file, const hlsFrameIndex& index, bool sbr) {
    // Frame lengths are scaled to the output rate and rounded down: at 48000 Hz output, an MP3
    // frame at 44100 Hz gives 1152 * 48000 / 44100 = 1253, an AAC frame 1114.
    constexpr int64_t out = hlsreader::kSamplerate;
    if (index.codec == hlsCodec::MP3) {
        file->codec = hlsCodec::MP3;
        file->sampleRate = index.sampleRate;
        file->frameLengthAt48k = static_cast<int32_t>(1152 * out / index.sampleRate);
    } else if (sbr) {
        file->codec = hlsCodec::AACWithSBR;
        // With SBR the indexed rate is that of the core, and the decoder puts out twice as many
        // samples at twice the rate: 24000 becomes 48000 Hz, with 2048 frames for each codec
        // frame.
        file->sampleRate = index.sampleRate * 2;
        file->frameLengthAt48k = static_cast<int32_t>(2048 * out / file->sampleRate);
    } else {
        file->codec = hlsCodec::AAC;
        file->sampleRate = index.sampleRate;
        file->frameLengthAt48k = static_cast<int32_t>(1024 * out / index.sampleRate);
    }
}

}  // namespace

void hlsSequenceIV(int64_t sequenceNumber, unsigned char iv[16]) {
    std::memset(iv, 0, 16);
    const auto value = static_cast<uint64_t>(sequenceNumber);
    // The lowest byte goes last: number 258 (0x0102) gives iv[15] = 2 and iv[14] = 1. Bytes 0 ...
    // 7 stay zero.
    for (int i = 0; i < 8; i++) iv[15 - i] = static_cast<unsigned char>(value >> (8 * i));
}

std::shared_ptr<M3U8SegmentFile> hlsPrepareSegment(const hlsDownloadedFile& download, const unsigned char* key,
                                                   const unsigned char* iv, const char* folder, aacDecoder& probe,
                                                   unsigned char* probeBuffer) {
    // From here the download's file is cleaned up by this function, on failure too when ownsFile
    // is set. The caller's struct still names the path, but the file may be gone.
    stageFile file(download.path, download.ownsFile);
    if (key != nullptr) {
        stageFile plain;
        if (!decryptFile(file, key, iv, folder, &plain)) return nullptr;
        file = std::move(plain);
    }
    unsigned char head[kLeadingBytes];
    {
        FILE* in = std::fopen(file.path().c_str(), "rb");
        if (in == nullptr) return nullptr;
        const size_t got = std::fread(head, 1, sizeof head, in);
        std::fclose(in);
        if (got < sizeof head) return nullptr;
    }
    int64_t audioStart = 0;
    int64_t audioBytes = 0;
    // One byte is enough to tell the kinds apart: a tag starts with 'I' (0x49) and an MP3 or ADTS
    // frame with 0xFF.
    if (head[0] == tsDemuxer::kSyncByte) {
        stageFile audio;
        if (!unpackTransportStream(file, folder, &audio, &audioBytes)) return nullptr;
        file = std::move(audio);
    } else {
        audioStart = audioStartBehindTag(head);
        audioBytes = fileSize(file.path()) - audioStart;
    }
    // Catches a transport stream without audio, a tag longer than the file, a failed stat and a
    // size that would not fit the int32_t casts below.
    if (audioBytes < 1 || audioBytes > kLargestSegment) return nullptr;
    // The sum is the size of the whole file, tag included. audioBytes keeps its unpadded value, so
    // the zeros are neither indexed nor counted as audio.
    if (audioStart + audioBytes < kShortestFile && !padFile(file, kShortestFile)) return nullptr;
    std::vector<unsigned char> audio;
    if (!readRange(file.path(), audioStart, static_cast<int32_t>(audioBytes), &audio)) return nullptr;
    hlsFrameIndex index;
    if (!hlsIndexFrames(audio.data(), static_cast<int32_t>(audio.size()), &index)) return nullptr;

    auto prepared = std::make_shared<M3U8SegmentFile>();
    // The probe runs for AAC only; MP3 skips it and passes false.
    describeCodec(prepared.get(), index, index.codec == hlsCodec::AAC && carriesSbr(audio, index, probe, probeBuffer));
    prepared->filePath = file.path();
    prepared->ownsFile = file.owns();
    prepared->audioStart = static_cast<int32_t>(audioStart);
    prepared->audioBytes = static_cast<int32_t>(audioBytes);
    prepared->frameCount = index.frameCount();
    // Moved last, because carriesSbr has to read the offsets first and index no longer holds them
    // afterwards.
    prepared->frameOffsets = std::move(index.offsets);
    file.release();  // the prepared record owns it now
    return prepared;
}

}  // namespace Fulgor
