// see ReturnToDry.h
#include "ReturnToDry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Stretchers.h"
#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/TimeStretching.h"
#include "support/DryReturn.h"
#include "support/HeldTone.h"

namespace figures {

namespace {

struct Run {
    std::vector<float> out;
    fulgortest::SourceTimeline resampler;  // where a resampler following the same block rates plays each source frame
    fulgortest::SourceTimeline sounding;   // where the stretcher says its output sounds
    double returnAt = 0;                   // where the resampler plays the first block past the rates
};

Run stretchRun(const Material& m, const std::vector<float>& rates) {
    Fulgor::TimeStretching ts(static_cast<unsigned int>(m.samplerate), 0.5f);
    Run run;
    run.resampler.add(0.0, 0.0);
    std::vector<float> block;
    const size_t blocks = m.frames() / kBlockFrames;
    for (size_t b = 0; b < blocks; ++b) {
        const float rate = b < rates.size() ? rates[b] : 1.0f;
        ts.rate = rate;
        Fulgor::AudiopointerlistElement element{};
        if (!Fulgor::copyStereoIntoPoolElement(m.stereo.data() + 2 * b * kBlockFrames, kBlockFrames, element)) break;
        element.positionFrames = static_cast<int32_t>(b * kBlockFrames);
        element.lengthSamples = float(kBlockFrames);
        ts.advancedProcess(&element);
        const auto [output, source] = run.resampler.last();
        if (b == rates.size()) run.returnAt = output;
        run.resampler.add(output + double(kBlockFrames) / double(rate), source + kBlockFrames);
        const int ready = ts.getOutputLengthFrames();
        if (ready <= 0) continue;
        const double sounds = ts.outputList->sourcePositionAt(0);
        if (std::isfinite(sounds)) run.sounding.add(double(run.out.size() / 2), sounds);
        block.resize(2 * size_t(ready));
        if (ts.getOutput(block.data(), ready)) run.out.insert(run.out.end(), block.begin(), block.end());
    }
    return run;
}

// The signal-to-error ratio of [from, to) against the input `lag` frames earlier.
double snrAtLag(const std::vector<float>& out, const Material& m, int64_t from, int64_t to, int64_t lag) {
    double signal = 0.0, error = 0.0;
    for (int64_t o = std::max(from, lag); o < to && o - lag < int64_t(m.frames()); ++o)
        for (int c = 0; c < 2; ++c) {
            const double d = m.stereo[size_t(2 * (o - lag) + c)];
            const double e = double(out[size_t(2 * o + c)]) - d;
            signal += d * d;
            error += e * e;
        }
    return 10.0 * std::log10(signal / std::max(error, 1e-300));
}

}  // namespace

std::vector<float> stepBackToOne(int samplerate) {
    const int second = samplerate / kBlockFrames;
    std::vector<float> r(size_t(second), 1.0f);
    r.insert(r.end(), size_t(2 * second), 0.95f);
    return r;
}

std::vector<float> pullFromOne(int samplerate, double offsetMs) {
    std::vector<float> r(size_t(samplerate / kBlockFrames), 1.0f);
    for (double left = offsetMs; std::fabs(left) >= 0.2;) {
        const double nudge = std::clamp(left / 200.0, -0.015, 0.015);
        r.push_back(static_cast<float>(1.0 + nudge));
        left -= nudge * kBlockFrames * 1000.0 / samplerate;
    }
    return r;
}

DryFigures returnToDry(const Material& m, const std::vector<float>& rates, bool isTone) {
    const Run run = stretchRun(m, rates);
    const std::vector<float>& out = run.out;
    DryFigures f;
    const int64_t sr = m.samplerate, outFrames = int64_t(out.size() / 2);
    const int64_t delay = outFrames - int64_t((m.frames() / kBlockFrames) * kBlockFrames);  // of the dry input at the end
    const int64_t back = int64_t(run.returnAt);
    // The input from `dry` on, to within 1e-6 (the input that a stretch held in mid/side goes out
    // with the rounding of that conversion), and bit for bit from `exact` on.
    const int64_t exact = fulgortest::dryRunStart(out, m.stereo, delay, 0.0f, back - sr, outFrames);
    const int64_t dry = fulgortest::dryRunStart(out, m.stereo, delay, 1e-6f, back - sr, exact);
    if (exact < outFrames - sr) {
        f.backToDryMs = 1000.0 * double(dry - back) / double(sr);
        f.bitExactMs = 1000.0 * double(exact - back) / double(sr);
    }
    // Against the input at the lag that matches best over the first second (the stretch may have
    // left the tone at another phase than the dry input's), or at the dry input's own.
    const int64_t measured = back + sr, measuredEnd = std::min(outFrames, back + 9 * sr);
    const double expected = run.resampler.sourceAt(double(measured));
    const int64_t around = std::isfinite(expected) ? measured - int64_t(std::lround(expected)) : delay;
    int64_t lag = around;
    double best = -1e300;
    for (int64_t l = around - 1024; l <= around + 1024; ++l) {
        double sum = 0.0;
        for (int64_t o = measured; o < measured + sr / 4 && o - l + 1 < int64_t(m.frames()); ++o)
            sum += double(out[size_t(2 * o)]) * double(m.stereo[size_t(2 * (o - l))]);
        if (sum > best) {
            best = sum;
            lag = l;
        }
    }
    f.snrAfterDb = std::max(snrAtLag(out, m, measured, measuredEnd, lag), snrAtLag(out, m, measured, measuredEnd, delay));
    // The crossover: from the return until 50 ms after the dry input took over (or 0.5 s).
    const int64_t until = std::min(outFrames, f.backToDryMs >= 0 ? dry + sr / 20 : back + sr / 2);
    const fulgortest::LevelRange crossover = fulgortest::windowLevels(out, m.stereo, run.sounding, int(sr), back, until);
    const fulgortest::LevelRange stretch = fulgortest::windowLevels(out, m.stereo, run.sounding, int(sr), back - sr / 2, back);
    f.lowest10msDb = crossover.lowestDb;
    f.highest10msDb = crossover.highestDb;
    f.stretchLowestDb = stretch.lowestDb;
    f.stretchHighestDb = stretch.highestDb;
    if (isTone) {
        std::vector<float> left(static_cast<size_t>(outFrames));
        for (int64_t o = 0; o < outFrames; ++o) left[size_t(o)] = out[size_t(2 * o)];
        const int64_t from = back - sr / 2, to = std::min(outFrames, until + sr / 2);
        const fulgortest::toneTrack t = fulgortest::trackTone(left, 440.0, double(sr), from, to, sr / 1000);
        f.worstCents = fulgortest::worstWindowCents(t, 440.0, double(sr), from, to, sr / 20);
        f.largestStep = fulgortest::largestPhaseChange(t, from, to, sr / 100);
    }
    return f;
}

}  // namespace figures
