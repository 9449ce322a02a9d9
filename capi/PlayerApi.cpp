// The C interface's player.
#include <climits>
#include <cmath>

#include "capi/Handles.h"
#include "player/AdvancedAudioPlayer.h"

using fulgor_capi::unwrap;

namespace {
// Puts the engine's player behind plain C functions. Apart from the temp folder call, each takes
// the opaque handle, turns it back into the object's address and passes the call on. The handle
// must be a live one from New, since it is dereferenced without a test. Settings are relaxed
// atomic stores, which are indivisible but put no other memory access in order between threads.
constexpr auto relaxed = std::memory_order_relaxed;

// The player the C interface makes: 2 seconds of read-ahead (so its reading threads run), no
// negative seconds, stretch rates 0.501 to 2, no stems.
constexpr uint32_t kBufferSeconds = 2;
constexpr uint32_t kNegativeSeconds = 0;
constexpr float kMinStretchRate = 0.501f, kMaxStretchRate = 2.0f;

// Milliseconds truncated toward zero; durations beyond the int range (a live stream) saturate
// instead of overflowing the conversion, and a value that is not a number gives 0.
int truncatedMs(double ms) {
    // This test has to come first: a NaN fails both comparisons below and would reach the cast,
    // where its conversion to int is undefined.
    if (std::isnan(ms)) return 0;
    if (ms >= double(INT_MAX)) return INT_MAX;
    if (ms <= double(INT_MIN)) return INT_MIN;
    // Only values strictly inside the int range get here, so the cast is defined: 1999.9 gives
    // 1999 and -0.5 gives 0, while 3e9 has already returned 2147483647.
    return static_cast<int>(ms);
}

}  // namespace

extern "C" {

FGAdvancedAudioPlayer* FGAdvancedAudioPlayerNew(unsigned int samplerate, unsigned char cachePointCount) noexcept {
    // Capturing by reference is sound because create() runs the lambda before it returns; the
    // allocation happens inside its try block, so a throw becomes a null handle.
    return fulgor_capi::create([&] {
        return new Fulgor::AdvancedAudioPlayer(samplerate, cachePointCount, kBufferSeconds, kNegativeSeconds,
                                               kMinStretchRate, kMaxStretchRate, false);
    });
}

// Needs the full class definition from AdvancedAudioPlayer.h, as Handles.h only declares the name.
// A null handle is a no-op.
void FGAdvancedAudioPlayerDelete(FGAdvancedAudioPlayer* player) noexcept { delete unwrap(player); }

bool FGAdvancedAudioPlayerGetPlaying(FGAdvancedAudioPlayer* player) noexcept { return unwrap(player)->isPlaying(); }

int FGAdvancedAudioPlayerGetDurationMs(FGAdvancedAudioPlayer* player) noexcept {
    return truncatedMs(unwrap(player)->getDurationMs());
}

double FGAdvancedAudioPlayerGetPositionMs(FGAdvancedAudioPlayer* player) noexcept {
    return unwrap(player)->getPositionMs();
}

void FGAdvancedAudioPlayerOpen(FGAdvancedAudioPlayer* player, const char* path) noexcept {
    unwrap(player)->open(path, nullptr, false, false);
}

void FGAdvancedAudioPlayerOpenHLS(FGAdvancedAudioPlayer* player, const char* url) noexcept {
    unwrap(player)->openHLS(url, nullptr);
}

void FGAdvancedAudioPlayerPlay(FGAdvancedAudioPlayer* player, bool synchronized) noexcept {
    if (synchronized)
        unwrap(player)->playSynchronized();
    else
        unwrap(player)->play();
}

void FGAdvancedAudioPlayerPause(FGAdvancedAudioPlayer* player) noexcept { unwrap(player)->pause(0.0f, 0); }

void FGAdvancedAudioPlayerSeek(FGAdvancedAudioPlayer* player, double percent) noexcept {
    unwrap(player)->seek(percent);
}

void FGAdvancedAudioPlayerSetSamplerate(FGAdvancedAudioPlayer* player, unsigned int samplerate) noexcept {
    unwrap(player)->outputSamplerate.store(samplerate, relaxed);
}

bool FGAdvancedAudioPlayerProcess(FGAdvancedAudioPlayer* player, float* output, bool mix, unsigned int numberOfFrames,
                                  float volume, double bpm, double msElapsedSinceLastBeat, double phase,
                                  double quantum) noexcept {
    Fulgor::AdvancedAudioPlayer* p = unwrap(player);
    // The four sync values are stored before the block is processed, on the same thread, so
    // relaxed order is enough for this call to find them in place. Every call overwrites all four,
    // so the caller must pass them for each block.
    p->syncToBpm.store(bpm, relaxed);
    p->syncToMsElapsedSinceLastBeat.store(msElapsedSinceLastBeat, relaxed);
    p->syncToPhase.store(phase, relaxed);
    p->syncToQuantum.store(quantum, relaxed);
    return p->processStereo(output, mix, numberOfFrames, volume);
}

void FGAdvancedAudioPlayerSetTempFolder(const char* folder) noexcept {
    Fulgor::AdvancedAudioPlayer::setTempFolder(folder);
}

int FGAdvancedAudioPlayerGetLastEvent(FGAdvancedAudioPlayer* player) noexcept {
    return unwrap(player)->getLatestEvent();
}

}  // extern "C"
