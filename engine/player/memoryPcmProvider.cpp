// see memoryPcmProvider.h
#include "player/memoryPcmProvider.h"

#include <algorithm>
#include <cstring>

#include "bytesource/DecoderStatus.h"
#include "decoder/pcm16.h"
#include "player/AudiobufferPool.h"
#include "player/playerLimits.h"

namespace Fulgor {

namespace {

constexpr int32_t memoryFramesPerChunk = 4096;
constexpr int startThresholdDb = 0;    // loud: a channel above 32
constexpr int endThresholdDb = -12;    // loud: a channel above 8230
constexpr unsigned startScanSeconds = 10;

// Clears a reader's cursor without touching the list it reads (which the two readers share).
void resetCursor(pcm16* reader, bool active) {
    reader->active = active;
    reader->current = nullptr;
    reader->position = 0;
    reader->itemOffset = 0;
}

// Puts the request back to asking for nothing. The HLS fields keep their values, which does no
// harm here as hasResponse() never reads them.
void resetRequest(readThreadInput* request) {
    request->startFrame = readThreadInput::noSeek;
    request->numberOfFrames = 0;
    request->reconnect = false;
}

}  // namespace

// The list the new reader comes with is deleted before the shared one takes its place. Clearing
// ownsList then keeps the destructor from resetting a list that the other provider still owns.
memoryPcmProvider::memoryPcmProvider(bufferList* sharedList) : internals(new memoryPcmProviderInternals) {
    internals->reader = new pcm16();
    internals->requestPending = false;
    if (sharedList != nullptr) {
        delete internals->reader->list;
        internals->reader->list = sharedList;
        internals->reader->ownsList = false;
    }
}

memoryPcmProvider::~memoryPcmProvider() {
    // A response not yet finished may still hold a pool buffer.
    releaseResponseBuffers(&response);
    // The owner gives up the in-memory audio its list holds (the list's destructor does not).
    if (internals->reader->ownsList) internals->reader->list->reset(4, nullptr, -1);
    delete internals->reader;
    delete internals;
}

bufferList* memoryPcmProvider::list() { return internals->reader->list; }

// The work is done on the calling thread inside hasResponse(), so the provider is never busy and
// the request may be written at once.
bool memoryPcmProvider::startRequest() { return true; }

void memoryPcmProvider::cancelRequest() { internals->requestPending = false; }

void memoryPcmProvider::sendRequest() { internals->requestPending = true; }

void memoryPcmProvider::finishResponse() { releaseResponseBuffers(&response); }

// Does the whole job within the poll: an optional seek, an optional read, then the duration check.
// True means that the request was performed, not that audio came: an inactive reader gives true
// with hasAudio false.
bool memoryPcmProvider::hasResponse() {
    if (!internals->requestPending) return false;
    pcm16* reader = internals->reader;
    bufferList* source = reader->list;
    // Zeroing also leaves firstFrame at 0 and lengthSamples at 0, which a list takes as one source
    // frame per frame.
    std::memset(&response, 0, sizeof(response));
    response.bufferedEndPercent = source->bufferedFraction;
    // Kept so that a duration changed by the seek or read below can be reported.
    const int64_t durationBefore = source->durationUnits;

    if (request.startFrame != readThreadInput::noSeek) {
        // A frame beyond what is present leaves the reader where it stands.
        if (reader->active) (void)reader->seek(request.startFrame);
        response.positionAfterFrames = reader->position;
    }
    if (request.numberOfFrames > 0 && reader->active) {
        const int32_t frames = capRequestFrames(request.numberOfFrames, 0);
        void* buffer = AudiobufferPool::getBuffer(static_cast<unsigned>(frames) * 4u);
        if (buffer != nullptr) {
            response.element.buffers[0] = buffer;
            // Taken before the read, so it names the source position of the first frame delivered;
            // where the reader ends up goes into positionAfterFrames.
            response.element.positionFrames = reader->position;
            const int read = reader->read(static_cast<short*>(buffer), static_cast<unsigned>(frames));
            if (read > 0) {
                response.element.lastFrame = read;
                response.hasAudio = true;
            } else {
                releaseResponseBuffers(&response);
            }
        }
        response.positionAfterFrames = reader->position;
    }
    if (source->durationUnits != durationBefore) {
        response.durationChanged = true;
        response.durationFrames = static_cast<int32_t>(source->durationUnits);
        response.durationMs = source->durationSeconds * 1000.0;
    }
    return true;
}

memoryPcmProviderPair::memoryPcmProviderPair() {
    AudiobufferPool::initialize();  // reads hand out pool buffers; setting it up is ours
    readProvider = new memoryPcmProvider(nullptr);
    shadowProvider = new memoryPcmProvider(readSide()->list());
}

memoryPcmProviderPair::~memoryPcmProviderPair() {
    // The shadow reads the read provider's list: it goes first.
    delete shadowProvider;
    delete readProvider;
}

void memoryPcmProviderPair::open(const char* path, httpRequest* /*request*/) {
    openInput = openSettings;
    openInput.path = nullptr;  // not kept: the open finishes here
    openInput.request = nullptr;
    resetOpenOutput(&openOutput);
    for (memoryPcmProvider* provider : {readSide(), shadowSide()}) {
        resetRequest(&provider->request);
        // Releasing comes before clearing, which would otherwise wipe the pointers to buffers
        // still held.
        releaseResponseBuffers(&provider->response);
        clearResponse(&provider->response);
        provider->internals->requestPending = false;
    }
    pcm16* reader = readSide()->internals->reader;
    reader->close();  // gives up the in-memory audio and empties the list
    // The shadow goes inactive before the open can fail, since the list it shares was just
    // emptied. It turns active, at frame 0, only once the open has succeeded.
    resetCursor(shadowSide()->internals->reader, false);
    // This is how close() ends: both providers are reset and openOutput keeps its defaults.
    if (path == nullptr) return;
    if (!reader->open(path)) {
        reader->close();
        openOutput.errorCode = DecoderStatus::PathIsNull;
        if (openInput.reportFailure != nullptr) openInput.reportFailure(path, openOutput.errorCode);
        return;
    }
    resetCursor(shadowSide()->internals->reader, true);
    bufferList* source = reader->list;
    source->update();
    openOutput.samplerate = source->samplerate;
    openOutput.durationFrames = static_cast<int32_t>(source->durationUnits);
    openOutput.framesPerChunk = memoryFramesPerChunk;
    openOutput.bufferedEndPercent = source->bufferedFraction;
    // 441000 frames at 44100 Hz give 10 seconds; a rate of 0 gives 0 instead of a division by
    // zero.
    openOutput.durationSeconds = source->samplerate > 0 ? double(source->durationUnits) / source->samplerate : 0.0;
    measureSilence();
}

void memoryPcmProviderPair::measureSilence() {
    pcm16* reader = readSide()->internals->reader;
    const double samplerate = reader->list->samplerate;
    if (openInput.detectSilenceAtStart) {
        reader->list->update();
        const int64_t present = reader->list->countedUnits;
        // At 44100 Hz the scan covers 441000 frames, or fewer when fewer are present. The product
        // is taken in 64 bits so that it cannot overflow.
        const int64_t limit = std::min<int64_t>(present, int64_t(reader->list->samplerate) * startScanSeconds);
        const int frame = reader->getAudioStartFrame(static_cast<int>(limit), startThresholdDb);
        // The scan answers the limit when nothing within it is loud: no start offset then.
        if (frame > 0 && frame < limit) openOutput.audioStartMs = frame * 1000.0 / samplerate;
    }
    if (openInput.detectSilenceAtEnd) {
        reader->list->update();
        const int frame = reader->getAudioEndFrame(0, endThresholdDb);
        if (frame > 0) openOutput.audioEndMs = frame * 1000.0 / samplerate;
    }
}

void memoryPcmProviderPair::close() { open(nullptr, nullptr); }

bool memoryPcmProviderPair::openFinished() { return true; }

}  // namespace Fulgor
