/*
 * Reduces interleaved stereo to one peak per point, then to one byte per point. The constructor
 * fixes the point lengths and the first capacity; process may then be called with blocks of any
 * size, since the unfinished point is carried over in the internals. makeResult scales the
 * finished points against the largest of them, so it comes after the last process call and before
 * getPeakWaveform.
 */
#include "analysis/Waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "analysis/AlignedArray.h"
#include "analysis/AnalysisPoints.h"
#include "analysis/Analyzer.h"
#include "foundation/SampleOps.h"

namespace Fulgor {

using namespace analysis;

struct waveformInternals {
    AlignedArray<float> pointPeak;       // sized for the point capacity
    AlignedArray<unsigned char> result;  // empty until made and after it was handed over
    float currentPeak = 0.0f;
    float largestPeak = 0.0f;
    unsigned pointLength[kPointsPerSecond] = {};
    // Counted in points and compared with pointsDone; process stops taking audio when the two
    // meet.
    unsigned pointCapacity = 0;
    unsigned framesLeftInPoint = 0;
    unsigned pointsDone = 0;
    unsigned pointIndex = 0;
    int lastLengthSeconds = 0;
};

Waveform::Waveform(unsigned samplerate, int lengthSeconds) {
    if (samplerate < Analyzer::minimumSamplerate)
        throw std::invalid_argument("Waveform: the sample rate must be at least " +
                                    std::to_string(Analyzer::minimumSamplerate) + " Hz, not " +
                                    std::to_string(samplerate));
    internals.reset(new (std::nothrow) waveformInternals());
    if (!internals) std::abort();
    pointLengths(samplerate, internals->pointLength);
    internals->framesLeftInPoint = internals->pointLength[0];
    internals->lastLengthSeconds = lengthSeconds;
    setCapacity(lengthSeconds);
}

Waveform::~Waveform() = default;

void Waveform::setCapacity(int lengthSeconds) {
    // Clamping comes before the extra second, so -5 gives 1 second and 10 gives 11 seconds, which
    // is 1650 points.
    const unsigned seconds = unsigned(std::clamp(lengthSeconds, 0, Analyzer::maxLengthSeconds)) + 1;
    internals->pointCapacity = seconds * kPointsPerSecond;
    internals->pointPeak.growTo(internals->pointCapacity);
}

void Waveform::process(const float* input, unsigned numberOfFrames, int lengthSeconds) {
    waveformInternals& w = *internals;
    // The default of -1 keeps the current capacity. This runs before the null check, so a call
    // without input can still change the capacity.
    if (lengthSeconds >= 0 && lengthSeconds != w.lastLengthSeconds) {
        w.lastLengthSeconds = lengthSeconds;
        setCapacity(lengthSeconds);
    }
    if (input == nullptr) return;
    while (numberOfFrames > 0 && w.pointsDone < w.pointCapacity) {
        // A slice never crosses a point border: with 100 frames left in the point, a block of 250
        // is split after 100.
        const unsigned frames = std::min(numberOfFrames, w.framesLeftInPoint);
        // Peak skips NaN; a slice holding an infinite sample or one beyond +-kLargestAudioSample
        // is left out, so that one bad sample cannot zero the scale of the whole waveform.
        const float peak = Peak(input, 2 * frames);
        if (peak <= kLargestAudioSample) w.currentPeak = std::max(w.currentPeak, peak);
        input += 2 * std::size_t(frames);
        numberOfFrames -= frames;
        w.framesLeftInPoint -= frames;
        if (w.framesLeftInPoint > 0) continue;
        // The index wraps after one second of points, so the same series of lengths repeats every
        // second.
        w.pointIndex = (w.pointIndex + 1) % kPointsPerSecond;
        w.framesLeftInPoint = w.pointLength[w.pointIndex];
        w.largestPeak = std::max(w.largestPeak, w.currentPeak);
        w.pointPeak[w.pointsDone++] = w.currentPeak;
        w.currentPeak = 0.0f;
    }
}

void Waveform::makeResult() {
    waveformInternals& w = *internals;
    // Only completed points are counted; the peak of a point still in progress is in neither the
    // result nor the scale.
    w.result = AlignedArray<unsigned char>(w.pointsDone);
    const float scale = safeReciprocal(w.largestPeak) * 255.0f;
    for (unsigned p = 0; p < w.pointsDone; ++p) w.result[p] = scaledByte(w.pointPeak[p], scale);
    waveformSize = int(w.pointsDone);
}

unsigned char* Waveform::getPeakWaveform(bool takeOwnership) {
    // Without takeOwnership the internals keep the memory, so the pointer must not be freed by the
    // caller or used after this object is gone.
    return takeOwnership ? internals->result.release() : internals->result.get();
}

}  // namespace Fulgor
