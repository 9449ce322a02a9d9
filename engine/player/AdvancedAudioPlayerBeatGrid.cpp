// The player's beat-grid arithmetic over its public fields: the grid starts at firstBeatMs and
// has one beat every 60000 / originalBPM ms and a bar every four beats; below 10 BPM there is no
// grid.
#include <cmath>

#include "player/AdvancedAudioPlayer.h"
#include "player/playerPhase.h"

namespace Fulgor {

namespace {

constexpr double lowestGridBpm = 10.0;
constexpr int beatsPerBar = 4;

struct beatGrid {
    double firstBeatMs;
    double beatMs;
};

bool gridOf(double bpm, double firstBeatMs, beatGrid* grid) {
    if (!(bpm >= lowestGridBpm) || !std::isfinite(bpm)) return false;
    grid->firstBeatMs = firstBeatMs < -1.0 || !std::isfinite(firstBeatMs) ? 0.0 : firstBeatMs;
    grid->beatMs = 60000.0 / bpm;
    return true;
}

// Of two candidates the earlier wins only when strictly closer.
double closer(double ms, double earlier, double later) {
    return std::fabs(ms - earlier) < std::fabs(later - ms) ? earlier : later;
}

// Raises a negative position by whole steps until it is 0 or more.
double raiseToZero(double value, double step) {
    if (value >= 0.0) return value;
    return value + std::ceil(-value / step) * step;
}

}  // namespace

uint8_t AdvancedAudioPlayer::closestBeatIndex(double ms) const {
    beatGrid grid;
    if (!gridOf(originalBPM.load(std::memory_order_relaxed), firstBeatMs.load(std::memory_order_relaxed), &grid))
        return 0;
    const double beats = std::floor((ms - grid.firstBeatMs) / grid.beatMs);
    if (!std::isfinite(beats)) return 0;
    // The grid continues before the first beat: beat -1 is the fourth of the bar before.
    const double inBar = beats - std::floor(beats / beatsPerBar) * beatsPerBar;
    return static_cast<uint8_t>(1 + static_cast<int>(inBar));
}

double AdvancedAudioPlayer::closestBeatMs(double ms, uint8_t beatIndex) const {
    beatGrid grid;
    if (!gridOf(originalBPM.load(std::memory_order_relaxed), firstBeatMs.load(std::memory_order_relaxed), &grid))
        return ms;
    const double beat = grid.beatMs;
    if (beatIndex == 0) {
        const double previous = std::floor((ms - grid.firstBeatMs) / beat) * beat + grid.firstBeatMs;
        return raiseToZero(closer(ms, previous, previous + beat), beat);
    }
    const double bar = beat * beatsPerBar;
    const double m = std::floor((ms - grid.firstBeatMs) / bar) * bar + grid.firstBeatMs + (beatIndex - 1) * beat;
    double result;
    if (m > ms) result = m - bar < grid.firstBeatMs ? m : closer(ms, m - bar, m);
    else result = closer(ms, m, m + bar);
    return raiseToZero(result, bar);
}

double AdvancedAudioPlayer::getMsDifference(double phase, double quantum) const {
    if (!std::isfinite(phase) || phase < 0.0 || phase > 1.0 || !std::isfinite(quantum) || !(quantum > 0.0)) {
        phase = 0.0;
        quantum = 1.0;
    }
    const double ownPhase = st().phase.load(std::memory_order_relaxed);
    const double ownQuantum = st().quantum.load(std::memory_order_relaxed);
    if (ownQuantum <= 0.0 || ownPhase < 0.0) return 0.0;
    const double difference = nearestPhaseDifference(ownPhase, ownQuantum, phase, quantum, &quantum);
    const double bpm = originalBPM.load(std::memory_order_relaxed);
    const double beatMs = bpm > 0.0 ? 60000.0 / bpm : 0.0;
    return beatMs * quantum * difference;
}

}  // namespace Fulgor
