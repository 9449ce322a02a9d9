#pragma once
// The player's sources of decoded 16-bit stereo: providers and provider pairs.
//
// IMPLEMENTATION NOTES
// A provider pair opens one source and holds two providers: the read provider serves the playback
// position, the shadow provider a second position (cache points, slip). The audio thread asks a
// provider for a range through `request` and takes the answer, blocks later, from `response`:
//
//   startRequest()          false: busy, try again after the next block
//   write request
//   sendRequest()           (or cancelRequest() to abandon)
//   hasResponse()           polled once per block
//   read response           append response.element to a list when hasAudio (retains buffers)
//   finishResponse()        releases the response's buffers
//
// Hand-over is by each provider's request state alone (see threadedPcmProvider.h): the audio
// thread writes `request` only between a successful startRequest and sendRequest, the serving
// side reads it and writes `response` only while serving, and the audio thread reads `response`
// only between hasResponse() == true and finishResponse().
//
// The open records are handed over by the pair's own open protocol: the opener writes
// `openInput` before open(); the audio thread reads `openOutput` once openFinished() is true.
#include <cstdint>

#include "player/AudiopointerList.h"

namespace Fulgor {

class httpRequest;

// The request: written by the audio thread between startRequest and sendRequest.
struct readThreadInput {
    int32_t startFrame;        // seek here before reading; noSeek = continue where it stands
    int32_t numberOfFrames;    // frames to decode; below 1 = seek and status only
    int32_t hlsMaximumFailedDownloads;
    int32_t hlsBufferingSeconds;
    bool hlsAutomaticVariantSwitching;
    bool reconnect;            // reconnect every decoder before this job; cleared by the job

    static constexpr int32_t noSeek = 2147483647;
};

// The response: written by the serving side, read by the audio thread.
struct readThreadOutput {
    const char* downloadedPath;    // a completed download's file (owned by the decoder), set once
    AudiopointerlistElement element;  // buffer i = stem i; firstFrame 0, lastFrame = frames
    double durationMs;             // new duration, when durationChanged
    int32_t durationFrames;
    int32_t positionAfterFrames;   // decoder position after the job
    float bufferedStartPercent;    // 0..1
    float bufferedEndPercent;
    int32_t currentBps;
    bool readError;
    bool durationChanged;
    bool hasAudio;
    bool gaveUp;                   // the source stopped delivering; the provider leaves service
    bool waiting;                  // the data is not available yet (buffering)
};

// Told of an open that failed: the path as the pair opened it and the status code (the player's
// statusCodeToString gives its text). Called once per failed open, off the audio thread: on the
// reading thread that ran the open, or on the opening thread for in-memory PCM. The path is valid
// for the call only. It may run after the player is gone (a reading thread that outlived it), so
// it must not reach the player or its owner.
using openFailureReport = void (*)(const char* path, int32_t status) noexcept;

// What the opener hands the pair.
struct readThreadOpenInput {
    httpRequest* request;          // the pair's own copy (URL set to the path), freed by the pair
    char* path;                    // the pair's own copy
    openFailureReport reportFailure;  // null: failures reach the player's events only
    int32_t offset;                // byte range of the audio within the source (0, 0: all)
    int32_t length;
    int32_t hlsMaximumFailedDownloads;
    int32_t hlsBufferingSeconds;
    bool isHLS;
    bool stems;                    // open as a stem file (four decoders)
    bool detectSilenceAtStart;
    bool detectSilenceAtEnd;
    int8_t hlsLiveLatencySeconds;
    bool hlsAutomaticVariantSwitching;
};

constexpr int stemCount = 4;
constexpr int stemNameBytes = 128;
constexpr int stemColorBytes = 32;

// What an open found. Zeroed at every open, then resetOpenOutput's defaults.
struct readThreadOpenOutput {
    char stemNames[stemCount][stemNameBytes];
    char stemColors[stemCount][stemColorBytes];
    float compressorThreshold;
    float compressorInputGain;
    float compressorOutputGain;
    float compressorDryWet;        // as the file stores it (percent)
    float compressorRatio;         // 1.5
    float compressorAttack;        // 0.003
    float compressorRelease;       // 0.3
    float compressorHpCutoff;      // 1
    bool compressorEnabled;
    float limiterRelease;          // 0.05
    float limiterThreshold;
    float limiterCeiling;
    bool limiterEnabled;
    double audioStartMs;           // first audible moment, 0 when not measured
    double audioEndMs;             // last audible moment, 0 when not measured
    double durationSeconds;
    float bufferedStartPercent;
    float bufferedEndPercent;
    uint32_t samplerate;
    int32_t framesPerChunk;
    int32_t currentBps;
    int32_t errorCode;             // 0, or the status that made the open fail
    int32_t durationFrames;
    bool isLive;
    bool hasStems;
};

// Zeroes the record and sets the mastering defaults.
void resetOpenOutput(readThreadOpenOutput* output);
// Zeroes the response (every flag cleared, no buffers).
void clearResponse(readThreadOutput* response);
// Releases the response's buffers and clears the four pointers.
void releaseResponseBuffers(readThreadOutput* response);

// A provider of decoded audio. Request operations run on the audio thread and never block.
class pcmProvider {
public:
    readThreadOutput response;
    readThreadInput request;

    pcmProvider();
    virtual ~pcmProvider();
    pcmProvider(const pcmProvider&) = delete;
    pcmProvider& operator=(const pcmProvider&) = delete;

    [[nodiscard]] virtual bool startRequest() = 0;
    virtual void cancelRequest() = 0;
    virtual void sendRequest() = 0;
    [[nodiscard]] virtual bool hasResponse() = 0;
    virtual void finishResponse() = 0;
};

// A source opened once, served by two providers.
class pcmProviderPair {
public:
    // The settings of the next open: the opener writes them (all but path and request) before
    // open(), which copies them into openInput once no earlier open of the pair runs.
    readThreadOpenInput openSettings;
    readThreadOpenInput openInput;
    readThreadOpenOutput openOutput;
    pcmProvider* readProvider = nullptr;    // owned
    pcmProvider* shadowProvider = nullptr;  // owned

    pcmProviderPair();
    virtual ~pcmProviderPair();
    pcmProviderPair(const pcmProviderPair&) = delete;
    pcmProviderPair& operator=(const pcmProviderPair&) = delete;

    // Starts opening path (null: close) with openSettings. May wait for an earlier open of this
    // pair; never for the audio thread.
    virtual void open(const char* path, httpRequest* request) = 0;
    virtual void close() = 0;
    // True once the open has finished and openOutput is valid. Audio thread.
    [[nodiscard]] virtual bool openFinished() = 0;
    // Ends the pair: how depends on the kind (a threaded pair stops its threads first). Use this
    // instead of delete.
    virtual void retire() { delete this; }
};

}  // namespace Fulgor
