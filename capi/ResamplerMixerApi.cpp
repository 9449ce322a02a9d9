// The C interface's resampler and stereo mixer.
#include <atomic>

#include "capi/Handles.h"
#include "foundation/Resampler.h"
#include "foundation/StereoMixer.h"

using fulgor_capi::missing;
using fulgor_capi::unwrap;
using fulgor_capi::wrap;

namespace {
// Gives C callers the resampler and the four-input stereo mixer as opaque handles. Processing
// calls first refuse null buffers the engine would have to touch, then forward their arguments
// unchanged. The resampler's rate is reached by value, whereas the mixer's gains and peaks are
// handed out as pointers to its own atomics, seen as floats.
constexpr auto relaxed = std::memory_order_relaxed;
constexpr int kInputGains = 8;

// The mixer's gain and peak arrays are handed to C callers as plain floats: an always lock-free
// atomic float has the size and representation of a float on the platforms the library builds on.
static_assert(sizeof(std::atomic<float>) == sizeof(float) && alignof(std::atomic<float>) == alignof(float) &&
              std::atomic<float>::is_always_lock_free);

// Indexing the result steps from one atomic to the next only because the assertion above fixes
// equal size and alignment.
float* asFloats(std::atomic<float>* values) { return reinterpret_cast<float*>(values); }
}  // namespace

extern "C" {

FGResampler* FGResamplerNew() noexcept {
    return fulgor_capi::create([] { return new Fulgor::Resampler(); });
}

void FGResamplerDelete(FGResampler* resampler) noexcept { delete unwrap(resampler); }

float FGResamplerGetRate(FGResampler* resampler) noexcept { return unwrap(resampler)->rate.load(relaxed); }

void FGResamplerSetRate(FGResampler* resampler, float rate) noexcept { unwrap(resampler)->rate.store(rate, relaxed); }

int FGResamplerProcess(FGResampler* resampler, short* input, float* output, int numberOfFrames, bool reverse,
                       bool highQuality, float rateChange) noexcept {
    // A null buffer is refused only when the count is above 0; with 0 or fewer frames the call
    // still goes to the engine.
    if (missing(input, numberOfFrames) || missing(output, numberOfFrames)) return 0;
    return unwrap(resampler)->process(input, output, numberOfFrames, reverse, highQuality, rateChange);
}

FGStereoMixer* FGStereoMixerNew() noexcept {
    return fulgor_capi::create([] { return new Fulgor::StereoMixer(); });
}

void FGStereoMixerDelete(FGStereoMixer* mixer) noexcept { delete unwrap(mixer); }

void FGStereoMixerProcess(FGStereoMixer* mixer, float* input0, float* input1, float* input2, float* input3,
                          float* output, unsigned int numberOfFrames) noexcept {
    if (missing(output, numberOfFrames)) return;  // null inputs are silence
    unwrap(mixer)->process(input0, input1, input2, input3, output, numberOfFrames);
}

// The pointer leads to the mixer's own values, not to a copy: writing through it changes the gains
// directly. It must not be freed, nor used once the mixer is deleted.
float* FGStereoMixerGetInputGain(FGStereoMixer* mixer) noexcept { return asFloats(unwrap(mixer)->inputGain); }

void FGStereoMixerSetInputGain(FGStereoMixer* mixer, const float* gains) noexcept {
    // A null array leaves all the gains as they were.
    if (gains == nullptr) return;
    // Reads exactly 8 floats, so the caller's array must hold at least that many. Each gain is
    // stored on its own, so a thread mixing at the same time can see some new gains beside old
    // ones.
    for (int k = 0; k < kInputGains; ++k) unwrap(mixer)->inputGain[k].store(gains[k], relaxed);
}

float* FGStereoMixerGetInputPeak(FGStereoMixer* mixer) noexcept { return asFloats(unwrap(mixer)->inputPeak); }

float* FGStereoMixerGetOutputGain(FGStereoMixer* mixer) noexcept { return asFloats(unwrap(mixer)->outputGain); }

float* FGStereoMixerGetOutputPeak(FGStereoMixer* mixer) noexcept { return asFloats(unwrap(mixer)->outputPeak); }

}  // extern "C"
