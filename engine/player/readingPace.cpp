// see readingPace.h
#include "player/readingPace.h"

#include <algorithm>
#include <cmath>

namespace Fulgor {

namespace {

uint64_t dueAt(uint64_t frames, uint64_t inFrames) {
    return inFrames == readingPace::noForecast ? readingPace::noForecast : frames + inFrames;
}

// seconds (>= 0) limited to [shortest, longest].
paceFollower::clock::duration limitedSleep(double seconds, paceFollower::clock::duration shortest,
                                           paceFollower::clock::duration longest) {
    seconds = std::min(seconds, std::chrono::duration<double>(longest).count());
    const auto sleep = std::chrono::duration_cast<paceFollower::clock::duration>(std::chrono::duration<double>(seconds));
    return std::max(sleep, shortest);
}

}  // namespace

void publishPaceAUTHREAD(readingPace* pace, uint32_t blockFrames, uint32_t outputSamplerate, float speed,
                         uint64_t readInFrames, uint64_t shadowInFrames) {
    const uint64_t frames = pace->outputFrames.load(std::memory_order_relaxed) + blockFrames;
    pace->blockFrames.store(blockFrames, std::memory_order_relaxed);
    pace->outputSamplerate.store(outputSamplerate, std::memory_order_relaxed);
    pace->speed.store(speed, std::memory_order_relaxed);
    pace->readDue.store(dueAt(frames, readInFrames), std::memory_order_relaxed);
    pace->shadowDue.store(dueAt(frames, shadowInFrames), std::memory_order_relaxed);
    pace->outputFrames.store(frames, std::memory_order_relaxed);
}

paceFollower::clock::duration paceFollower::longestSleep(double blockSeconds, bool moving) const {
    if (!moving || role == watch::none) return maximumSleep;
    // A jump the audio thread asks for itself can come with any block: the watcher looks for it.
    if (role == watch::watcher) return limitedSleep(blockSeconds, shortestWatch, maximumSleep);
    return watchedMaximumSleep;
}

void paceFollower::beEager(const readingPace& pace, clock::time_point now) {
    const uint64_t block = std::max<uint32_t>(pace.blockFrames.load(std::memory_order_relaxed), 1);
    eagerUntilFrames = pace.outputFrames.load(std::memory_order_relaxed) + 2 * block;
    eagerUntil = now + eagerLimit;
}

paceFollower::clock::duration paceFollower::nextSleep(const readingPace& pace, const std::atomic<uint64_t>& due,
                                                      clock::time_point now, int64_t answeredFrames) {
    const uint64_t frames = pace.outputFrames.load(std::memory_order_relaxed);
    if (frames != lastFrames) {
        lastFrames = frames;
        lastProgress = now;
        unchangedLooks = 0;
    } else if (unchangedLooks < 16) {
        unchangedLooks++;
    }
    if (now - windowStart >= rateWindow) {
        const double seconds = std::chrono::duration<double>(now - windowStart).count();
        measuredRate = frames >= windowFrames ? double(frames - windowFrames) / seconds : 0.0;
        windowFrames = frames;
        windowStart = now;
    }
    const double block = pace.blockFrames.load(std::memory_order_relaxed);
    const double rate = std::max(double(pace.outputSamplerate.load(std::memory_order_relaxed)), measuredRate);
    // Looks that found no new block back off.
    const double backOff = double(1 << unchangedLooks);
    if (now < eagerUntil && frames < eagerUntilFrames)
        return rate > 0 ? limitedSleep(block / rate, minimumSleep, eagerLookInterval) : clock::duration(eagerLookInterval);
    uint64_t dueFrames = due.load(std::memory_order_relaxed);
    // A position that stands still while a request is due waits for this answer: no move on.
    const double speed = double(pace.speed.load(std::memory_order_relaxed));
    if (answeredFrames > 0 && dueFrames != readingPace::noForecast && speed > 0)
        dueFrames = std::max(dueFrames, frames) + uint64_t(std::ceil(double(answeredFrames) / speed));
    // The host has not rendered for a while (it is not running the player), or nothing is
    // foreseen: only a request the forecast does not show can come, and it waits at most this long.
    const bool hostIdle = now - lastProgress > maximumSleep;
    if (hostIdle || rate <= 0) return maximumSleep;
    const auto longest = longestSleep(block / rate, speed > 0);
    if (dueFrames == readingPace::noForecast) return longest;
    // The request goes out at the end of the block that reaches the mark.
    const double remaining = double(dueFrames > frames ? dueFrames - frames : 0) + block;
    return limitedSleep(backOff * remaining / rate, minimumSleep, longest);
}

}  // namespace Fulgor
