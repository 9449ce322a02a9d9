// see WavWriter.h
#include "WavWriter.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tonweavehost {

namespace {

// The staging buffer holds about this many bytes (a whole number of frames).
constexpr std::size_t kStagingBytes = 64 * 1024;
// 16-bit samples are converted this many at a time.
constexpr uint32_t kConvertFrames = 1024;

// Shifting and masking put the low byte first on a host of either byte order. The pointer is taken
// by reference, so each call leaves it just past what it wrote, and the header can be built as a
// plain sequence of calls.
void putU16(unsigned char*& out, uint16_t v) {
    *out++ = uint8_t(v & 0xff);
    *out++ = uint8_t(v >> 8);
}
void putU32(unsigned char*& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) *out++ = uint8_t((v >> (8 * i)) & 0xff);
}
void putTag(unsigned char*& out, const char* tag) {
    std::memcpy(out, tag, 4);
    out += 4;
}

// A single write may take only part of the bytes, notably on a pipe, so the loop carries on from
// where it stopped. An interrupted call is retried; a return of zero counts as failure, since
// retrying it could loop forever.
bool writeAll(int descriptor, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(descriptor, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= std::size_t(put);
    }
    return true;
}

#if defined(__SSE2__)
// Four lanes of floatToInt16Sample: MAXPS/MINPS (std::max/min once NaN is gone), CVTTPS2DQ and
// compare masks; the results lie in the 16-bit range, so a saturating pack keeps them.
__m128i int16Lanes(__m128 x) {
    x = _mm_mul_ps(x, _mm_set1_ps(32768.0f));
    // A NaN lane compares as unordered with itself, so its mask is zero and the AND turns it into
    // 0.0. This has to precede the clip: MAXPS returns its second operand for NaN, which would
    // give -32768.
    x = _mm_and_ps(_mm_cmpord_ps(x, x), x);
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128 rest = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)));      // -1 where rounding up
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(rest, _mm_set1_ps(-0.5f)));  // -1 where rounding down
    // The masks are integers of -1, so subtracting one adds 1 and adding the other takes 1 away.
    // For x = -2.5, whole is -2 and rest is -0.5, so the result is -3; for 2.5 it is 3.
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}

// Eight floats at `in` as eight 16-bit values.
__m128i eightInt16(const float* in) {
    return _mm_packs_epi32(int16Lanes(_mm_loadu_ps(in)), int16Lanes(_mm_loadu_ps(in + 4)));
}
#endif

// Two channels into stereo 16-bit little-endian frames, eight frames per step where SSE2 is
// there.
void encodeStereoInt16(const float* left, const float* right, unsigned char* out, uint32_t frames) {
    uint32_t f = 0;
#if defined(__SSE2__)
    for (; f + 8 <= frames; f += 8) {
        const __m128i l = eightInt16(left + f), r = eightInt16(right + f);
        // Interleaving the low halves gives frames 0 to 3 and the high halves frames 4 to 7, 16
        // bytes each. The stores are unaligned because the output starts wherever the staged bytes
        // end, for instance after a 44-byte header.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * f), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * f + 16), _mm_unpackhi_epi16(l, r));
    }
#endif
    // Takes the frames left over from the steps of eight, or all of them without SSE2: of 20
    // frames, 16 go above and 4 here.
    for (; f < frames; ++f) {
        for (int k = 0; k < 2; ++k) {
            const auto value = uint16_t(floatToInt16Sample((k == 0 ? left : right)[f]));
            out[4 * f + 2 * k] = uint8_t(value & 0xff);
            out[4 * f + 2 * k + 1] = uint8_t(value >> 8);
        }
    }
}

// Two float channels into stereo float frames.
void encodeStereoFloat(const float* left, const float* right, unsigned char* out, uint32_t frames) {
    uint32_t f = 0;
#if defined(__SSE2__)
    for (; f + 4 <= frames; f += 4) {
        const __m128 l = _mm_loadu_ps(left + f), r = _mm_loadu_ps(right + f);
        _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * f), _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * f + 16), _mm_unpackhi_ps(l, r));
    }
#endif
    // Copying bytes rather than converting keeps each sample's bit pattern and needs no alignment
    // of the output.
    for (; f < frames; ++f) {
        std::memcpy(out + 8 * f, left + f, sizeof(float));
        std::memcpy(out + 8 * f + 4, right + f, sizeof(float));
    }
}

}  // namespace

void convertToInt16(const float* in, int16_t* out, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), eightInt16(in + i));
#endif
    for (; i < count; ++i) out[i] = floatToInt16Sample(in[i]);
}

// The format is checked before the file is opened, so a refused one leaves an existing file
// untouched. The header is only staged here; it reaches the file with the first flush.
bool WavWriter::open(const std::string& filePath, const WavFormat& format, std::string& error) {
    path = filePath;
    wavFormat = format;
    const uint32_t bytesPerSample = format.format == SampleFormat::Int16 ? 2 : 4;
    const uint64_t dataBytes = format.frames * format.channels * bytesPerSample;
    // The zero test must come first, as the division relies on it. The 64 bytes held back cover
    // the header's share of the RIFF size, so both size fields fit in 32 bits: stereo 16-bit
    // allows 1073741807 frames.
    if (format.channels == 0 || format.channels > kMaxWavChannels ||
        format.frames > (uint64_t(std::numeric_limits<uint32_t>::max()) - 64) / (format.channels * bytesPerSample)) {
        error = "cannot write '" + path + "': unsupported channel count or too long";
        return false;
    }
    bytesPerFrame = format.channels * bytesPerSample;
    // Rounded down to whole frames: at 6 bytes per frame that is 10922 frames, or 65532 bytes. The
    // minimum of one frame guarantees that an emptied buffer can always take a frame.
    const std::size_t framesStaged = std::max<std::size_t>(1, kStagingBytes / bytesPerFrame);
    staging.assign(framesStaged * bytesPerFrame, 0);
    framesWritten = 0;

    const bool isFloat = format.format == SampleFormat::Float32;
    // The RIFF size leaves out its own tag and size field. It counts 4 bytes for "WAVE", then each
    // chunk with its 8-byte head: "fmt " 8 + 18 or 8 + 16, "fact" 8 + 4, and the head of "data".
    // The whole header is thus 58 or 44 bytes.
    const uint32_t headerBytes = isFloat ? 4 + 26 + 12 + 8 : 4 + 24 + 8;
    unsigned char* out = staging.data();
    putTag(out, "RIFF");
    putU32(out, uint32_t(headerBytes + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, isFloat ? 18 : 16);
    // Format tag 3 is IEEE float, 1 is integer PCM.
    putU16(out, isFloat ? 3 : 1);
    putU16(out, uint16_t(format.channels));
    putU32(out, format.sampleRate);
    putU32(out, format.sampleRate * format.channels * bytesPerSample);
    putU16(out, uint16_t(bytesPerFrame));
    putU16(out, uint16_t(bytesPerSample * 8));
    if (isFloat) {
        putU16(out, 0);
        putTag(out, "fact");
        putU32(out, 4);
        putU32(out, uint32_t(format.frames));
    }
    putTag(out, "data");
    putU32(out, uint32_t(dataBytes));
    staged = std::size_t(out - staging.data());

    file = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

// The caller must have made sure that `frames` fit in the free part of staging; nothing is checked
// here. `first` is the offset into every channel array.
void WavWriter::encode(const float* const* channels, uint32_t first, uint32_t frames) {
    unsigned char* const bytes = staging.data() + staged;
    if (wavFormat.channels == 2) {
        if (wavFormat.format == SampleFormat::Int16) encodeStereoInt16(channels[0] + first, channels[1] + first, bytes, frames);
        else encodeStereoFloat(channels[0] + first, channels[1] + first, bytes, frames);
        staged += std::size_t(frames) * bytesPerFrame;
        return;
    }
    if (wavFormat.format == SampleFormat::Int16) {
        // A contiguous run of one channel converts in vector registers; it is then spread out.
        int16_t converted[kConvertFrames];
        for (uint32_t k = 0; k < wavFormat.channels; ++k) {
            for (uint32_t done = 0; done < frames; done += kConvertFrames) {
                const uint32_t portion = std::min(kConvertFrames, frames - done);
                const float* in = channels[k] + first + done;
                convertToInt16(in, converted, portion);
                // Channel k's first sample in this portion. With four channels (8 bytes per
                // frame), k = 3 and done = 1024 this is 8192 + 6 bytes in; the loop then steps a
                // whole frame at a time.
                unsigned char* out = bytes + std::size_t(done) * bytesPerFrame + 2 * k;
                for (uint32_t f = 0; f < portion; ++f, out += bytesPerFrame) {
                    out[0] = uint8_t(uint16_t(converted[f]) & 0xff);
                    out[1] = uint8_t(uint16_t(converted[f]) >> 8);
                }
            }
        }
    } else {
        for (uint32_t k = 0; k < wavFormat.channels; ++k) {
            const float* in = channels[k] + first;
            unsigned char* out = bytes + 4 * k;
            for (uint32_t f = 0; f < frames; ++f, out += bytesPerFrame) std::memcpy(out, in + f, sizeof(float));
        }
    }
    staged += std::size_t(frames) * bytesPerFrame;
}

// The buffer counts as empty even after a failure, so bytes that were partly written are not sent
// twice.
bool WavWriter::flush() {
    const bool written = writeAll(file.get(), staging.data(), staged);
    staged = 0;
    return written;
}

bool WavWriter::write(const float* const* channels, uint32_t frames, std::string& error) {
    // framesWritten never exceeds the declared count, so the subtraction cannot wrap. A block that
    // is too long is refused whole, before any of it is staged.
    if (!file.isOpen() || frames > wavFormat.frames - framesWritten) {
        error = "cannot write '" + path + "': more frames than its header declares";
        return false;
    }
    for (uint32_t done = 0; done < frames;) {
        // Flushes only when not even one frame fits, so room is at least 1 below and the loop
        // advances. For stereo float the 58-byte header leaves space for 8184 frames and 6 spare
        // bytes; later fills hold 8192.
        if (staging.size() - staged < bytesPerFrame && !flush()) {
            error = "cannot write '" + path + "'";
            return false;
        }
        const uint32_t room = uint32_t((staging.size() - staged) / bytesPerFrame);
        const uint32_t portion = std::min(room, frames - done);
        encode(channels, done, portion);
        done += portion;
    }
    framesWritten += frames;
    return true;
}

// With too few frames it returns before flushing or closing. Otherwise the flush must precede the
// close, since the last samples, and for a short file the header too, are still only in staging.
bool WavWriter::finish(std::string& error) {
    if (!file.isOpen() || framesWritten != wavFormat.frames) {
        error = "cannot write '" + path + "': " + std::to_string(framesWritten) + " of " +
                std::to_string(wavFormat.frames) + " frames written";
        return false;
    }
    // Samples of 2 or 4 bytes: the data chunk is always of even size and needs no pad byte.
    if (!flush() || !file.closeChecked()) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace tonweavehost
