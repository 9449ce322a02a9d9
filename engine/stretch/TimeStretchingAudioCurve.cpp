// see TimeStretchingAudioCurve.h
#include "stretch/TimeStretchingAudioCurve.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Fulgor {

namespace {
constexpr float kRiseOf3dB = 1.4125376f;       // 10^(3/20): a bin counts as rising above this
constexpr float kNonSilentFloor = 1e-8f;
constexpr float kStrongTransientShare = 0.35f;
constexpr int kLevelRank = 16;                  // third largest of 19
constexpr int kRiseRank = 17;                   // second largest of 19
}  // namespace

FulgorTimeStretchingMovingMedian::FulgorTimeStretchingMovingMedian(int rankInWindow) : rank(rankInWindow) {
    clear();
}

void FulgorTimeStretchingMovingMedian::clear() {
    position = windowSize - 1;
    std::memset(history, 0, sizeof(history));
    std::memset(sorted, 0, sizeof(sorted));
}

float FulgorTimeStretchingMovingMedian::pushpop(float value) {
    // Remove the oldest value from the sorted window (the first entry not below it).
    const float old = history[position];
    int i = windowSize - 1;
    for (int k = 0; k < windowSize - 1; ++k) {
        if (sorted[k] >= old) {
            i = k;
            break;
        }
    }
    for (int k = i; k < windowSize - 1; ++k) sorted[k] = sorted[k + 1];
    sorted[windowSize - 1] = 0.0f;

    // Insert the new one before the first entry not below it.
    int d = windowSize - 1;
    for (int k = 0; k < windowSize - 1; ++k) {
        if (value <= sorted[k]) {
            d = k;
            break;
        }
    }
    for (int k = windowSize - 1; k > d; --k) sorted[k] = sorted[k - 1];
    sorted[d] = value;

    history[position] = value;
    position = position + 1 < windowSize ? position + 1 : 0;
    return sorted[rank];
}

FulgorTimeStretchingAudioCurve::FulgorTimeStretchingAudioCurve(unsigned int fftSize)
    : levelWindow(new FulgorTimeStretchingMovingMedian(kLevelRank)),
      riseWindow(new FulgorTimeStretchingMovingMedian(kRiseRank)),
      previousMagnitudes(nullptr),
      previousLevel(0.0f),
      previousOnset(0.0f),
      risingFrames(0),
      binCount(static_cast<int32_t>(fftSize / 4)),
      fresh(true),
      afterFresh(false) {
    const size_t bytes = (static_cast<size_t>(binCount) * sizeof(float) + 15) & ~size_t(15);
    previousMagnitudes = static_cast<float*>(std::aligned_alloc(16, bytes > 0 ? bytes : 16));
    if (previousMagnitudes == nullptr) std::abort();
    std::memset(previousMagnitudes, 0, bytes > 0 ? bytes : 16);
}

FulgorTimeStretchingAudioCurve::~FulgorTimeStretchingAudioCurve() {
    delete levelWindow;
    delete riseWindow;
    std::free(previousMagnitudes);
}

void FulgorTimeStretchingAudioCurve::reset() {
    if (fresh) return;
    levelWindow->clear();
    riseWindow->clear();
    previousLevel = 0.0f;
    previousOnset = 0.0f;
    fresh = true;
}

float FulgorTimeStretchingAudioCurve::process(const float* magnitudeLeft, const float* magnitudeRight, bool* silent,
                                              bool* transient, const float*) {
    if (fresh) {
        fresh = false;
        afterFresh = true;
        *transient = true;
        return 1.0f;
    }
    // Right after the fresh frame every bin counts as rising: that frame has nothing to compare to.
    const float riseFactor = afterFresh ? 0.0f : kRiseOf3dB;
    afterFresh = false;

    int nonSilent = 0, rising = 0;
    float level = 0.0f;
    for (int k = 0; k < binCount; ++k) {
        const float a = std::fabs(magnitudeLeft[k]) + std::fabs(magnitudeRight[k]);
        if (a > kNonSilentFloor) ++nonSilent;
        if (a >= previousMagnitudes[k] * riseFactor) ++rising;
        previousMagnitudes[k] = a;
        level += a * static_cast<float>(k);
    }
    *silent = nonSilent == 0;
    const float share = nonSilent > 0 ? static_cast<float>(rising) / static_cast<float>(nonSilent) : 0.0f;

    const float recentLevel = levelWindow->pushpop(level);
    const float recentRise = riseWindow->pushpop(level - previousLevel);
    const float onset = level - recentLevel > 0.0f ? level - previousLevel - recentRise : 0.0f;

    // A peak must follow four frames of positive, non-falling onset values. Counting frames whose
    // onset is 0 as rising would let a single positive value after a quiet stretch count as a
    // peak: on a steady tone the level's own small fluctuations then put the largest rise of the
    // window at the top of the window about once a second, and each such phase reset makes the
    // tone dip by several dB and bends its pitch.
    float peak = 0.0f;
    if (previousOnset > onset) {
        peak = (risingFrames >= 4 && previousOnset > 0.0f) ? 0.5f : 0.0f;
        risingFrames = 0;
    } else if (onset > 0.0f) {
        ++risingFrames;
    } else {
        risingFrames = 0;
    }
    previousOnset = onset;
    previousLevel = level;

    if (share > kStrongTransientShare) {
        *transient = true;
        return share;
    }
    *transient = false;
    return peak;
}

}  // namespace Fulgor
