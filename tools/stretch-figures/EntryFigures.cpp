// see EntryFigures.h
#include "EntryFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"
#include "support/StretchedLevel.h"

namespace figures {

namespace {

constexpr int kFeedFrames = 64;     // at most one analysis frame per call at the rates measured
constexpr size_t kWindow = 256;
// A recording's level swings from one 256-frame window to the next with its low notes' waveforms
// (aacPlusv2.wav's input by 4 to 8 dB at 2 s): against the same passage played without the
// silence, whose notes' phases the stretch leaves elsewhere, those windows measure the phases too.
// It is also measured in windows four times as long.
constexpr size_t kRecordingWindow = 1024;
constexpr double kLeadSeconds = 2.0;
constexpr double kAfterSeconds = 2.5;
constexpr double kMeasuredSeconds = 0.5;

struct Traced {
    std::vector<float> output;
    double largestStepDb = 0;
};

// Runs the input through a stretcher in small blocks, reading the hold's gain after every call
// that synthesised exactly one frame (the output grew by the last hop).
Traced stretchTraced(const std::vector<float>& input, int samplerate, float rate, int cents) {
    Fulgor::TimeStretching ts(static_cast<unsigned int>(samplerate), 0.5f);
    ts.rate = rate;
    ts.pitchShiftCents = cents;
    const Fulgor::stretchInternals& s = *ts.internals;
    std::vector<float> padded = input;
    padded.resize(padded.size() + 2 * 8192, 0.0f);
    Traced t;
    std::vector<float> block;
    double lastFrames = 0.0;
    float lastGain = 1.0f;
    for (size_t pos = 0; pos + kFeedFrames <= padded.size() / 2; pos += kFeedFrames) {
        Fulgor::AudiopointerlistElement element{};
        if (!Fulgor::copyStereoIntoPoolElement(padded.data() + 2 * pos, kFeedFrames, element)) continue;
        element.positionFrames = static_cast<int32_t>(pos);
        element.lengthSamples = float(kFeedFrames);
        ts.advancedProcess(&element);
        if (s.outputFrames != lastFrames) {
            if (s.outputFrames - lastFrames == double(s.previousSynthesisHop))
                t.largestStepDb = std::max(t.largestStepDb, std::fabs(20.0 * std::log10(double(s.level.gain) / double(lastGain))));
            lastFrames = s.outputFrames;
            lastGain = s.level.gain;
        }
        const int ready = ts.getOutputLengthFrames();
        block.resize(2 * size_t(ready));
        if (ready > 0 && ts.getOutput(block.data(), ready)) t.output.insert(t.output.end(), block.begin(), block.end());
    }
    return t;
}

std::vector<float> framesOf(const Material& m, double fromSeconds, double toSeconds) {
    const size_t from = size_t(fromSeconds * m.samplerate), to = std::min(m.frames(), size_t(toSeconds * m.samplerate));
    return {m.stereo.begin() + long(2 * from), m.stereo.begin() + long(2 * to)};
}

// The window of the first kMeasuredSeconds after the entry furthest from its reference level (its
// sign kept). A stationary material's reference is its own steady level from 0.5 s after the
// entry on; any other's the same passage played without the silence, window by window.
double worstWindow(const std::vector<float>& entry, size_t entryAt, const std::vector<float>* plain, size_t plainAt,
                   int samplerate, float rate, size_t window) {
    const size_t measured = size_t(kMeasuredSeconds * samplerate);
    std::vector<double> reference;  // per window
    if (plain == nullptr) {
        const size_t from = entryAt + size_t(0.5 * samplerate), to = entryAt + size_t((kAfterSeconds - 0.3) * samplerate / double(rate));
        reference.assign(measured / window, fulgortest::stereoPower(entry, from, to));
    } else {
        for (size_t k = 0; k < measured / window; ++k)
            reference.push_back(fulgortest::stereoPower(*plain, plainAt + k * window, plainAt + (k + 1) * window));
    }
    double mean = 0.0;
    for (double r : reference) mean += r / double(reference.size());
    double worst = 0.0;
    for (size_t k = 0; k < reference.size(); ++k) {
        if (reference[k] < 1e-3 * mean) continue;  // a pause
        const double db = fulgortest::decibels(
            fulgortest::stereoPower(entry, entryAt + k * window, entryAt + (k + 1) * window) / reference[k]);
        if (std::fabs(db) > std::fabs(worst)) worst = db;
    }
    return worst;
}

}  // namespace

EntryFigure entryAfterSilence(const Material& m, double silenceSeconds, float rate, int cents, bool stationary) {
    const int sr = m.samplerate;
    std::vector<float> input = framesOf(m, 0.0, kLeadSeconds);
    input.resize(input.size() + 2 * size_t(silenceSeconds * sr), 0.0f);
    const std::vector<float> rest = framesOf(m, kLeadSeconds, kLeadSeconds + kAfterSeconds);
    input.insert(input.end(), rest.begin(), rest.end());
    const Traced entry = stretchTraced(input, sr, rate, cents);
    const size_t entryAt = size_t(std::ceil((kLeadSeconds + silenceSeconds) * sr / double(rate)));
    EntryFigure f;
    f.largestStepDb = entry.largestStepDb;
    if (stationary) {
        f.worstDb = worstWindow(entry.output, entryAt, nullptr, 0, sr, rate, kWindow);
        return f;
    }
    const Traced plain = stretchTraced(framesOf(m, 0.0, kLeadSeconds + kAfterSeconds), sr, rate, cents);
    const size_t plainAt = size_t(std::ceil(kLeadSeconds * sr / double(rate)));
    f.worstDb = worstWindow(entry.output, entryAt, &plain.output, plainAt, sr, rate, kWindow);
    f.worstLongDb = worstWindow(entry.output, entryAt, &plain.output, plainAt, sr, rate, kRecordingWindow);
    return f;
}

}  // namespace figures
