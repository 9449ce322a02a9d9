// see pcmDecode.h
//
// Conversions to 16 bits truncate toward zero:
//   int24   trunc((s * 256) * (32767 / 2147483392)), single precision: full scale maps to +-32767
//   int32   trunc(s * (32767 / 2^31)), single precision (the factor is exact)
//   float32 trunc(x * 32767) limited to [-32768, 32767]; NaN becomes 0
// Samples are converted straight from the reader's memory; no staging copy is needed.
#include "decoder/pcmDecode.h"

#include <cstdint>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "io/audioDataProvider.h"

namespace Fulgor {

unsigned pcmBytesPerFrame(pcmDecodeType type, bool mono) {
    unsigned perSample = 0;
    switch (type) {
        case pcmInt16: perSample = 2; break;
        case pcmInt24: perSample = 3; break;
        case pcmInt32:
        case pcmFloat32: perSample = 4; break;
        default: return 0;
    }
    return mono ? perSample : perSample * 2;
}

namespace {

constexpr float Int24Factor = 32767.0f / 2147483392.0f;  // 2147483392 = 8388607 * 256
constexpr float Int32Factor = 32767.0f / 2147483648.0f;  // exact: 32767 * 2^-31

template <bool BigEndian>
inline uint32_t load16(const unsigned char* p) {
    return BigEndian ? readBE16(p) : readLE16(p);
}
template <bool BigEndian>
inline uint32_t load24(const unsigned char* p) {
    return BigEndian ? readBE24(p) : readLE24(p);
}
template <bool BigEndian>
inline uint32_t load32(const unsigned char* p) {
    return BigEndian ? readBE32(p) : readLE32(p);
}

template <bool BigEndian>
inline short convertSample(const unsigned char* p, pcmDecodeType type) {
    switch (type) {
        case pcmInt16:
            return static_cast<short>(static_cast<int16_t>(static_cast<uint16_t>(load16<BigEndian>(p))));
        case pcmInt24: {
            // Sign-extend through the top of a 32-bit word: the value is s * 256.
            const auto scaled = static_cast<int32_t>(load24<BigEndian>(p) << 8);
            return static_cast<short>(static_cast<float>(scaled) * Int24Factor);
        }
        case pcmInt32: {
            const auto s = static_cast<int32_t>(load32<BigEndian>(p));
            return static_cast<short>(static_cast<float>(s) * Int32Factor);
        }
        case pcmFloat32: {
            const uint32_t bits = load32<BigEndian>(p);
            float x;
            std::memcpy(&x, &bits, sizeof x);
            const float v = x * 32767.0f;
            if (!(v == v)) return 0;  // NaN
            if (v >= 32767.0f) return 32767;
            if (v <= -32768.0f) return -32768;
            return static_cast<short>(v);
        }
        default:
            return 0;
    }
}

template <bool BigEndian>
Decoder_Return convert(short* out, unsigned* frames, audioDataProvider* reader, int* position, pcmDecodeType type,
                       bool mono) {
    const unsigned bytesPerFrame = pcmBytesPerFrame(type, mono);
    unsigned request = *frames;
    if (request > MaxFramesPerConversion) request = MaxFramesPerConversion;
    if (bytesPerFrame == 0 || reader == nullptr) {
        *frames = 0;
        return Decoder_Error;
    }
    unsigned char* data = nullptr;
    int bytes = static_cast<int>(request * bytesPerFrame);  // <= 32768 * 8
    int error = 0;
    const int result = reader->readAudioBytesUnaligned(&data, *position, &bytes, &error);
    if (result == audioDataProvider::ReadNotYet) {
        *frames = 0;
        return Decoder_NotEnoughData;
    }
    if ((result != audioDataProvider::ReadData && result != audioDataProvider::ReadDataToEnd) || bytes < 0 ||
        (bytes > 0 && data == nullptr)) {
        *frames = 0;
        return Decoder_Error;
    }
    unsigned count = static_cast<unsigned>(bytes) / bytesPerFrame;
    if (count > request) count = request;
    const unsigned sampleBytes = mono ? bytesPerFrame : bytesPerFrame / 2;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* frame = data + size_t(i) * bytesPerFrame;
        const short left = convertSample<BigEndian>(frame, type);
        const short right = mono ? left : convertSample<BigEndian>(frame + sampleBytes, type);
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    *frames = count;
    *position += static_cast<int>(count * bytesPerFrame);
    return result == audioDataProvider::ReadDataToEnd ? Decoder_EndOfFile : Decoder_Success;
}

}  // namespace

Decoder_Return pcmDecodeLittleEndian(short* out, unsigned* frames, audioDataProvider* reader, int* position,
                                     pcmDecodeType type, bool mono, void* /*buffer*/) {
    return convert<false>(out, frames, reader, position, type, mono);
}

Decoder_Return pcmDecodeBigEndian(short* out, unsigned* frames, audioDataProvider* reader, int* position,
                                  pcmDecodeType type, bool mono, void* /*buffer*/) {
    return convert<true>(out, frames, reader, position, type, mono);
}

}  // namespace Fulgor
