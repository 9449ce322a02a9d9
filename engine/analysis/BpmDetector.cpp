// The final tempo: histogram runs over ranges chosen around the coarse estimate, a preference for
// round tempo values, and folding into the caller's range. See BpmDetector.h.
#include "analysis/BpmDetector.h"

#include <cmath>

namespace Fulgor {

namespace {

constexpr int kInvalidScore = -1000;

struct Run {
    float tempo = 0.0f;
    int thousandths = 0;  // -1 marks a result that may not be used
    int score = 0;
    bool valid = false;
};

Run histogramRun(bool merging, const float* peaks, unsigned count, float low, float high) {
    Run run;
    int integerPart = 0;
    run.tempo = bpmDetectorProcess(merging, peaks, nullptr, count, low, high, &integerPart, &run.thousandths);
    return run;
}

// How round a tempo is, from the thousandths of its remainder.
void scoreRoundness(Run& run) {
    const int t = run.thousandths;
    run.valid = run.tempo > 10.0f && t >= 0;
    if (!run.valid)
        run.score = kInvalidScore;
    else if (t == 0)
        run.score = 60;
    else if (t < 30)
        run.score = 55;
    else if (t == 500)
        run.score = 50;
    else if (t >= 471 && t <= 529)
        run.score = 45;
    else if (t % 100 == 0)
        run.score = 40;
    else
        run.score = 0;
}

// Thousandths near one half count as round as an integer when two runs score the same.
int tieThousandths(int t) { return t >= 471 && t <= 529 ? 0 : t; }

// Walks the runs in order: a higher score wins, or the same score with smaller thousandths; an
// invalid first choice gives way to any valid run.
const Run& chooseRun(const Run (&runs)[4]) {
    int choice = 0;
    for (int r = 1; r < 4; ++r) {
        const Run& current = runs[choice];
        const Run& candidate = runs[r];
        if ((!current.valid && candidate.valid) || candidate.score > current.score ||
            (candidate.score == current.score &&
             tieThousandths(candidate.thousandths) < tieThousandths(current.thousandths)))
            choice = r;
    }
    return runs[choice];
}

// Bonuses between the wide run pair (A: 75 .. 150) and the narrow one (B: around the doubled
// estimate): runs of one pair that agree within 1 BPM, and an A tempo that is half a B tempo.
void addAgreementBonuses(Run (&runs)[4]) {
    for (int pair = 0; pair < 4; pair += 2) {
        if (std::fabs(runs[pair].tempo - runs[pair + 1].tempo) < 1.0f) {
            runs[pair].score += 25;
            runs[pair + 1].score += 25;
        }
    }
    for (int a = 0; a < 2; ++a) {
        for (int b = 2; b < 4; ++b) {
            if (std::fabs(runs[a].tempo - runs[b].tempo / 2.0f) < 0.1f) {
                runs[a].score += 20;
                runs[b].score += 20;
            }
        }
    }
}

// Halves above the range and doubles below it; a result below 1 is no tempo.
float foldIntoRange(float bpm, float bpmLow, float bpmHigh) {
    if (!(bpm >= 1.0f)) return 0.0f;
    for (int i = 0; i < 64 && bpm > bpmHigh; ++i) bpm /= 2.0f;
    for (int i = 0; i < 64 && bpm < bpmLow; ++i) bpm *= 2.0f;
    return bpm;
}

}  // namespace

float bpmDetector::process2(const float* peaks, unsigned count, float estimate, float bpmLow, float bpmHigh,
                            float tolerance) {
    if (peaks == nullptr || count < 10) return 0.0f;
    const bool slowEstimate = estimate >= 75.0f && estimate < 100.0f;
    Run runs[4];
    if (slowEstimate || (estimate >= 150.0f && estimate < 200.0f)) {
        // Around a slow or fast estimate: the whole 75 .. 150 range (whose results of 100 or more
        // are not used) and a narrow range around the estimate at the faster octave.
        const float doubled = estimate < 100.0f ? 2.0f * estimate : estimate;
        runs[0] = histogramRun(true, peaks, count, 75.0f, 150.0f);
        runs[1] = histogramRun(false, peaks, count, 75.0f, 150.0f);
        for (int r = 0; r < 2; ++r)
            if (runs[r].tempo >= 100.0f) runs[r].thousandths = -1;
        const float low = std::fmax(150.0f, doubled - tolerance), high = std::fmin(200.0f, doubled + tolerance);
        runs[2] = histogramRun(true, peaks, count, low, high);
        runs[3] = histogramRun(false, peaks, count, low, high);
        for (Run& run : runs) scoreRoundness(run);
        addAgreementBonuses(runs);
    } else {
        float low = bpmLow, high = 75.0f;
        if (!(estimate < 75.0f)) {
            low = estimate - tolerance;
            high = estimate + tolerance;
            if (estimate - tolerance < 100.0f) {
                low = 100.0f;
                high = 104.0f;
            }
            if (estimate + tolerance > 150.0f) {
                low = 146.0f;
                high = 150.0f;
            }
        }
        runs[0] = runs[2] = histogramRun(true, peaks, count, low, high);
        runs[1] = runs[3] = histogramRun(false, peaks, count, low, high);
        for (Run& run : runs) scoreRoundness(run);
    }

    const float bpm = foldIntoRange(chooseRun(runs).tempo, bpmLow, bpmHigh);
    if (slowEstimate) return std::round(bpm * 100.0f) / 100.0f;
    const float nearest = std::round(bpm);
    return std::fabs(bpm - nearest) <= 0.01f ? nearest : bpm;
}

float bpmDetector::processI(const unsigned char* envelope8, unsigned count, float low, float high) {
    if (envelope8 == nullptr || count < 10) return 0.0f;
    int integerPart = 0, thousandths = 0;
    if (low != 0.0f && high != 0.0f) {
        const float merged = bpmDetectorProcess(true, nullptr, envelope8, count, low, high, &integerPart, &thousandths);
        if (thousandths == 0) return merged;
        return bpmDetectorProcess(false, nullptr, envelope8, count, low, high, &integerPart, &thousandths);
    }
    Run runs[4];
    for (int r = 0; r < 4; ++r) {
        runs[r].tempo =
            bpmDetectorProcess(r % 2 == 0, nullptr, envelope8, count, 75.0f, 150.0f, &integerPart, &runs[r].thousandths);
        scoreRoundness(runs[r]);
    }
    return chooseRun(runs).tempo;
}

}  // namespace Fulgor
