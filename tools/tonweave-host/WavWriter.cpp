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
constexpr std::size_t kStagingBytes = 256 * 1024;
// 16-bit samples are converted this many at a time.
constexpr uint32_t kConvertFrames = 1024;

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

}  // namespace

// Four lanes at a time where SSE2 is there: the steps of floatToInt16Sample with MAXPS/MINPS
// (std::max/min once NaN is gone), CVTTPS2DQ and compare masks.
void convertToInt16(const float* in, int16_t* out, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const auto lanes = [](__m128 x) {
        x = _mm_mul_ps(x, _mm_set1_ps(32768.0f));
        x = _mm_and_ps(_mm_cmpord_ps(x, x), x);
        x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
        const __m128i whole = _mm_cvttps_epi32(x);
        const __m128 rest = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)));      // -1 where rounding up
        const __m128i down = _mm_castps_si128(_mm_cmple_ps(rest, _mm_set1_ps(-0.5f)));  // -1 where rounding down
        return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
    };
    for (; i + 8 <= count; i += 8) {
        const __m128i low = lanes(_mm_loadu_ps(in + i)), high = lanes(_mm_loadu_ps(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < count; ++i) out[i] = floatToInt16Sample(in[i]);
}

bool WavWriter::open(const std::string& filePath, const WavFormat& format, std::string& error) {
    path = filePath;
    wavFormat = format;
    const uint32_t bytesPerSample = format.format == SampleFormat::Int16 ? 2 : 4;
    const uint64_t dataBytes = format.frames * format.channels * bytesPerSample;
    if (format.channels == 0 || format.channels > kMaxWavChannels ||
        format.frames > (uint64_t(std::numeric_limits<uint32_t>::max()) - 64) / (format.channels * bytesPerSample)) {
        error = "cannot write '" + path + "': unsupported channel count or too long";
        return false;
    }
    bytesPerFrame = format.channels * bytesPerSample;
    const std::size_t framesStaged = std::max<std::size_t>(1, kStagingBytes / bytesPerFrame);
    staging.assign(framesStaged * bytesPerFrame, 0);
    framesWritten = 0;

    const bool isFloat = format.format == SampleFormat::Float32;
    const uint32_t headerBytes = isFloat ? 4 + 26 + 12 + 8 : 4 + 24 + 8;
    unsigned char* out = staging.data();
    putTag(out, "RIFF");
    putU32(out, uint32_t(headerBytes + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, isFloat ? 18 : 16);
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

void WavWriter::encode(const float* const* channels, uint32_t first, uint32_t frames) {
    unsigned char* const bytes = staging.data() + staged;
    if (wavFormat.format == SampleFormat::Int16) {
        // A contiguous run of one channel converts in vector registers; it is then spread out.
        int16_t converted[kConvertFrames];
        for (uint32_t k = 0; k < wavFormat.channels; ++k) {
            for (uint32_t done = 0; done < frames; done += kConvertFrames) {
                const uint32_t portion = std::min(kConvertFrames, frames - done);
                const float* in = channels[k] + first + done;
                convertToInt16(in, converted, portion);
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

bool WavWriter::flush() {
    const bool written = writeAll(file.get(), staging.data(), staged);
    staged = 0;
    return written;
}

bool WavWriter::write(const float* const* channels, uint32_t frames, std::string& error) {
    if (!file.isOpen() || frames > wavFormat.frames - framesWritten) {
        error = "cannot write '" + path + "': more frames than its header declares";
        return false;
    }
    for (uint32_t done = 0; done < frames;) {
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
