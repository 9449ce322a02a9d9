// see FormantCorrector.h
#include "stretch/FormantCorrector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Fulgor {

// Turns a pitch shift and a strength into settings, then applies them to stereo magnitude frames
// in three passes: raw gains, smoothing while multiplying, and level matching. adjust() writes the
// settings and correct() only reads them; the gain curve is refilled on every corrected frame, so
// no audio state passes between frames. A new object starts zeroed, hence off, and correct()
// returns at once until adjust() enables it. Both channels share one curve built from left plus
// right, which keeps the balance within each bin.
struct formantCorrectorInternals {
    float smoothingMatrix[5][4];
    float* gains;
    int32_t binCount;
    int32_t correctedBins;
    uint32_t step;  // source-bin step, unsigned 16.16 fixed point
    bool enabled;
};

namespace {
constexpr float kFloor = 1.0f / 1048576.0f;  // 2^-20: keeps quotients defined on silent bins
constexpr float kMaximumGain = 500.0f;
}  // namespace

formantCorrector::formantCorrector(int fftSize) : internals(new formantCorrectorInternals{}) {
    internals->binCount = std::max(0, fftSize / 2);
    // aligned_alloc takes a size that is a multiple of the alignment, so bytes round up to 16; the
    // four extra floats keep the size above zero when binCount is 0.
    const size_t bytes = ((static_cast<size_t>(internals->binCount) + 4) * sizeof(float) + 15) & ~size_t(15);
    internals->gains = static_cast<float*>(std::aligned_alloc(16, bytes));
    if (internals->gains == nullptr) std::abort();
    std::memset(internals->gains, 0, bytes);
}

formantCorrector::~formantCorrector() {
    std::free(internals->gains);
    delete internals;
}

bool formantCorrector::isEnabled() const { return internals->enabled; }
int formantCorrector::getCorrectedBins() const { return internals->correctedBins; }
uint32_t formantCorrector::getStep() const { return internals->step; }

void formantCorrector::adjust(int pitchShiftCents, float strength) {
    formantCorrectorInternals* s = internals;
    const bool on = strength != 0.0f && (pitchShiftCents >= 50 || pitchShiftCents <= -50);  // NaN counts as on
    if (on && !s->enabled) std::memset(s->gains, 0, static_cast<size_t>(s->binCount) * sizeof(float));
    s->enabled = on;
    // Switching off leaves the bin count, step and matrix at their last values, so the getters
    // describe active settings only while isEnabled() is true.
    if (!on) return;

    const float ratio = exp2f(static_cast<float>(pitchShiftCents) * 0.01f / 12.0f);
    const float x = ratio * strength;

    // Conversions are guarded: a tiny, negative, infinite or NaN x must not convert out of range.
    const float binsInRange = static_cast<float>(s->binCount) / x;
    // The negated test also catches NaN. With 1024 bins, +1200 cents and strength 1, x is 2: 512
    // bins are corrected, and the last, 511, reads bin 1022, still inside the spectrum.
    if (!(binsInRange < static_cast<float>(s->binCount)))
        s->correctedBins = s->binCount;
    else if (binsInRange > 0.0f)
        s->correctedBins = static_cast<int32_t>(binsInRange);
    else
        s->correctedBins = 0;
    const float fixedStep = x * 65536.0f;
    // NaN fails the comparison and gives step 0; the upper clamp is the largest float below 2^32.
    if (!(fixedStep > 0.0f))
        s->step = 0;
    else if (fixedStep >= 4294967040.0f)
        s->step = 4294967040u;
    else
        s->step = static_cast<uint32_t>(fixedStep);

    const float a = strength * 0.19f + 0.01f;  // 0.01 .. 0.2
    const float f = 1.0f - a;
    const float f2 = f * f, f3 = f2 * f, f4 = f3 * f;
    const float rows[5][4] = {{a, a * f, a * f2, a * f3},
                              {0.0f, a, a * f, a * f2},
                              {0.0f, 0.0f, a, a * f},
                              {0.0f, 0.0f, 0.0f, a},
                              {f, f2, f3, f4}};
    std::memcpy(s->smoothingMatrix, rows, sizeof(rows));
}

void formantCorrector::correct(float* left, float* right) {
    formantCorrectorInternals* s = internals;
    if (!s->enabled) return;
    const int binCount = s->binCount;
    const int corrected = s->correctedBins;
    float* gains = s->gains;

    float sumBefore = kFloor;
    for (int i = 0; i < corrected; ++i) sumBefore += left[i] + right[i];

    // Bins handled sixteen at a time divide by max(s, floor); the remainder by s + floor.
    const int wholeGroups = corrected & ~15;
    // Only gains is written here, so every quotient sees unmodified magnitudes.
    for (int i = 0; i < corrected; ++i) {
        const uint32_t source = static_cast<uint32_t>((static_cast<uint64_t>(i) * s->step) >> 16);
        const float here = left[i] + right[i];
        const float divisor = i < wholeGroups ? std::max(here, kFloor) : here + kFloor;
        gains[i] = std::min(kMaximumGain, (left[source] + right[source]) / divisor);
    }
    // Clears what an earlier frame with more corrected bins may have left.
    for (int i = std::max(corrected, 0); i < binCount; ++i) gains[i] = 0.0f;

    const float(*m)[4] = s->smoothingMatrix;
    // Each frame starts the filter from unity gain.
    float y = 1.0f;
    for (int i = 0; i + 3 < binCount; i += 4) {
        const float g0 = gains[i], g1 = gains[i + 1], g2 = gains[i + 2], g3 = gains[i + 3];
        float out[4];
        // With a = 0.2, f = 0.8, y = 1 and gains 2, 1, the first outputs are 0.4 + 0.8 = 1.2 and
        // 0.32 + 0.2 + 0.64 = 1.16.
        for (int k = 0; k < 4; ++k) out[k] = g0 * m[0][k] + g1 * m[1][k] + g2 * m[2][k] + g3 * m[3][k] + y * m[4][k];
        for (int k = 0; k < 4; ++k) {
            left[i + k] *= out[k];
            right[i + k] *= out[k];
        }
        y = out[3];
    }

    // The floor keeps the division defined on a silent frame.
    float sumAfter = 4.0f * kFloor;
    for (int i = 0; i < binCount; ++i) sumAfter += left[i] + right[i];
    const float scale = sumBefore / sumAfter;
    for (int i = 0; i < binCount; ++i) {
        left[i] *= scale;
        right[i] *= scale;
    }
}

}  // namespace Fulgor
