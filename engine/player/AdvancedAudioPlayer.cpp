// see AdvancedAudioPlayer.h: construction, opening, getters and status texts. The command
// operations are in AdvancedAudioPlayerCommands.cpp, the beat-grid arithmetic in
// AdvancedAudioPlayerBeatGrid.cpp, the temporary folder in PlayerTempFolder.cpp.
#include "player/AdvancedAudioPlayer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>

#include "decoder/AudioInMemory.h"
#include "decoder/Decoder.h"
#include "player/playerLimits.h"
#include "player/playerProcess.h"

namespace Fulgor {

namespace {

// The wait applies only while another opener is resetting the block or the audio thread is
// completing an open; a free lock or a waiting open is claimed at once.
constexpr std::chrono::milliseconds openLockRetry{20};
constexpr char hlsPrefix[] = "hls://";
// sizeof counts the terminating zero, so 7 bytes give a prefix length of 6.
constexpr size_t hlsPrefixLength = sizeof(hlsPrefix) - 1;
// The longest path openMemory builds is 9 + 10 + 1 characters, up to 20 address digits and the
// terminating zero, 41 bytes in all.
constexpr size_t memoryPathBytes = 128;

// Loads one field with no ordering against the others, so two consecutive calls may return values
// that belong to different blocks. A caller needing a consistent pair cannot get it from here.
template <typename T>
T relaxed(const std::atomic<T>& value) {
    return value.load(std::memory_order_relaxed);
}

}  // namespace

// The order matters: the ring is initialised before resetStatusForOpen, which discards its
// commands, and the process is created last because it receives pointers to a block that must
// already be in its starting state.
AdvancedAudioPlayer::AdvancedAudioPlayer(uint32_t samplerate, uint8_t cachePointCount, uint32_t bufferSeconds,
                                         uint32_t negativeSeconds, float minStretchRate, float maxStretchRate,
                                         bool stems)
    : outputSamplerate(samplerate), shared(new playerSharedBlock{}) {
    initializeCommandRing(&rw().ring);
    st().negativeSeconds.store(negativeSeconds == 0 ? 1 : negativeSeconds, std::memory_order_relaxed);
    // Required by the reset, but its answer is of no use here, since no source was open before.
    bool previousWasStems = false;
    resetStatusForOpen(&previousWasStems);
    st().process = new playerProcess(&rw(), &st(), this, cachePointCount, bufferSeconds, minStretchRate,
                                     maxStretchRate, stems);
}

AdvancedAudioPlayer::~AdvancedAudioPlayer() {
    // The process holds pointers into the shared block, so it has to go first.
    delete st().process;
    delete shared;
}

// ---- opening ------------------------------------------------------------------------------------

void AdvancedAudioPlayer::claimOpenLock() {
    std::atomic<int32_t>& lock = rw().openLock;
    for (;;) {
        // A failed exchange overwrites expected with the state it found, so it is set again before
        // each attempt.
        int32_t expected = openLockState::free;
        if (lock.compare_exchange_strong(expected, openLockState::resetting, std::memory_order_acq_rel)) return;
        // An earlier open that no block has taken up yet is replaced, so an open never waits
        // for an audio thread that may not be running.
        expected = openLockState::waitingForAudioThread;
        if (lock.compare_exchange_strong(expected, openLockState::resetting, std::memory_order_acq_rel)) return;
        std::this_thread::sleep_for(openLockRetry);
    }
}

// Returns the player to the state of having no source. The stems flag is handed back through the
// pointer before being cleared, because the process needs to know what it is replacing. Of the
// public settings only the tempo and the first beat are reset, as they describe the source; rate,
// pitch and sync settings carry over to the next one.
void AdvancedAudioPlayer::resetStatusForOpen(bool* previousWasStems) {
    readwriteByPublicMethodsStruct& w = rw();
    readonlyByPublicMethodsStruct& s = st();
    originalBPM.store(0.0, std::memory_order_relaxed);
    firstBeatMs.store(0.0, std::memory_order_relaxed);
    *previousWasStems = relaxed(s.stems);
    s.fullyDownloadedFilePath.store(nullptr, std::memory_order_relaxed);
    for (auto* field : {&s.positionMs, &s.audioStartMs, &s.audioEndMs, &s.durationMs, &s.quantum,
                        &s.msUntilSyncStart, &s.msUntilSyncJump})
        field->store(0.0, std::memory_order_relaxed);
    for (auto* field : {&w.displayPositionMs, &w.slipReturnPositionMs, &w.bendOffsetMs})
        field->store(0.0, std::memory_order_relaxed);
    for (auto* field : {&w.displayPositionPercent, &s.bufferedStartPercent, &s.bufferedEndPercent, &s.beatIndex})
        field->store(0.0f, std::memory_order_relaxed);
    s.currentHlsBps.store(0, std::memory_order_relaxed);
    for (auto* field : {&s.openErrorCode, &s.durationFrames, &s.loopStartFrame})
        field->store(0, std::memory_order_relaxed);
    s.phase.store(-1.0, std::memory_order_relaxed);
    // Zero would mean exactly on a beat, so the absence of a beat needs a value outside the normal
    // range.
    s.msElapsedSinceLastBeat.store(-1.0, std::memory_order_relaxed);
    s.pitchBendPercent.store(1.0f, std::memory_order_relaxed);
    s.loopEndFrame.store(endlessFrame, std::memory_order_relaxed);
    for (auto* flag : {&s.waitingForBuffering, &s.live, &s.stems, &w.eofRecently, &w.playing, &w.playRequested,
                       &w.slipping, &w.scratching, &w.reverse, &w.looping})
        flag->store(false, std::memory_order_relaxed);
    // Clearing the first character is enough to make each name and colour read as an empty string.
    for (int i = 0; i < stemCount; i++) s.stemNames[i][0] = s.stemColors[i][0] = 0;
    // Commands still queued were meant for the previous source and must not act on the new one.
    discardQueuedCommands(&w.ring);
}

void AdvancedAudioPlayer::open(const char* path, int32_t offset, int32_t length, httpRequest* request,
                               bool detectSilenceAtStart, bool detectSilenceAtEnd) {
    // The prefix comparison below must not be given a null pointer.
    if (path == nullptr) path = "-";
    while (strncasecmp(path, hlsPrefix, hlsPrefixLength) == 0) {
        path += hlsPrefixLength;
        offset = hlsOffsetMarker;
        length = 0;
        detectSilenceAtStart = detectSilenceAtEnd = false;
    }
    // From here until the final store this thread alone may reset the block and hand work to the
    // process.
    claimOpenLock();
    bool previousWasStems = false;
    resetStatusForOpen(&previousWasStems);
    st().latestEvent.store(playerEvent::opening, std::memory_order_relaxed);
    st().hls.store(offset == hlsOffsetMarker, std::memory_order_relaxed);
    // Without this, an open that replaces one whose opening event was already returned would go
    // unreported, as getLatestEvent compares values only.
    rw().lastReturnedEvent.store(playerEvent::none, std::memory_order_relaxed);
    st().process->open(previousWasStems, path, offset, length, request, detectSilenceAtStart, detectSilenceAtEnd);
    // Publishes everything the open reset and prepared to the block that completes it.
    rw().openLock.store(openLockState::waitingForAudioThread, std::memory_order_seq_cst);
}

// Offset 0 is not the HLS marker, so the source is treated as HLS only when the path carries the
// prefix.
void AdvancedAudioPlayer::open(const char* path, httpRequest* request, bool detectSilenceAtStart,
                               bool detectSilenceAtEnd) {
    open(path, 0, 0, request, detectSilenceAtStart, detectSilenceAtEnd);
}

// The marker alone selects HLS, so the url needs no prefix.
void AdvancedAudioPlayer::openHLS(const char* url, httpRequest* request) {
    open(url, hlsOffsetMarker, 0, request, false, false);
}

void AdvancedAudioPlayer::openMemory(void* memory, bool detectSilenceAtStart, bool detectSilenceAtEnd) {
    // The sample rate is read only from an object this process made and still holds; any other
    // address becomes an "audiofile" path that the decoder refuses without touching it.
    unsigned samplerate = 0;
    const bool raw = memory != nullptr && AudioInMemory::samplerateIfLive(memory, &samplerate) && samplerate > 0;
    char path[memoryPathBytes];
    std::snprintf(path, sizeof(path), "memory://%s.%" PRIuPTR, raw ? "raw_pcm_16" : "audiofile",
                  reinterpret_cast<uintptr_t>(memory));
    open(path, 0, 0, nullptr, detectSilenceAtStart, detectSilenceAtEnd);
}

void AdvancedAudioPlayer::openPCM16AudioInMemory(void* pcm, uint32_t samplerate, uint32_t frames,
                                                 bool detectSilenceAtStart, bool detectSilenceAtEnd) {
    // Retain count 0: the player's reader holds the one reference and frees the object (but not
    // the caller's frames) at the next open.
    void* memory = AudioInMemory::create(0, samplerate, frames, true);
    // The frames are attached before the open, so the object is complete by the time anything can
    // read it.
    AudioInMemory::appendBorrowed(memory, pcm, frames);
    openMemory(memory, detectSilenceAtStart, detectSilenceAtEnd);
}

// ---- getters ------------------------------------------------------------------------------------

bool AdvancedAudioPlayer::isPlaying() const { return relaxed(rw().playing); }
bool AdvancedAudioPlayer::isReverse() const { return relaxed(rw().reverse); }
bool AdvancedAudioPlayer::isLooping() const { return relaxed(rw().looping); }
bool AdvancedAudioPlayer::isPerformingSlip() const { return relaxed(rw().slipping); }
bool AdvancedAudioPlayer::isScratching() const { return relaxed(rw().scratching); }
bool AdvancedAudioPlayer::isWaitingForBuffering() const { return relaxed(st().waitingForBuffering); }
bool AdvancedAudioPlayer::isStems() const { return relaxed(st().stems); }
double AdvancedAudioPlayer::getPositionMs() const { return relaxed(st().positionMs); }
// This and getPositionMs read separate fields in different halves of the block, so they can differ
// at a given moment.
double AdvancedAudioPlayer::getDisplayPositionMs() const { return relaxed(rw().displayPositionMs); }
double AdvancedAudioPlayer::afterSlipModeWillJumpBackToPositionMs() const { return relaxed(rw().slipReturnPositionMs); }
float AdvancedAudioPlayer::getDisplayPositionPercent() const { return relaxed(rw().displayPositionPercent); }

int32_t AdvancedAudioPlayer::getDisplayPositionSeconds() const {
    const double seconds = relaxed(rw().displayPositionMs) * 0.001;
    // Converting an out-of-range double to an integer is undefined. The negated test also catches
    // NaN, for which both comparisons are false.
    if (!(seconds > -2147483648.0 && seconds < 2147483648.0)) return 0;
    // Truncates towards zero: -1500 ms gives -1, not -2.
    return static_cast<int32_t>(seconds);
}

double AdvancedAudioPlayer::getDurationMs() const { return relaxed(st().durationMs); }

uint32_t AdvancedAudioPlayer::getDurationSeconds() const {
    const double ms = relaxed(st().durationMs);
    // A negative duration has no unsigned equivalent and is reported as the largest value.
    if (ms < 0) return 4294967295u;
    const double seconds = std::floor(ms * 0.001);
    // 61999 ms gives 61. NaN fails the comparison and, like a duration too large to fit, yields
    // the maximum.
    return seconds < 4294967295.0 ? static_cast<uint32_t>(seconds) : 4294967295u;
}

double AdvancedAudioPlayer::getAudioStartMs() const { return relaxed(st().audioStartMs); }
double AdvancedAudioPlayer::getAudioEndMs() const { return relaxed(st().audioEndMs); }
float AdvancedAudioPlayer::getBufferedStartPercent() const { return relaxed(st().bufferedStartPercent); }
float AdvancedAudioPlayer::getBufferedEndPercent() const { return relaxed(st().bufferedEndPercent); }
uint32_t AdvancedAudioPlayer::getCurrentHLSBPS() const { return relaxed(st().currentHlsBps); }
double AdvancedAudioPlayer::getMsElapsedSinceLastBeat() const { return relaxed(st().msElapsedSinceLastBeat); }
double AdvancedAudioPlayer::getPhase() const { return relaxed(st().phase); }
double AdvancedAudioPlayer::getQuantum() const { return relaxed(st().quantum); }
float AdvancedAudioPlayer::getBeatIndex() const { return relaxed(st().beatIndex); }
double AdvancedAudioPlayer::getBendOffsetMs() const { return relaxed(rw().bendOffsetMs); }
float AdvancedAudioPlayer::getCurrentPitchBendPercent() const { return relaxed(st().pitchBendPercent); }
double AdvancedAudioPlayer::getJogParameter() const { return relaxed(st().jogParameter); }

// A pending start takes precedence over a pending jump. Zero means nothing is pending, so the
// result is 0 when neither is.
double AdvancedAudioPlayer::getMsRemainingToSyncEvent() const {
    const double start = relaxed(st().msUntilSyncStart);
    return start != 0.0 ? start : relaxed(st().msUntilSyncJump);
}

// A 120 BPM source at rate 1.05 reports 126. After an open it reports 0 until originalBPM is set
// again.
double AdvancedAudioPlayer::getCurrentBpm() const { return relaxed(originalBPM) * relaxed(playbackRate); }

// An index past the last stem gives null, while a stem without a name gives an empty string.
const char* AdvancedAudioPlayer::getStemName(uint8_t index) const {
    return index < stemCount ? st().stemNames[index] : nullptr;
}

const char* AdvancedAudioPlayer::getStemColor(uint8_t index) const {
    return index < stemCount ? st().stemColors[index] : nullptr;
}

int32_t AdvancedAudioPlayer::getOpenErrorCode() const { return relaxed(st().openErrorCode); }
const char* AdvancedAudioPlayer::getFullyDownloadedFilePath() const { return relaxed(st().fullyDownloadedFilePath); }

// Only the newest event is kept, so events that follow each other between two calls are reported
// as the last one alone.
int32_t AdvancedAudioPlayer::getLatestEvent() {
    const int32_t latest = relaxed(st().latestEvent);
    if (latest == relaxed(rw().lastReturnedEvent)) return playerEvent::none;
    rw().lastReturnedEvent.store(latest, std::memory_order_relaxed);
    return latest;
}

// Reading and clearing in one atomic step means an end set by the audio thread cannot be lost in
// between, and two callers cannot both receive the same one.
bool AdvancedAudioPlayer::eofRecently() { return rw().eofRecently.exchange(false, std::memory_order_relaxed); }

// Checks the stored loop bounds without looking at the looping flag, so after an open the range
// runs from frame 0 to endlessFrame.
bool AdvancedAudioPlayer::msInLoop(double ms) const {
    if (relaxed(st().hls)) return false;
    const double msPerFrame = relaxed(st().msPerFrame);
    // Both ends are inclusive. At 0.02 ms per frame, a loop from frame 50000 to 100000 covers 1000
    // to 2000 ms.
    return relaxed(st().loopStartFrame) * msPerFrame <= ms && ms <= relaxed(st().loopEndFrame) * msPerFrame;
}

// Handles the player's own codes first and passes the rest to the decoder, so one call serves
// codes from either source.
const char* AdvancedAudioPlayer::statusCodeToString(int32_t code) {
    switch (code) {
        case playerStatus::ok: return "OK";
        case playerStatus::fileTooShort: return "File is too short.";
        case playerStatus::invalidHls: return "Invalid HLS stream.";
        case playerStatus::emptyHls: return "Empty HLS stream.";
        default: return Decoder::statusCodeToString(code);
    }
}

}  // namespace Fulgor
