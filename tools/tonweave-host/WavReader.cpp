// see WavReader.h
#include "WavReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/ByteOrder.h"

namespace tonweavehost {

namespace {

using Fulgor::readLE16;
using Fulgor::readLE32;

// The staging buffer holds about this many bytes (a whole number of frames).
constexpr std::size_t kStagingBytes = 64 * 1024;
// Of a "fmt " chunk, the tool reads the plain fields (16 bytes) and, for WAVE_FORMAT_EXTENSIBLE,
// the first two bytes of the sub-format GUID (at 24 of the 40).
constexpr std::size_t kPlainFormatBytes = 16;
constexpr std::size_t kExtensibleFormatBytes = 40;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// With this tag the real sample format stands in the sub-format GUID, which parseHeader() reads in
// its place.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// 16-bit samples map to s / 32768: exact in float, so writing them back gives the same bits.
constexpr float kInt16Scale = 1.0f / 32768.0f;

// Stereo 16-bit frames into two channels, eight frames per step where SSE2 is there: each 32-bit
// lane holds a frame (left in its low half), sign-extended apart by shifts; the scaling is the
// one exact multiplication of the plain loop.
void decodeStereoInt16(const unsigned char* in, float* left, float* right, uint32_t frames) {
    uint32_t f = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kInt16Scale);
    // One pass takes four frames, 16 bytes; the condition keeps the load and both stores within
    // the frames given.
    for (; f + 4 <= frames; f += 4) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * f));
        // A lane of 0x80004000 gives left 0x4000 = 16384, scaled to 0.5, and right 0x8000 =
        // -32768, scaled to -1.0. The left half is shifted up first so that its own sign bit fills
        // the lane on the way down.
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16), r = _mm_srai_epi32(pairs, 16);
        _mm_storeu_ps(left + f, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
        _mm_storeu_ps(right + f, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
    }
#endif
    // Takes the up to three frames left over, or all of them where SSE2 is absent.
    for (; f < frames; ++f) {
        left[f] = float(int16_t(readLE16(in + 4 * f))) * kInt16Scale;
        right[f] = float(int16_t(readLE16(in + 4 * f + 2))) * kInt16Scale;
    }
}

// Stereo float frames into two channels.
void decodeStereoFloat(const unsigned char* in, float* left, float* right, uint32_t frames) {
    uint32_t f = 0;
#if defined(__SSE2__)
    for (; f + 4 <= frames; f += 4) {
        const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(in + 8 * f));
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(in + 8 * f + 16));
        // `a` holds L0 R0 L1 R1 and `b` holds L2 R2 L3 R3: the even places give the four left
        // samples, the odd places the right ones.
        _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; f < frames; ++f) {
        // memcpy because `in` need not be aligned for a float; the bits are taken over unchanged,
        // with no scaling or clipping.
        std::memcpy(left + f, in + 8 * f, sizeof(float));
        std::memcpy(right + f, in + 8 * f + 4, sizeof(float));
    }
}

}  // namespace

// The order matters: fileSize must be known before parseHeader(), which checks every offset
// against it, and the staging size needs the bytesPerFrame that parseHeader() sets.
bool WavReader::open(const std::string& filePath, std::string& error, bool whole) {
    path = filePath;
    file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        error = "cannot open '" + path + "'";
        return false;
    }
    struct stat status {};
    // When fstat fails the kind of file is unknown, so it takes the in-memory path, which needs
    // neither a size nor seeking.
    inMemory = whole || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode);
    if (inMemory) {
        if (!readWhole(error)) return false;
        fileSize = contents.size();
        // From here on every read is served from `contents`; a file read in place keeps its
        // descriptor open for pread.
        file.reset();
    } else {
        fileSize = uint64_t(status.st_size);
    }
    if (!parseHeader(error)) return false;
    // Rounded down to whole frames, so no frame is split between two fills: six 16-bit channels
    // make 12 bytes per frame, giving 5461 frames or 65532 bytes.
    const std::size_t framesStaged = std::max<std::size_t>(1, kStagingBytes / bytesPerFrame);
    if (!inMemory) staging.assign(framesStaged * bytesPerFrame, 0);
    // An empty staged range makes the first read() fill the buffer.
    nextFrame = stagedFirst = stagedEnd = 0;
    return true;
}

// Reads until read() returns 0, the end of the input. A short count is normal for a pipe and is
// simply appended; a call interrupted by a signal is repeated.
bool WavReader::readWhole(std::string& error) {
    contents.clear();
    unsigned char portion[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), portion, sizeof portion);
        if (got == 0) return true;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read '" + path + "'";
            return false;
        }
        contents.insert(contents.end(), portion, portion + got);
    }
}

// Delivers exactly `bytes` bytes or fails, whichever way the file is held; pread may return fewer,
// so the loop goes on from where it stopped.
bool WavReader::readAt(uint64_t offset, unsigned char* into, std::size_t bytes) {
    // Comparing against the remainder, after the offset itself is checked, avoids a sum that could
    // wrap around.
    if (offset > fileSize || bytes > fileSize - offset) return false;
    if (inMemory) {
        std::memcpy(into, contents.data() + offset, bytes);
        return true;
    }
    while (bytes > 0) {
        const ssize_t got = ::pread(file.get(), into, bytes, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file shrank since open
        into += got;
        offset += uint64_t(got);
        bytes -= std::size_t(got);
    }
    return true;
}

// Walks the chunks from byte 12, just past the RIFF header, noting the format fields and where the
// audio lies. They are checked only after the walk, so the fmt and data chunks may come in either
// order and unknown chunks are skipped. The size field of the RIFF header is not consulted.
bool WavReader::parseHeader(std::string& error) {
    unsigned char riff[12];
    if (!readAt(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "'" + path + "' is not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false, haveData = false;
    uint16_t formatTag = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    uint64_t dataBytes = 0;
    // A chunk's pad byte may be missing at the very end: the position can then pass the size.
    for (uint64_t position = 12; position <= fileSize && fileSize - position >= 8;) {
        unsigned char head[8];
        if (!readAt(position, head, sizeof head)) break;
        const uint64_t chunkSize = readLE32(head + 4);
        const uint64_t available = fileSize - position - 8;
        const uint64_t body = std::min(chunkSize, available);  // a truncated last chunk
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char fmt[kExtensibleFormatBytes];
            // A plain chunk may fill only the first 16 bytes of `fmt`; the rest is used only after
            // the extensible branch has made sure that 40 are there.
            if (body < kPlainFormatBytes || !readAt(position + 8, fmt, std::min<uint64_t>(body, sizeof fmt))) {
                error = "'" + path + "' has a short fmt chunk";
                return false;
            }
            formatTag = readLE16(fmt);
            channels = readLE16(fmt + 2);
            rate = readLE32(fmt + 4);
            blockAlign = readLE16(fmt + 12);
            bits = readLE16(fmt + 14);
            if (formatTag == kFormatExtensible) {
                if (body < kExtensibleFormatBytes) {
                    error = "'" + path + "' has a short extensible fmt chunk";
                    return false;
                }
                formatTag = readLE16(fmt + 24);  // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0 && !haveData) {
            haveData = true;
            dataOffset = position + 8;
            dataBytes = body;
        }
        // The chunk claims more than the file holds, so nothing can follow it.
        if (chunkSize > available) break;
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a 5-byte body
        // moves the position on by 8 + 5 + 1 = 14.
        position += 8 + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat || !haveData) {
        error = "'" + path + "' lacks a fmt or data chunk";
        return false;
    }
    const bool int16 = formatTag == kFormatPcm && bits == 16;
    const bool float32 = formatTag == kFormatFloat && bits == 32;
    if (!int16 && !float32) {
        error = "'" + path + "': only 16-bit PCM and 32-bit float WAV are supported (format " +
                std::to_string(formatTag) + ", " + std::to_string(bits) + " bits)";
        return false;
    }
    // decode() steps by blockAlign and finds channel k at k sample widths into a frame, so the two
    // must agree. The check also keeps the divisor below from being zero.
    if (channels == 0 || channels > kMaxWavChannels || rate == 0 || rate > kMaxWavSampleRate ||
        blockAlign != channels * (bits / 8)) {
        error = "'" + path + "' has an unusable format (" + std::to_string(channels) + " channels, " +
                std::to_string(rate) + " Hz)";
        return false;
    }
    bytesPerFrame = blockAlign;
    // The division drops an incomplete last frame: 1002 data bytes at 4 bytes per frame give 250
    // frames.
    wavFormat = WavFormat{rate, channels, int16 ? SampleFormat::Int16 : SampleFormat::Float32, dataBytes / blockAlign};
    return true;
}

// Splits interleaved frames into the channel arrays. `bytes` points at the first frame to convert,
// while `first` is the index in the output where it lands, so one block can be put together from
// several calls.
void WavReader::decode(const unsigned char* bytes, float* const* channels, uint32_t first, uint32_t frames) const {
    const uint32_t channelCount = wavFormat.channels;
    if (channelCount == 2) {
        if (wavFormat.format == SampleFormat::Int16) decodeStereoInt16(bytes, channels[0] + first, channels[1] + first, frames);
        else decodeStereoFloat(bytes, channels[0] + first, channels[1] + first, frames);
        return;
    }
    if (wavFormat.format == SampleFormat::Int16) {
        for (uint32_t k = 0; k < channelCount; ++k) {
            float* out = channels[k] + first;
            // Starts at channel k's sample in the first frame, then steps a whole frame at a time.
            const unsigned char* in = bytes + 2 * k;
            for (uint32_t f = 0; f < frames; ++f, in += bytesPerFrame)
                out[f] = float(int16_t(readLE16(in))) * kInt16Scale;
        }
    } else {
        for (uint32_t k = 0; k < channelCount; ++k) {
            float* out = channels[k] + first;
            const unsigned char* in = bytes + 4 * k;
            for (uint32_t f = 0; f < frames; ++f, in += bytesPerFrame) std::memcpy(out + f, in, sizeof(float));
        }
    }
}

// Fills staging with the frames from `frame` on, as many as it holds and the data chunk has.
bool WavReader::stageFrom(uint64_t frame) {
    // `frame` must lie before the end of the audio, or the subtraction would wrap; read() calls
    // this only while frames remain.
    const uint64_t count = std::min<uint64_t>(staging.size() / bytesPerFrame, wavFormat.frames - frame);
    if (!readAt(dataOffset + frame * bytesPerFrame, staging.data(), std::size_t(count * bytesPerFrame))) return false;
    stagedFirst = frame;
    stagedEnd = frame + count;
    return true;
}

// Always fills `frames` frames per channel unless it fails, so the end of the file is not an
// error. With 1000 frames in the file and blocks of 512, the second call gives 488 frames and 24
// of silence, and later calls give silence only.
bool WavReader::read(float* const* channels, uint32_t frames, std::string& error) {
    const uint32_t present = uint32_t(std::min<uint64_t>(frames, wavFormat.frames - nextFrame));
    for (uint32_t done = 0; done < present;) {
        uint32_t portion = present - done;
        if (inMemory) {
            decode(contents.data() + dataOffset + nextFrame * bytesPerFrame, channels, done, portion);
        } else {
            // Refills only once the staged frames are used up, so many small blocks share one file
            // read.
            if (nextFrame < stagedFirst || nextFrame >= stagedEnd) {
                if (!stageFrom(nextFrame)) {
                    error = "cannot read '" + path + "'";
                    return false;
                }
            }
            // A block can straddle two fills: with 16384 frames staged and the next frame at
            // 16000, a block of 1000 takes 384, refills, then takes 616.
            portion = uint32_t(std::min<uint64_t>(portion, stagedEnd - nextFrame));
            decode(staging.data() + (nextFrame - stagedFirst) * bytesPerFrame, channels, done, portion);
        }
        done += portion;
        nextFrame += portion;
    }
    // Clears what lies past the audio, since the caller's arrays may still hold an earlier block.
    for (uint32_t k = 0; k < wavFormat.channels; ++k) std::fill(channels[k] + present, channels[k] + frames, 0.0f);
    return true;
}

}  // namespace tonweavehost
