// The coarse tempo estimate: autocorrelation of an envelope, a harmonic score per lag and a tempo
// prior centred on 130 BPM. See BpmDetector.h.
#include <cmath>

#include "analysis/AlignedArray.h"
#include "analysis/BpmDetector.h"
#include "foundation/SampleOps.h"

namespace Fulgor {

namespace {

using analysis::AlignedArray;

// Adds the autocorrelation of the envelope at lags 0 .. lags - 1 (each product sum divided by
// its number of products), normalised to a maximum of 1, to the accumulator.
void addNormalisedAutocorrelation(const float* envelope, unsigned count, unsigned lags, float* accumulator) {
    AlignedArray<float> correlation(lags);
    float largest = 0.0f;
    for (unsigned lag = 0; lag < lags; ++lag) {
        const unsigned products = count - lag;
        correlation[lag] = DotProduct(envelope, envelope + lag, products) / float(products);
        if (correlation[lag] > largest) largest = correlation[lag];
    }
    if (!(largest > 0.0f) || !std::isfinite(largest)) return;
    const float scale = 1.0f / largest;
    for (unsigned lag = 0; lag < lags; ++lag) accumulator[lag] += correlation[lag] * scale;
}

// The mean of the accumulator at the lag and of its maxima around 4, 8, 16 ... times the lag,
// over [v lag - v/4, v lag + v/2), as long as such a window ends within the lags computed.
float harmonicScore(const float* accumulator, unsigned lags, unsigned lag) {
    float sum = accumulator[lag];
    unsigned terms = 1;
    for (unsigned long long v = 4;; v *= 2) {
        const unsigned long long first = v * lag - v / 4, end = v * lag + v / 2;
        if (end > lags) break;
        float best = accumulator[first];
        for (unsigned long long k = first + 1; k < end; ++k)
            if (accumulator[k] > best) best = accumulator[k];
        sum += best;
        ++terms;
    }
    return sum / float(terms);
}

// 1 at 130 BPM, falling to 0 at 30 and at 210 BPM.
float tempoPrior(double bpm) {
    const double distance = std::fabs(130.0 - bpm) * (bpm < 130.0 ? 0.01 : 0.0125);
    const double weight = 1.0 - std::pow(distance, 2.4);
    return weight > 0.0 ? float(weight) : 0.0f;
}

}  // namespace

float bpmDetector::estimate(const float* envelope, const float* secondEnvelope, float pointsPerSecond,
                            unsigned count, float bpmLow, float bpmHigh) {
    if (envelope == nullptr || count == 0 || !(pointsPerSecond > 0.0f) || !(bpmLow > 0.0f) || !(bpmHigh > 0.0f) ||
        !std::isfinite(pointsPerSecond) || !std::isfinite(bpmLow) || !std::isfinite(bpmHigh))
        return 0.0f;
    // Sixteen beats at the lowest tempo, halved until the envelope holds it.
    double length = std::round(60.0 / (0.0625 * double(bpmLow)) * double(pointsPerSecond));
    while (length > double(count)) length = std::floor(length / 2.0);
    const double shortest = std::round(60.0 / double(bpmHigh) * double(pointsPerSecond));
    const double longest = std::round(60.0 / double(bpmLow) * double(pointsPerSecond));
    if (length < longest || longest < shortest) return 0.0f;
    const unsigned lags = unsigned(length);
    const unsigned g = shortest < 1.0 ? 1u : unsigned(shortest), e = unsigned(longest);
    if (e < g) return 0.0f;

    // One spare slot: the longest lag may equal the length, past the last lag computed.
    AlignedArray<float> accumulator(std::size_t(lags) + 1);
    addNormalisedAutocorrelation(envelope, count, lags, accumulator.get());
    if (secondEnvelope != nullptr) addNormalisedAutocorrelation(secondEnvelope, count, lags, accumulator.get());

    AlignedArray<float> score(std::size_t(e) + 2);
    float low = 0.0f, high = 0.0f;
    for (unsigned lag = g; lag <= e; ++lag) {
        score[lag] = harmonicScore(accumulator.get(), lags, lag);
        if (lag == g || score[lag] < low) low = score[lag];
        if (lag == g || score[lag] > high) high = score[lag];
    }
    const float span = high - low;
    const float offset = span > 0.0f ? low : 0.0f, scale = span > 0.0f ? 1.0f / span : 1.0f;
    for (unsigned lag = g; lag <= e; ++lag)
        score[lag] = (score[lag] - offset) * scale * tempoPrior(60.0 * double(pointsPerSecond) / lag);

    // The strict local maxima of the weighted score; the highest wins, the longer lag on ties.
    unsigned bestLag = 0;
    for (unsigned lag = g + 1; lag < e; ++lag) {
        if (!(score[lag] > score[lag - 1] && score[lag] > score[lag + 1])) continue;
        if (bestLag == 0 || score[lag] >= score[bestLag]) bestLag = lag;
    }
    return bestLag == 0 ? 0.0f : float(60.0 * double(pointsPerSecond) / bestLag);
}

}  // namespace Fulgor
