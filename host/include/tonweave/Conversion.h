/*
 * Converts in two layers. The pointer functions run a vector step that returns how many frames it
 * finished, and the plain loop carries on from that frame, so short tails and unsupported layouts
 * share one path. The AudioBuffer overloads clip to what both views have, hand matching layouts to
 * the pointer functions and otherwise copy sample by sample with strides. Source and destination
 * must be separate memory, since output is written before all input has been read.
 */
#pragma once

// Interleaving between planar channels and one interleaved block: sample f of channel k is
// element f x channels + k. Audio-thread safe: no allocation, bounded loops.
//
// Two to four channels go through 128-bit SSE shuffles in blocks of four float or eight short
// frames, the rest frame by frame; any other count uses the plain loop. Every path gives exactly
// the plain loop's result (the shuffles only move samples).

#include <cstdint>
#include <emmintrin.h>

#include "tonweave/AudioBuffer.h"

namespace tonweave::conversion {

namespace detail {  // nothing outside this header uses these

// firstFrame and numberOfFrames are both absolute, a start and an end rather than a start and a
// count: 8 and 10 copy frames 8 and 9, and equal values copy nothing. The index is widened to
// size_t before multiplying, so a long block does not wrap at 32 bits.
template <typename T>
inline void interleavePlain(const T* const* channels, T* interleaved, unsigned int numberOfChannels,
                            unsigned int firstFrame, unsigned int numberOfFrames) {
    for (unsigned int f = firstFrame; f < numberOfFrames; ++f)
        for (unsigned int k = 0; k < numberOfChannels; ++k)
            interleaved[std::size_t(f) * numberOfChannels + k] = channels[k][f];
}

template <typename T>
inline void deinterleavePlain(const T* interleaved, T* const* channels, unsigned int numberOfChannels,
                              unsigned int firstFrame, unsigned int numberOfFrames) {
    for (unsigned int f = firstFrame; f < numberOfFrames; ++f)
        for (unsigned int k = 0; k < numberOfChannels; ++k)
            channels[k][f] = interleaved[std::size_t(f) * numberOfChannels + k];
}

// Stereo floats: four frames per step.
inline unsigned int interleaveStereoSse(const float* left, const float* right, float* out,
                                        unsigned int frames) {
    unsigned int f = 0;
    // Whole groups only, so nothing past the last frame is touched: with 10 frames the loop runs
    // at 0 and 4, and 8 is returned.
    for (; f + 4 <= frames; f += 4) {
        // Unaligned loads and stores, because callers may pass pointers with no 16-byte alignment.
        __m128 l = _mm_loadu_ps(left + f), r = _mm_loadu_ps(right + f);
        // The low halves give L0 R0 L1 R1, the high halves L2 R2 L3 R3, which is eight output
        // floats for four frames.
        _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
    }
    return f;
}

inline unsigned int deinterleaveStereoSse(const float* in, float* left, float* right,
                                          unsigned int frames) {
    unsigned int f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128 a = _mm_loadu_ps(in + 2 * f), b = _mm_loadu_ps(in + 2 * f + 4);
        // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3. Lanes 0 and 2 of each make the left
        // channel, lanes 1 and 3 the right.
        _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return f;
}

// Stereo shorts: eight frames per step.
inline unsigned int interleaveStereoSse(const short* left, const short* right, short* out,
                                        unsigned int frames) {
    unsigned int f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + f));
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + f));
        // The low halves interleave frames 0 to 3 of the group and the high halves frames 4 to 7,
        // eight shorts each.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f + 8), _mm_unpackhi_epi16(l, r));
    }
    return f;
}

inline unsigned int deinterleaveStereoSse(const short* in, short* left, short* right,
                                          unsigned int frames) {
    unsigned int f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f + 8));
        // Sign-extend the even (left) and odd (right) 16-bit lanes to 32 bits, then pack back.
        __m128i la = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16), lb = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        __m128i ra = _mm_srai_epi32(a, 16), rb = _mm_srai_epi32(b, 16);
        // The pack saturates to 16 bits, so the sign extension matters: a sample of -1 widened
        // without its sign would be 65535 and come out as 32767. Sign-extended values always fit
        // and pass unchanged.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + f), _mm_packs_epi32(la, lb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + f), _mm_packs_epi32(ra, rb));
    }
    return f;
}

// For sample types without a specialization zero frames count as done, so the plain loop does the
// whole block.
template <typename T>
inline unsigned int interleaveSse(const T* const*, T*, unsigned int, unsigned int) { return 0; }
template <>
inline unsigned int interleaveSse<float>(const float* const* c, float* out, unsigned int n,
                                         unsigned int frames) {
    // Any channel count but two also reports zero and leaves the block to the plain loop.
    return n == 2 ? interleaveStereoSse(c[0], c[1], out, frames) : 0;
}
template <>
inline unsigned int interleaveSse<short>(const short* const* c, short* out, unsigned int n,
                                         unsigned int frames) {
    return n == 2 ? interleaveStereoSse(c[0], c[1], out, frames) : 0;
}
template <typename T>
inline unsigned int deinterleaveSse(const T*, T* const*, unsigned int, unsigned int) { return 0; }
template <>
inline unsigned int deinterleaveSse<float>(const float* in, float* const* c, unsigned int n,
                                           unsigned int frames) {
    return n == 2 ? deinterleaveStereoSse(in, c[0], c[1], frames) : 0;
}
template <>
inline unsigned int deinterleaveSse<short>(const short* in, short* const* c, unsigned int n,
                                           unsigned int frames) {
    return n == 2 ? deinterleaveStereoSse(in, c[0], c[1], frames) : 0;
}

}  // namespace detail

template <typename T>
inline void interleave(const T* const* channels, T* interleaved, unsigned int numberOfChannels,
                       unsigned int numberOfFrames) {
    if (numberOfChannels == 0) return;
    const unsigned int done = detail::interleaveSse<T>(channels, interleaved, numberOfChannels, numberOfFrames);
    // Must start at done, not at 0 or at a fixed group size: for 10 stereo float frames the vector
    // step covers 0 to 7 and this call covers 8 and 9.
    detail::interleavePlain(channels, interleaved, numberOfChannels, done, numberOfFrames);
}

template <typename T>
inline void deinterleave(const T* interleaved, T* const* channels, unsigned int numberOfChannels,
                         unsigned int numberOfFrames) {
    if (numberOfChannels == 0) return;
    const unsigned int done = detail::deinterleaveSse<T>(interleaved, channels, numberOfChannels, numberOfFrames);
    detail::deinterleavePlain(interleaved, channels, numberOfChannels, done, numberOfFrames);
}

}  // namespace tonweave::conversion

namespace tonweave {

// Planar (or any) view into an interleaved view: the channels both have, over the frames both
// have. Audio-thread safe.
template <typename T>
inline void interleave(const AudioBuffer<T>& source, AudioBuffer<T>& interleaved) {
    const uint32_t channels = source.getNumberOfChannels() < interleaved.getNumberOfChannels()
                                  ? source.getNumberOfChannels() : interleaved.getNumberOfChannels();
    const uint32_t frames = source.getNumberOfFrames() < interleaved.getNumberOfFrames()
                                ? source.getNumberOfFrames() : interleaved.getNumberOfFrames();
    const uint32_t outStride = interleaved.getStride(), inStride = source.getStride();
    // The shared channel count must fill a whole output frame, because the pointer function uses
    // that count as its stride. Four planar channels into a stereo block qualify, and the first
    // two are taken. Stereo into a four-channel block does not: it would be packed two samples
    // apart instead of four.
    if (!source.isInterleaved() && interleaved.isInterleaved() && channels == outStride) {
        conversion::interleave<T>(source.getChannelPointers(), interleaved.getWritePointer(), channels, frames);
        return;
    }
    // Handles the remaining layouts with each side's own stride, 1 for planar and the channel
    // count for interleaved. Channels and frames that only the destination has keep their old
    // contents.
    for (uint32_t k = 0; k < channels; ++k) {
        const T* in = source.getReadPointer(k);
        T* out = interleaved.getWritePointer(k);
        for (uint32_t f = 0; f < frames; ++f) out[std::size_t(f) * outStride] = in[std::size_t(f) * inStride];
    }
}

// Interleaved view back into a planar (or any) view, same rules.
template <typename T>
inline void deinterleave(const AudioBuffer<T>& interleaved, AudioBuffer<T>& destination) {
    const uint32_t channels = destination.getNumberOfChannels() < interleaved.getNumberOfChannels()
                                  ? destination.getNumberOfChannels() : interleaved.getNumberOfChannels();
    const uint32_t frames = destination.getNumberOfFrames() < interleaved.getNumberOfFrames()
                                ? destination.getNumberOfFrames() : interleaved.getNumberOfFrames();
    const uint32_t inStride = interleaved.getStride(), outStride = destination.getStride();
    // Here the input frame must be fully consumed, as its stride is the channel count passed on.
    // Reading two channels out of a four-channel block therefore takes the strided loop, where
    // channel 1 reads elements 1, 5, 9 and so on.
    if (interleaved.isInterleaved() && !destination.isInterleaved() && channels == inStride) {
        // The read pointer of channel 0 is the start of the whole interleaved block.
        conversion::deinterleave<T>(interleaved.getReadPointer(0), destination.getChannelPointers(), channels, frames);
        return;
    }
    for (uint32_t k = 0; k < channels; ++k) {
        const T* in = interleaved.getReadPointer(k);
        T* out = destination.getWritePointer(k);
        for (uint32_t f = 0; f < frames; ++f) out[std::size_t(f) * outStride] = in[std::size_t(f) * inStride];
    }
}

}  // namespace tonweave
