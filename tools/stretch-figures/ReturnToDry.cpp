// see ReturnToDry.h
#include "ReturnToDry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Stretchers.h"
#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/TimeStretching.h"
#include "support/HeldTone.h"

namespace figures {

namespace {

// The source a resampler following the same block rates plays at each output frame.
class ResamplerTimeline {
public:
    void addBlock(float rate) {
        const auto& [output, source] = points_.back();
        points_.emplace_back(output + double(kBlockFrames) / double(rate), source + kBlockFrames);
    }
    double sourceAt(double output) const {
        const auto next = std::lower_bound(points_.begin(), points_.end(), std::make_pair(output, -1e300));
        if (next == points_.begin() || next == points_.end()) return std::nan("");
        const auto& [o1, s1] = *next;
        const auto& [o0, s0] = *(next - 1);
        return s0 + (s1 - s0) * (output - o0) / (o1 - o0);
    }
    double outputAtBlock(size_t block) const { return points_[block].first; }

private:
    std::vector<std::pair<double, double>> points_{{0.0, 0.0}};
};

double rmsOf(const std::vector<float>& x, int64_t from, int64_t frames) {
    double sum = 0.0;
    for (int64_t i = 2 * from; i < 2 * (from + frames); ++i) sum += double(x[size_t(i)]) * double(x[size_t(i)]);
    return std::sqrt(sum / double(2 * frames));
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
    Fulgor::TimeStretching ts(static_cast<unsigned int>(m.samplerate), 0.5f);
    ResamplerTimeline timeline;
    std::vector<float> out, block;
    const size_t blocks = m.frames() / kBlockFrames;
    for (size_t b = 0; b < blocks; ++b) {
        const float rate = b < rates.size() ? rates[b] : 1.0f;
        ts.rate = rate;
        Fulgor::AudiopointerlistElement element{};
        if (!Fulgor::copyStereoIntoPoolElement(m.stereo.data() + 2 * b * kBlockFrames, kBlockFrames, element)) break;
        element.positionFrames = static_cast<int32_t>(b * kBlockFrames);
        element.lengthSamples = float(kBlockFrames);
        ts.advancedProcess(&element);
        timeline.addBlock(rate);
        const int ready = ts.getOutputLengthFrames();
        block.resize(2 * size_t(ready));
        if (ready > 0 && ts.getOutput(block.data(), ready)) out.insert(out.end(), block.begin(), block.end());
    }
    DryFigures f;
    const int64_t sr = m.samplerate, outFrames = int64_t(out.size() / 2);
    const int64_t delay = outFrames - int64_t(blocks * kBlockFrames);  // of the dry input at the end
    const int64_t back = int64_t(timeline.outputAtBlock(rates.size()));
    auto dryAt = [&](int64_t o, int c) { return m.stereo[size_t(2 * (o - delay) + c)]; };
    // The dry input for good from `dry` on: scanned back from the end.
    int64_t dry = outFrames, exactFrom = outFrames;
    while (dry > delay && dry > back - sr) {
        const int64_t o = dry - 1;
        const float dl = out[size_t(2 * o)] - dryAt(o, 0), dr = out[size_t(2 * o + 1)] - dryAt(o, 1);
        if (std::fabs(dl) > 1e-6f || std::fabs(dr) > 1e-6f) break;
        if (exactFrom == dry && dl == 0.0f && dr == 0.0f) exactFrom = o;
        dry = o;
    }
    if (dry < outFrames - sr) {
        f.backToDryMs = 1000.0 * double(dry - back) / double(sr);
        f.bitExact = exactFrom == dry;
    }
    // Against the input at the lag that matches best over the first second (the stretch may have
    // left the tone at another phase than the dry input's).
    const int64_t measured = back + sr, measuredEnd = std::min(outFrames, back + 9 * sr);
    const double expected = timeline.sourceAt(double(measured));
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
    double signal = 0.0, error = 0.0;
    for (int64_t o = measured; o < measuredEnd && o - lag < int64_t(m.frames()); ++o)
        for (int c = 0; c < 2; ++c) {
            const double d = m.stereo[size_t(2 * (o - lag) + c)];
            const double e = double(out[size_t(2 * o + c)]) - d;
            signal += d * d;
            error += e * e;
        }
    f.snrAfterDb = 10.0 * std::log10(signal / std::max(error, 1e-30));
    // The crossover: from the return until 50 ms after the dry input took over (or 0.5 s).
    const int64_t window = sr / 100, until = std::min(outFrames - window, f.backToDryMs >= 0 ? dry + sr / 20 : back + sr / 2);
    for (int64_t o = back; o < until; o += window) {
        const double source = timeline.sourceAt(double(o));
        const int64_t s = std::isfinite(source) ? int64_t(std::lround(source)) : o - delay;
        if (s < 0 || s + window > int64_t(m.frames())) continue;
        const double db = 20.0 * std::log10(rmsOf(out, o, window) / rmsOf(m.stereo, s, window));
        f.lowest10msDb = std::min(f.lowest10msDb, db);
        f.highest10msDb = std::max(f.highest10msDb, db);
    }
    if (isTone) {
        std::vector<float> left(static_cast<size_t>(outFrames));
        for (int64_t o = 0; o < outFrames; ++o) left[size_t(o)] = out[size_t(2 * o)];
        const int64_t from = back - sr / 2, to = std::min(outFrames, until + sr / 2);
        const fulgortest::toneTrack t = fulgortest::trackTone(left, 440.0, double(sr), from, to, sr / 1000);
        f.worstCents = fulgortest::worstWindowCents(t, 440.0, double(sr), from, to, sr / 20);
        for (size_t i = 10; i < t.phase.size(); ++i) f.largestStep = std::max(f.largestStep, std::fabs(t.phase[i] - t.phase[i - 10]));
    }
    return f;
}

}  // namespace figures
