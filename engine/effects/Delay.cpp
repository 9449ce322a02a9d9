// see Delay.h
#include "effects/Delay.h"

#include "effects/FX.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {
constexpr unsigned int RingGranule = 15360;
} // namespace

struct delayInternals {
    std::unique_ptr<float[]> ring;     // (ringFrames + maximumFrames) stereo frames
    std::unique_ptr<float[]> oldBlock; // maximumFrames stereo frames each
    std::unique_ptr<float[]> newBlock;
    double samplesPerMs = 0;
    float cachedDelayMs = 0.0f;
    bool delayKnown = false; // false forces a recomputation (a stored -1 must not match)
    float maximumDelayMs = 0;
    int ringFrames = 0;
    int maximumFrames = 0;
    int writePosition = 0;
    int readPosition = 0;
    int filled = 0; // frames written since the last reset, at most ringFrames
    unsigned int cachedSamplerate = 0;
    // A fresh line (after construction or a reset) has no old block to fade out of: its first
    // delay jumps there at once instead of crossfading from the block just written.
    bool fresh = true;

    float* extra() noexcept { return ring.get() + 2 * size_t(ringFrames); }

    // Zeroes the ring frames in [from, from + count) that were never written since the reset.
    void zeroUnwritten(int from, int count) noexcept {
        if (filled >= ringFrames) return;
        const int start = std::max(from, filled), end = from + count;
        if (start < end) std::memset(ring.get() + 2 * size_t(start), 0, 2 * size_t(end - start) * sizeof(float));
    }

    // The `frames` frames from `position`, contiguous: in the ring itself, or, when they wrap,
    // copied into `wrapArea` (the ring's head follows the tail there).
    float* blockAt(int position, int frames, float* wrapArea) noexcept {
        const int head = std::min(frames, ringFrames - position);
        zeroUnwritten(position, head);
        float* block = ring.get() + 2 * size_t(position);
        if (head == frames) return block;
        zeroUnwritten(0, frames - head);
        if (wrapArea != block) std::memmove(wrapArea, block, 2 * size_t(head) * sizeof(float));
        std::memcpy(wrapArea + 2 * size_t(head), ring.get(), 2 * size_t(frames - head) * sizeof(float));
        return wrapArea;
    }
};

Delay::Delay(unsigned int maximumDelayMs, unsigned int maximumSamplerate, unsigned int maximumFrames,
             unsigned int rate)
    : samplerate(rate), internals(std::make_unique<delayInternals>()) {
    delayInternals& s = *internals;
    const unsigned int delayLimit = std::min(maximumDelayMs, MaxDelayLimitMs);
    const unsigned int rateLimit = std::min(maximumSamplerate, MaxSamplerateLimit);
    const unsigned int blockLimit = std::clamp(maximumFrames, 1u, MaxFramesLimit);
    const auto byDelay = static_cast<unsigned long long>(double(rateLimit) * double(delayLimit) * 0.001);
    unsigned long long frames = std::max<unsigned long long>(16ull * blockLimit, byDelay);
    frames = (frames + RingGranule - 1) / RingGranule * RingGranule;
    s.ringFrames = static_cast<int>(frames); // at most 23040000 by the limits above
    s.maximumFrames = static_cast<int>(blockLimit);
    s.maximumDelayMs = static_cast<float>(delayLimit);
    s.ring = std::make_unique<float[]>(2 * (size_t(s.ringFrames) + blockLimit));
    s.oldBlock = std::make_unique<float[]>(2 * size_t(blockLimit));
    s.newBlock = std::make_unique<float[]>(2 * size_t(blockLimit));
}

Delay::~Delay() = default;

unsigned int Delay::ringFrames() const noexcept { return static_cast<unsigned int>(internals->ringFrames); }

float* Delay::process(float* input, int frames) noexcept { return processWithFx(input, frames, nullptr); }

float* Delay::processWithFx(float* input, int frames, FX* fx) noexcept {
    delayInternals& s = *internals;
    if (!input) {
        s.filled = 0;
        s.writePosition = 0;
        s.delayKnown = false;
        s.fresh = true;
        return nullptr;
    }
    if (frames < 0 || frames > s.maximumFrames) return nullptr;

    // Write, in two parts when the block does not fit before the ring's end; samples that are no
    // audio enter the ring as silence.
    auto writePart = [&](float* from, int at, int count) {
        float* to = s.ring.get() + 2 * size_t(at);
        if (count > 0 && (!fx || !fx->process(from, to, unsigned(count))))
            CopyAudio(from, to, 2 * unsigned(count));
    };
    const int fits = s.ringFrames - s.writePosition;
    if (frames > fits) {
        writePart(input, s.writePosition, fits);
        writePart(input + 2 * size_t(fits), 0, frames - fits);
        s.writePosition = frames - fits;
    } else {
        writePart(input, s.writePosition, frames);
        s.writePosition += frames;
        if (s.writePosition == s.ringFrames) s.writePosition = 0;
    }
    s.filled = std::min(s.filled + frames, s.ringFrames);

    const unsigned int rate = samplerate.load();
    if (rate != s.cachedSamplerate) {
        s.cachedSamplerate = rate;
        s.samplesPerMs = double(rate) * 0.001;
        s.delayKnown = false;
    }

    const float requested = delayMs.load();
    if (s.delayKnown && std::memcmp(&requested, &s.cachedDelayMs, sizeof(float)) == 0) {
        float* block = s.blockAt(s.readPosition, frames, s.extra());
        s.readPosition = (s.readPosition + frames) % s.ringFrames;
        return block;
    }

    // The delay changed: crossfade the old read position's block into the new one's.
    const float clamped = std::isnan(requested) ? 0.0f : std::clamp(requested, 0.0f, s.maximumDelayMs);
    delayMs.writeBack(requested, clamped);
    s.cachedDelayMs = clamped;
    s.delayKnown = true;
    // What the ring holds beside one block; reached only at rates above the maximum.
    const auto delayFrames = static_cast<int>(
        std::min(std::trunc(double(clamped) * s.samplesPerMs), double(s.ringFrames - frames)));
    int newRead = s.writePosition - (delayFrames + frames);
    if (newRead < 0) newRead += s.ringFrames;
    const int oldRead = s.readPosition;
    s.readPosition = (newRead + frames) % s.ringFrames;
    if (s.fresh) {
        s.fresh = false;
        return s.blockAt(newRead, frames, s.extra());
    }
    const float* oldBlock = s.blockAt(oldRead, frames, s.oldBlock.get());
    const float* newBlock = s.blockAt(newRead, frames, s.newBlock.get());
    float* out = s.extra();
    CrossStereo(oldBlock, newBlock, out, 1.0f, 0.0f, 0.0f, 1.0f, unsigned(frames));
    return out;
}

} // namespace Fulgor
