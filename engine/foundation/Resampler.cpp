// see Resampler.h
//
// IMPLEMENTATION NOTES
// History h0 (oldest) ... h5 (newest) holds six stereo frames as floats (x 1/32767). Linear
// interpolation reads between h4 and h5 at the phase; the high-quality polynomial reads
// between h2 and h3, so it lags by two input frames. The phase is the read position past h4;
// while it exceeds 1 one input frame is consumed (the history shifts, h5 takes the frame and
// the step grows by the rate change); otherwise one output frame is produced and the phase
// grows by the step. Every call consumes all of its input and leaves its last frame in h4.
//
// Bounds: the step never drops below minimumRate, so each output frame advances the phase by
// at least that much and a block of n frames yields at most n / minimumRate + 1 outputs; the
// phase, step and history are made finite again after every call, so a NaN can never stall
// the loop.
#include "foundation/Resampler.h"

#include <cmath>
#include <cstring>

#include "foundation/SampleOps.h"

namespace Fulgor {

struct resamplerInternals {
    float history[6][2] = {};
    float step = 1.0f;
    float phase = 0.0f;
};

namespace {

constexpr float shortToFloat = 1.0f / 32767.0f;  // 3.0518509e-5
constexpr float maximumRateChange = 100.0f;

// Six-point, fifth-order "optimal 2x" polynomial for oversampled audio, z-form, centred
// between h[2] and h[3], evaluated at z = phase - 0.5.
inline float polynomial(const float (&h)[6][2], int c, float phase) {
    const float e1 = h[2][c] + h[3][c], o1 = h[3][c] - h[2][c];
    const float e2 = h[1][c] + h[4][c], o2 = h[4][c] - h[1][c];
    const float e3 = h[0][c] + h[5][c], o3 = h[5][c] - h[0][c];
    const float c0 = e1 * 0.40513396f + e2 * 0.09251794f + e3 * 0.0023480661f;
    const float c1 = o1 * 0.28342807f + o2 * 0.21703278f + o3 * 0.013092947f;
    const float c2 = e1 * -0.19133769f + e2 * 0.16187845f + e3 * 0.029460171f;
    const float c3 = o1 * -0.16471626f + o2 * -0.0015454721f + o3 * 0.033992715f;
    const float c4 = e1 * 0.038457986f + e2 * -0.05712936f + e3 * 0.018667510f;
    const float c5 = o1 * 0.043179501f + o2 * -0.018028142f + o3 * 0.0015217002f;
    const float z = phase - 0.5f;
    return ((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0;
}

inline void shiftHistory(float (&h)[6][2]) { std::memmove(&h[0][0], &h[1][0], sizeof(float) * 10); }

inline void readFrame(float (&frame)[2], const short* input) {
    frame[0] = static_cast<float>(input[0]) * shortToFloat;
    frame[1] = static_cast<float>(input[1]) * shortToFloat;
}

inline float finiteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

}  // namespace

Resampler::Resampler() : rate(1.0f), internals(std::make_unique<resamplerInternals>()) {
    static_assert(std::atomic<float>::is_always_lock_free);
}

Resampler::~Resampler() = default;

void Resampler::reset() {
    std::memset(internals->history, 0, sizeof internals->history);
    internals->phase = 0.0f;
}

int Resampler::resample(const short* input, float* output, int numberOfFrames, bool reverse, bool highQuality,
                        float rateChange) {
    resamplerInternals& s = *internals;
    auto& h = s.history;
    if (!std::isfinite(rateChange) || rateChange > maximumRateChange || rateChange < -maximumRateChange)
        rateChange = 0.0f;
    const float requested = rate.load(std::memory_order_relaxed);
    float step = finiteOr(requested, 1.0f);

    if (rateChange == 0.0f && !reverse && step == 1.0f) {
        // One to one: h0 ... h4 become the last five of (old h0 ... h4, the input frames).
        const int fresh = numberOfFrames < 5 ? numberOfFrames : 5;
        std::memmove(&h[0][0], &h[fresh][0], sizeof(float) * 2 * size_t(5 - fresh));
        for (int i = 0; i < fresh; i++) readFrame(h[5 - fresh + i], input + 2 * (numberOfFrames - fresh + i));
        s.phase = 1.0f;
        return -1;
    }
    if (step < minimumRate) step = minimumRate;

    const short* frame = reverse ? input + 2 * (numberOfFrames - 1) : input;
    const int advance = reverse ? -2 : 2;
    float phase = s.phase;
    int remaining = numberOfFrames, produced = 0;
    readFrame(h[5], frame);
    for (;;) {
        while (phase > 1.0f) {
            phase -= 1.0f;
            shiftHistory(h);
            if (remaining == 1) goto consumed;
            frame += advance;
            readFrame(h[5], frame);
            step += rateChange;
            if (step < minimumRate) step = minimumRate;
            remaining--;
        }
        float* out = output + 2 * produced;
        if (highQuality) {
            out[0] = polynomial(h, 0, phase);
            out[1] = polynomial(h, 1, phase);
        } else {
            const float keep = 1.0f - phase;
            out[0] = h[4][0] * keep + h[5][0] * phase;
            out[1] = h[4][1] * keep + h[5][1] * phase;
        }
        produced++;
        phase += step;
    }
consumed:
    for (auto& f : h)
        for (float& v : f) v = finiteOr(v, 0.0f);
    s.step = finiteOr(step, 1.0f);
    s.phase = finiteOr(phase, 0.0f);
    // Publish the rate reached unless a control thread stored a newer one during the call.
    float expected = requested;
    rate.compare_exchange_strong(expected, s.step, std::memory_order_relaxed);
    return produced;
}

int Resampler::process(const short* input, float* output, int numberOfFrames, bool reverse, bool highQuality,
                       float rateChange) {
    if (numberOfFrames <= 0) return 0;
    const int produced = resample(input, output, numberOfFrames, reverse, highQuality, rateChange);
    if (produced >= 0) return produced;
    ShortIntToFloat(input, output, static_cast<unsigned int>(numberOfFrames), 2);
    return numberOfFrames;
}

int Resampler::process16(const short* input, float* temporary, short* output, int numberOfFrames, bool reverse,
                         bool highQuality, float rateChange) {
    if (numberOfFrames <= 0) return 0;
    const int produced = resample(input, temporary, numberOfFrames, reverse, highQuality, rateChange);
    if (produced >= 0) {
        FloatToShortInt(temporary, output, static_cast<unsigned int>(produced), 2);
        return produced;
    }
    if (input != output) std::memmove(output, input, size_t(numberOfFrames) * 2 * sizeof(short));
    return numberOfFrames;
}

}  // namespace Fulgor
