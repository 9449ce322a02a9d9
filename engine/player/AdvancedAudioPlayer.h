#pragma once
// Fulgor::AdvancedAudioPlayer: the engine player.
//
// IMPLEMENTATION NOTES
// A thin public object: plain settings fields (relaxed atomics, so that control threads may
// write them while the audio thread reads them once per block), and a pointer to one shared
// block (playerState.h) in which the public operations and the audio thread meet. Every
// operation that changes playback checks its guard, changes the flags the getters answer from at
// once, and queues one command into the ring (playerCommands.h) that the audio thread drains
// at the start of its next block. Getters read single fields of the block without locking.
// Opening is the one operation that takes a lock: the open lock word, claimed by
// compare-and-swap (0 -> 1) while the opener resets the block and hands the open to the player
// process, then left at 2 until the audio thread completes the open (2 -> 3 -> 0). An open that
// finds an earlier open still waiting at 2 takes the lock over (2 -> 1) and replaces it, so
// opening never waits on an audio thread that is not running; an open that finds the audio
// thread inside a block (3) retries every 20 ms.
// Threads: any thread may call the command operations, the getters and the opens; rendering
// (processStereo, process8Channels, processSTEMSMaster) runs on the one audio thread;
// construction and destruction on the owner's thread, with no rendering call running. A command
// from a control thread wakes the reading threads; one from an audio thread (any thread that has
// rendered a player or run a node's audio callbacks, AudioThreadMark.h) neither locks nor signals.
#include <atomic>
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

class AudioInMemory;
class httpRequest;
class playerProcess;

enum JogMode : int32_t {
    JogMode_Scratch = 0,
    JogMode_PitchBend = 1,
    JogMode_Parameter = 2,
};

class AdvancedAudioPlayer {
public:
    // ---- settings, read by the audio thread at the start of every block -------------------
    std::atomic<uint32_t> outputSamplerate;
    std::atomic<double> playbackRate{1.0};
    std::atomic<bool> timeStretching{true};
    std::atomic<float> formantCorrection{0.0f};
    std::atomic<double> originalBPM{0.0};
    std::atomic<bool> fixDoubleOrHalfTempo{false};
    std::atomic<double> firstBeatMs{0.0};
    std::atomic<double> defaultQuantum{1.0};
    std::atomic<int32_t> syncMode{0};
    std::atomic<double> syncToBpm{0.0};
    std::atomic<double> syncToMsElapsedSinceLastBeat{-1.0};
    std::atomic<double> syncToPhase{-1.0};
    std::atomic<double> syncToQuantum{-1.0};
    // For the next block only (the block clears it): under beat synchronisation the player keeps
    // its beat on the followed beat given by the sync values, pulling it back when it is off by
    // 1 to 25 ms (0.3 ms in the two seconds after a tempo change of either player) with a
    // resampling nudge of at most 1.5 % until it is back within 0.2 ms. Whoever hands the player
    // the followed beat sets it before every block in which the followed player plays.
    std::atomic<bool> syncKeepOnBeat{false};
    std::atomic<int32_t> pitchShiftCents{0};
    std::atomic<bool> loopOnEOF{false};
    std::atomic<bool> switchToForwardAtStart{false};
    std::atomic<bool> hlsAutomaticVariantSwitching{true};
    std::atomic<int8_t> hlsLiveLatencySeconds{-1};
    std::atomic<int32_t> hlsMaximumFailedDownloads{100};
    std::atomic<int32_t> hlsBufferingSeconds{86400};
    std::atomic<uint8_t> stretchQuality{1};
    // Read by each open: told of that open if it fails (see openFailureReport), besides event 2.
    // A player without read-ahead opens on the audio thread and tells only its events.
    std::atomic<openFailureReport> reportOpenFailure{nullptr};

    static constexpr int HLSDownloadRemaining = 86400;   // every segment ahead of the position
    static constexpr int HLSDownloadEverything = 86401;  // every segment
    static constexpr float MaxPlaybackRate = 20.0f;      // the largest resampling factor applied
    static constexpr int32_t hlsOffsetMarker = -19950619;  // the offset that marks an HLS open

    // The shared block (owned).
    playerSharedBlock* shared;

    AdvancedAudioPlayer(uint32_t samplerate, uint8_t cachePointCount, uint32_t bufferSeconds, uint32_t negativeSeconds,
                        float minStretchRate, float maxStretchRate, bool stems);
    ~AdvancedAudioPlayer();
    AdvancedAudioPlayer(const AdvancedAudioPlayer&) = delete;
    AdvancedAudioPlayer& operator=(const AdvancedAudioPlayer&) = delete;

    // ---- opening (outcome: event 10 or 2) -----------------------------------------------------
    void open(const char* path, int32_t offset, int32_t length, httpRequest* request = nullptr,
              bool detectSilenceAtStart = false, bool detectSilenceAtEnd = false);
    void open(const char* path, httpRequest* request = nullptr, bool detectSilenceAtStart = false,
              bool detectSilenceAtEnd = false);
    void openHLS(const char* url, httpRequest* request = nullptr);
    void openMemory(void* memory, bool detectSilenceAtStart = false, bool detectSilenceAtEnd = false);
    // Wraps the caller's frames of interleaved 16-bit stereo without copying them. The buffer
    // stays the caller's (never freed by the player) and must stay valid until the next open or
    // the player's destruction.
    void openPCM16AudioInMemory(void* pcm, uint32_t samplerate, uint32_t frames, bool detectSilenceAtStart = false,
                                bool detectSilenceAtEnd = false);

    // ---- rendering (the audio thread only) ------------------------------------------------------
    // Renders `frames` interleaved stereo frames into output (added to it when mix), at the output
    // sample rate, with the current sync values. False at once for a null output, fewer than 64
    // frames, a stems source, a non-finite volume or while no source is ready (the output is then
    // untouched); true when the output was written.
    bool processStereo(float* output, bool mix, uint32_t frames, float volume = 1.0f);
    // The same for a stems source: one interleaved stereo output and one volume per stem.
    bool process8Channels(float* output0, float* output1, float* output2, float* output3, bool mix, uint32_t frames,
                          float volume0, float volume1, float volume2, float volume3);
    // The stems master chain (compressor in place, limiter into output) over a mix of the stems.
    void processSTEMSMaster(float* input, float* output, uint32_t frames, float volume);

    // ---- commands ----------------------------------------------------------------------------
    void onMediaserverInterrupt();
    void play();
    void pause(float decelerateSeconds = 0, uint32_t slipMs = 0);
    void togglePlayback();
    void playSynchronized();
    void playSynchronizedToPosition(double positionMs);
    void resetBendMsOffset();
    void setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum = false,
                     bool preferWaitingForSynchronisedStart = false);
    void seek(double percent);
    void setReverse(bool reverse, uint32_t slipMs = 0);
    void pitchBend(float maxPercent, bool bendStretch, bool faster, uint32_t holdMs);
    void endContinuousPitchBend();
    void startScratch(uint32_t slipMs, bool stopImmediately);
    void endScratch(bool returnToStateBeforeScratch);
    void scratch(double pitch, float smoothing);
    void jogTouchBegin(int32_t ticksPerTurn, JogMode mode, uint32_t scratchSlipMs);
    void jogTouchEnd(float decelerate, bool synchronisedStart);
    void jogTick(int32_t value, bool bendStretch, float bendMaxPercent, uint32_t bendHoldMs, bool parameterMode);
    void cachePosition(double ms, uint8_t pointID);
    void loop(double startMs, double lengthMs, bool jumpToStart = true, uint8_t pointID = 255,
              bool synchronisedStart = true, uint32_t numLoops = 0, bool forceDefaultQuantum = false,
              bool preferWaitingForSynchronisedStart = false);
    void loopBetween(double startMs, double endMs, bool jumpToStart = true, uint8_t pointID = 255,
                     bool synchronisedStart = true, uint32_t numLoops = 0, bool forceDefaultQuantum = false,
                     bool preferWaitingForSynchronisedStart = false);
    void exitLoop(bool synchronisedStart = false);

    // ---- getters -----------------------------------------------------------------------------
    [[nodiscard]] bool isPlaying() const;
    [[nodiscard]] bool isReverse() const;
    [[nodiscard]] bool isLooping() const;
    [[nodiscard]] bool isPerformingSlip() const;
    [[nodiscard]] bool isScratching() const;
    [[nodiscard]] bool isWaitingForBuffering() const;
    [[nodiscard]] bool isStems() const;
    [[nodiscard]] double getPositionMs() const;
    [[nodiscard]] double getDisplayPositionMs() const;
    [[nodiscard]] double afterSlipModeWillJumpBackToPositionMs() const;
    [[nodiscard]] float getDisplayPositionPercent() const;
    [[nodiscard]] int32_t getDisplayPositionSeconds() const;
    [[nodiscard]] double getDurationMs() const;
    [[nodiscard]] uint32_t getDurationSeconds() const;
    [[nodiscard]] double getAudioStartMs() const;
    [[nodiscard]] double getAudioEndMs() const;
    [[nodiscard]] float getBufferedStartPercent() const;
    [[nodiscard]] float getBufferedEndPercent() const;
    [[nodiscard]] uint32_t getCurrentHLSBPS() const;
    [[nodiscard]] double getMsElapsedSinceLastBeat() const;
    [[nodiscard]] double getPhase() const;
    [[nodiscard]] double getQuantum() const;
    [[nodiscard]] float getBeatIndex() const;
    [[nodiscard]] double getBendOffsetMs() const;
    [[nodiscard]] float getCurrentPitchBendPercent() const;
    [[nodiscard]] double getJogParameter() const;
    [[nodiscard]] double getMsRemainingToSyncEvent() const;
    [[nodiscard]] double getCurrentBpm() const;
    // Valid until the next open.
    [[nodiscard]] const char* getStemName(uint8_t index) const;
    [[nodiscard]] const char* getStemColor(uint8_t index) const;
    [[nodiscard]] int32_t getOpenErrorCode() const;
    // Owned by the reading side; valid until the next open.
    [[nodiscard]] const char* getFullyDownloadedFilePath() const;
    // The newest event when it differs from the one returned last, else 0.
    [[nodiscard]] int32_t getLatestEvent();
    // Whether playback stopped at the end of the source since the last call (which clears it).
    [[nodiscard]] bool eofRecently();
    [[nodiscard]] bool msInLoop(double ms) const;
    [[nodiscard]] uint8_t closestBeatIndex(double ms) const;
    [[nodiscard]] double closestBeatMs(double ms, uint8_t beatIndex) const;
    [[nodiscard]] double getMsDifference(double phase, double quantum) const;

    // ---- process-wide -------------------------------------------------------------------------
    [[nodiscard]] static const char* statusCodeToString(int32_t code);
    // The first call with a folder sets the player's temporary folder "<folder>/FulgorAAP/"
    // (created private to this user, emptied of its files); later calls with a folder do nothing;
    // a call with null empties the current folder and forgets it.
    static void setTempFolder(const char* folder);
    [[nodiscard]] static const char* getTempFolderPath();

private:
    readwriteByPublicMethodsStruct& rw() const { return shared->readwrite; }
    readonlyByPublicMethodsStruct& st() const { return shared->status; }
    bool queue(int32_t code);
    template <typename Arguments>
    bool queue(int32_t code, const Arguments& arguments);
    void loopRequest(int32_t startFrame, int32_t endFrame, double startMs, bool jumpToStart, uint8_t pointID,
                     bool synchronisedStart, uint32_t numLoops, bool forceDefaultQuantum,
                     bool preferWaitingForSynchronisedStart);
    void setDisplayPosition(double ms);
    void claimOpenLock();
    void resetStatusForOpen(bool* previousWasStems);
};

}  // namespace Fulgor
