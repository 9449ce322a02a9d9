#pragma once
// Fulgor::playerProcess: the audio-thread side of AdvancedAudioPlayer.
//
// IMPLEMENTATION NOTES
// It owns the player's engines (time stretcher, four resamplers and, for a player built with
// stems, a compressor and a limiter), the read list, the slip list, the cache and the two
// provider pairs (threaded and memory). Construction, destruction, the reset before an open and
// the open itself run on control threads; the open only while its thread holds the open lock at
// resetting (1), so no block runs meanwhile.
// One audio block is a sequence of steps; each step is a method here so that the rendering block
// (processAUTHREAD) and a block that only services the reading side and the commands
// (serviceBlockAUTHREAD) run the same code:
//   beginBlockAUTHREAD    open lock, open completion, download-completed event
//   takeResponsesAUTHREAD the reading side's answers into the read list, cache and slip list
//   drainCommandsAUTHREAD the command ring, each command through executeCommandAUTHREADLCK
//   requestAudioAUTHREAD  the next read and shadow requests
//   endBlockAUTHREAD      releases the open lock
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

class httpRequest;

class playerProcess {
public:
    processorInternals* internals;

    // The reading threads of the threaded pair start here (none when bufferSeconds is 0).
    playerProcess(readwriteByPublicMethodsStruct* shared, readonlyByPublicMethodsStruct* status,
                  AdvancedAudioPlayer* player, uint8_t cachePointCount, uint32_t bufferSeconds,
                  float minStretchRate, float maxStretchRate, bool stems);
    // Ends the provider pairs (and their threads) first, then frees the lists and engines.
    ~playerProcess();
    playerProcess(const playerProcess&) = delete;
    playerProcess& operator=(const playerProcess&) = delete;

    // The opener, holding the open lock at resetting.
    void open(bool previousWasStems, const char* path, int32_t offset, int32_t length, httpRequest* request,
              bool detectSilenceAtStart, bool detectSilenceAtEnd);

    // Block steps (audio thread). beginBlockAUTHREAD returns true when the block holds the open
    // lock (inBlock) and may go on; otherwise the block writes nothing and returns false.
    [[nodiscard]] bool beginBlockAUTHREAD(uint32_t frames);
    void takeResponsesAUTHREAD();
    void drainCommandsAUTHREAD();
    void requestAudioAUTHREAD();
    void endBlockAUTHREAD();
    // A block that renders nothing: begin, responses, commands, requests, end. Returns false.
    bool serviceBlockAUTHREAD(uint32_t frames);
    // One rendered block: `outputs` and `volumes` hold one entry per stereo pair (one for a stereo
    // source, four for stems), each output `frames` interleaved stereo frames, replaced or (mix)
    // added to. The sync values are the followed player's. True when the outputs were written.
    bool processAUTHREAD(float** outputs, bool mix, uint32_t frames, float* volumes, double syncToBpm,
                         double syncToMsElapsedSinceLastBeat, bool eightChannels, double syncToPhase,
                         double syncToQuantum);
    // The stems master chain over an interleaved stereo mix of the stems: compressor in place, then
    // the limiter into output, both following the master volume. Nothing for other sources.
    void processSTEMSMaster(float* input, float* output, uint32_t frames, float volume);

    // Control thread, while the open lock is held: back to the closed state.
    void resetBeforeOpen();

    // Any thread, after it queued a command: wakes the reading threads when the command comes
    // from the thread that made or last opened the player (threadedPcmProvider.h); never blocks
    // or calls the system on another thread.
    void commandQueued();

private:
    void applySettingsAUTHREADLCK();
    void applyOutputSamplerateAUTHREADLCK(uint32_t samplerate);
    void applyBeatGridAUTHREADLCK();
    [[nodiscard]] bool callMatchesSourceAUTHREAD(bool eightChannels, const float* volumes) const;
    void motionAndRatesAUTHREADLCK();
    void completeOpenAUTHREADLCK();
    void applyStemsMasteringAUTHREADLCK(const readThreadOpenOutput& output);
};

// Whether the path names raw in-memory PCM ("memory://raw_pcm_16.", case-blind).
[[nodiscard]] bool isRawPcmMemoryPath(const char* path);

}  // namespace Fulgor
