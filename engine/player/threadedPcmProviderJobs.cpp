// The jobs of the threaded providers: opening a source (with its silence scans and the stems
// metadata) and serving one read request. They run on the pair's reading threads, or inline on
// the polling thread in synchronous mode; see threadedPcmProvider.h for the state hand-over.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "decoder/Decoder.h"
#include "foundation/Json.h"
#include "player/AudiobufferPool.h"
#include "player/threadedPcmProvider.h"
#include "player/playerLimits.h"

namespace Fulgor {

namespace {

// A source of exactly 512 frames is accepted; 511 is refused with fileTooShort even though its
// decoder opened.
constexpr int32_t shortestSourceFrames = 512;           // fewer: status fileTooShort
// Tested with a post-increment, so with one count per job, jobs 1 to 101 see counts 0 to 100 and
// pass, and job 102 sees 101 and acts.
constexpr int32_t emptyReadLimit = 101;                 // consecutive empty jobs before acting
constexpr std::chrono::milliseconds openRetryWait{100};  // decoder open answered "buffering"
constexpr std::chrono::milliseconds scanRetryWait{100};  // silence scan answered "not yet"
constexpr std::chrono::milliseconds notYetWait{30};      // decode answered "not yet"
constexpr int decodeNotYet = -1;
constexpr int decodeNetworkFailure = -2;
constexpr int decodeError = -3;
// Deliberately positive: a request that decodes nothing, such as a pure seek, then takes the
// success branch of the read job and is told apart there by comparing with this value.
constexpr int32_t noDecodeResult = 2147483647;

bool synchronousMode(const threadedPcmProviderInternals* in) { return in->pair != nullptr; }

// The array comes from calloc and the decoders from new, hence free for one and delete for the
// others. Entries may still be null after a partly failed stem open, and deleting null does
// nothing. Clearing the pointer makes a second call harmless and tells the read job that nothing
// is open.
void destroyDecoderArray(threadedPcmProviderInternals* in) {
    if (in->decoders == nullptr) return;
    for (int i = 0; i < in->decoderCount; i++) delete in->decoders[i];
    std::free(static_cast<void*>(in->decoders));
    in->decoders = nullptr;
}

// Called on a new decoder before it opens, and again on the first decoder at each read request, so
// changed settings reach a source that is already playing.
void applyHlsSettings(Decoder* decoder, bool automaticSwitching, int32_t maximumFailed, int32_t bufferingSeconds) {
    decoder->hlsAutomaticAlternativeSwitching = automaticSwitching;
    decoder->hlsMaximumFailedDownloads = maximumFailed;
    decoder->hlsBufferingSeconds = bufferingSeconds;
}

// Copies at most capacity - 1 bytes of text and a terminating zero.
void copyBounded(char* destination, const char* text, size_t capacity) {
    // Null text gives an empty string. With a capacity of 8, a text of 10 bytes copies 7 and puts
    // the zero at index 7.
    const size_t length = text != nullptr ? strnlen(text, capacity - 1) : 0;
    if (length > 0) std::memcpy(destination, text, length);
    destination[length] = 0;
}

// ---- open -----------------------------------------------------------------------------------

void resetProviderForOpen(threadedPcmProviderInternals* in, readThreadInput* request, readThreadOutput* response,
                          readThreadOpenOutput* output) {
    // The old decoders go first, so from here until a successful open ends, the provider holds no
    // source; a failed or stopped open leaves it that way.
    destroyDecoderArray(in);
    in->decoderCount = 1;
    in->emptyReads = 0;
    request->startFrame = readThreadInput::noSeek;
    request->reconnect = false;
    // The audio thread is kept out of the player while it opens, so the request state can be
    // reset here: an answered response is released, and a provider that gave up returns to
    // service for the new source.
    if (in->state.load(std::memory_order_acquire) == requestState::answered) releaseResponseBuffers(response);
    // Must follow the release above, which still needs the buffer pointers held in the response.
    clearResponse(response);
    // Stored after the request and response are reset, with release order, so a thread that
    // acquires the idle state also sees them cleared.
    in->state.store(requestState::idle, std::memory_order_release);
    resetOpenOutput(output);
}

// Opens the first decoder (retrying while the source is still arriving). 0 on success, else the
// status; -1 when stopped.
int openFirstDecoder(const jobStopFlags& stop, Decoder* decoder, const readThreadOpenInput* input) {
    // An HLS source gets one open call; the buffering retry below is for the other sources.
    if (input->isHLS) {
        const int status = decoder->openHLS(input->path, static_cast<char>(input->hlsLiveLatencySeconds), input->request);
        return stop.raised() ? -1 : status;
    }
    // There is no limit on the retries: the loop ends when the decoder answers something other
    // than buffering or when a stop flag is raised.
    for (;;) {
        const int status = decoder->open(input->path, false, input->offset, input->length, input->stems ? 1 : 0,
                                         input->request);
        // Checked before the status is looked at, so a stop wins over both success and failure,
        // and the caller must delete the decoder even if it did open.
        if (stop.raised()) return -1;
        if (status == DecoderStatus::Buffering) {
            std::this_thread::sleep_for(openRetryWait);
            continue;
        }
        return status == Decoder_Success ? 0 : status;
    }
}

// Repeats a silence scan while the decoder answers "not yet". False when stopped.
template <typename Scan>
bool scanUntilAnswered(const jobStopFlags& stop, Scan scan, int* frame) {
    // The flag is checked on both sides of the sleep: before it, so a stop does not cost another
    // wait, and after it, so no further scan starts once a stop came in during the wait. An answer
    // that has arrived is returned even if a stop was raised meanwhile.
    for (;;) {
        *frame = scan();
        if (*frame != decodeNotYet) return true;
        if (stop.raised()) return false;
        std::this_thread::sleep_for(scanRetryWait);
        if (stop.raised()) return false;
    }
}

// Converts the scans' frame answers to milliseconds: frame 22050 at 44100 Hz gives 500 ms. An
// answer of 0 or below leaves the output at its reset value. False means stopped, and the caller
// then drops the decoder.
bool measureSilence(const jobStopFlags& stop, Decoder* decoder, const readThreadOpenInput* input,
                    readThreadOpenOutput* output) {
    const double samplerate = decoder->getSamplerate();
    int frame = 0;
    if (input->detectSilenceAtStart) {
        // The start scan is given ten seconds' worth of frames as its limit, for example 441000 at
        // 44100 Hz.
        const unsigned limit = decoder->getSamplerate() * 10;
        if (!scanUntilAnswered(stop, [&] { return decoder->getAudioStartFrame(limit, 0); }, &frame)) return false;
        if (frame > 0) output->audioStartMs = frame * 1000.0 / samplerate;
    }
    if (input->detectSilenceAtEnd) {
        // Kept so that the decoder can be put back after the end scan; otherwise playback could
        // begin from wherever the scan left it.
        const int position = decoder->getPositionFrames();
        if (!scanUntilAnswered(stop, [&] { return decoder->getAudioEndFrame(0, 0); }, &frame)) return false;
        if (frame > 0) output->audioEndMs = frame * 1000.0 / samplerate;
        (void)decoder->setPositionPrecise(position);
        // The scan and the repositioning can both take time, so the flag is looked at once more
        // before the open goes on.
        if (stop.raised()) return false;
    }
    return true;
}

// Each section counts only when its "enabled" member is present and true; otherwise its values are
// not read at all. Within an enabled section, a missing key leaves that output at the value set by
// the reset, because jsonToFloat does not touch it.
void readMastering(json* document, readThreadOpenOutput* output) {
    json* mastering = document->atKey("mastering_dsp");
    if (mastering == nullptr) return;
    json* compressor = mastering->atKey("compressor");
    json* enabled = compressor != nullptr ? compressor->boolAtKey("enabled") : nullptr;
    if (enabled != nullptr && enabled->boolValue != 0) {
        output->compressorEnabled = true;
        jsonToFloat(compressor, "threshold", &output->compressorThreshold);
        jsonToFloat(compressor, "input_gain", &output->compressorInputGain);
        jsonToFloat(compressor, "output_gain", &output->compressorOutputGain);
        jsonToFloat(compressor, "dry_wet", &output->compressorDryWet);
        jsonToFloat(compressor, "ratio", &output->compressorRatio);
        jsonToFloat(compressor, "attack", &output->compressorAttack);
        jsonToFloat(compressor, "release", &output->compressorRelease);
        jsonToFloat(compressor, "hp_cutoff", &output->compressorHpCutoff);
    }
    json* limiter = mastering->atKey("limiter");
    enabled = limiter != nullptr ? limiter->boolAtKey("enabled") : nullptr;
    if (enabled != nullptr && enabled->boolValue != 0) {
        output->limiterEnabled = true;
        jsonToFloat(limiter, "release", &output->limiterRelease);
        jsonToFloat(limiter, "threshold", &output->limiterThreshold);
        jsonToFloat(limiter, "ceiling", &output->limiterCeiling);
    }
}

// Reads the stem names, colours and mastering values; returns the number of decoders to open.
int readStemsMetadata(Decoder* decoder, readThreadOpenOutput* output) {
    // Absent or unparsable metadata is not an error: the count stays 1 and the source plays
    // through the decoder that is already open.
    const char* text = decoder->getStemsJSONString();
    if (text == nullptr) return 1;
    json* document = json::parse(text, nullptr, false);
    if (document == nullptr) return 1;
    int count = 1;
    json* stems = document->atKey("stems");
    // A list shorter than stemCount is treated as no stems at all, and its mastering values are
    // skipped too. Entries beyond stemCount are ignored.
    if (stems != nullptr && stems->type == json::JSON_Array && stems->getArraySize() >= stemCount) {
        count = stemCount;
        output->hasStems = true;
        json* entry = stems->child;
        for (int i = 0; i < stemCount && entry != nullptr; i++, entry = entry->next) {
            json* name = entry->stringAtKey("name");
            json* color = entry->stringAtKey("color");
            // A missing name or colour becomes an empty string, so a stem never shows text from an
            // earlier source.
            copyBounded(output->stemNames[i], name != nullptr ? name->stringValue : nullptr, stemNameBytes);
            copyBounded(output->stemColors[i], color != nullptr ? color->stringValue : nullptr, stemColorBytes);
        }
        readMastering(document, output);
    }
    // Names and colours were copied and the mastering values stored as floats, so nothing in the
    // output refers to the document any more.
    document->dealloc();
    return count;
}

// Opens the stem decoders 2..count; 0 on success, the failing status, or -1 when stopped.
int openStemDecoders(const jobStopFlags& stop, threadedPcmProviderInternals* in, const readThreadOpenInput* input) {
    // Starts at 1 because entry 0 is the decoder opened earlier with stem number 1. With four
    // decoders, entries 1, 2 and 3 open stems 2, 3 and 4.
    for (int i = 1; i < in->decoderCount; i++) {
        if (stop.raised()) return -1;
        auto* stem = new Decoder();
        applyHlsSettings(stem, input->hlsAutomaticVariantSwitching, input->hlsMaximumFailedDownloads,
                         input->hlsBufferingSeconds);
        // Stored before the open call, so that when it fails or a stop follows, the caller's
        // destroyDecoderArray deletes this decoder with the rest.
        in->decoders[i] = stem;
        const int status = stem->open(input->path, false, input->offset, input->length, i + 1, input->request);
        if (status != 0 && status != Decoder_Success) return status;
    }
    return stop.raised() ? -1 : 0;
}

// Runs as the last step of a successful open, so a failed or stopped one leaves these fields at
// their reset values.
void publishSourceProperties(Decoder* decoder, readThreadOpenOutput* output) {
    output->samplerate = decoder->getSamplerate();
    output->durationFrames = decoder->getDurationFrames();
    output->durationSeconds = decoder->getDurationSeconds();
    output->framesPerChunk = static_cast<int32_t>(decoder->getFramesPerChunk());
    output->bufferedStartPercent = decoder->getBufferedStartPercent();
    output->bufferedEndPercent = decoder->getBufferedEndPercent();
    output->currentBps = decoder->getCurrentBps();
}

}  // namespace

// A null object is accepted and leaves the value unchanged, like a missing key.
void jsonToFloat(json* object, const char* key, float* value) {
    json* member = object != nullptr ? object->atKey(key) : nullptr;
    if (member == nullptr) return;
    // A whole number such as 2 is stored as an integer member, so both number types have to be
    // accepted.
    if (member->type == json::JSON_Integer) *value = static_cast<float>(member->intValue);
    else if (member->type == json::JSON_Double) *value = static_cast<float>(member->doubleValue);
}

// Ends in one of three ways: decoders in place and properties published, no decoders and an error
// code, or no decoders and no error code when it was stopped or the path was null. Until the array
// is allocated, this function owns the first decoder and each early return must delete it;
// afterwards the array does.
void threadedPcmProviderOpen(const jobStopFlags& stop, readThreadOpenInput* input, readThreadOpenOutput* output,
                             threadedPcmProviderInternals* in, readThreadInput* request, readThreadOutput* response) {
    resetProviderForOpen(in, request, response, output);
    if (input->path == nullptr) return;  // close

    auto* decoder = new Decoder();
    applyHlsSettings(decoder, input->hlsAutomaticVariantSwitching, input->hlsMaximumFailedDownloads,
                     input->hlsBufferingSeconds);
    // Nothing has been opened yet, so a stop seen here saves the possibly long open call.
    if (stop.raised()) {
        delete decoder;
        return;
    }
    const int status = openFirstDecoder(stop, decoder, input);
    // The duration is asked for only after a successful open; 0 stands in otherwise and keeps the
    // test below true.
    const int32_t duration = status == 0 ? decoder->getDurationFrames() : 0;
    if (status != 0 || duration < shortestSourceFrames) {
        // A status of -1 means stopped and matches neither branch, so no error is reported for an
        // open that was merely called off.
        if (status > 0) output->errorCode = status;
        else if (status == 0) output->errorCode = playerStatus::fileTooShort;
        delete decoder;
        return;
    }
    int decoderCount = 1;
    if (input->isHLS) {
        // A live stream is recognised by its duration being the same marker value that a request
        // uses for "no seek".
        output->isLive = duration == readThreadInput::noSeek;
    } else {
        // Silence scans and stem metadata apply to sources other than HLS. The scans come first,
        // while there is a single decoder whose position has to be restored.
        if (!measureSilence(stop, decoder, input, output)) {
            delete decoder;
            return;
        }
        if (input->stems) decoderCount = readStemsMetadata(decoder, output);
    }
    // Zeroed memory matters: if a stem fails to open, the entries after it are null and can be
    // deleted without a check.
    in->decoders = static_cast<Decoder**>(std::calloc(static_cast<size_t>(decoderCount), sizeof(Decoder*)));
    if (in->decoders == nullptr) std::abort();
    in->decoderCount = decoderCount;
    in->decoders[0] = decoder;
    const int stemStatus = openStemDecoders(stop, in, input);
    if (stemStatus != 0) {
        // One failing stem fails the whole open. This also deletes the first decoder, so the local
        // pointer must not be used after it.
        destroyDecoderArray(in);
        in->decoderCount = 1;
        if (stemStatus > 0) output->errorCode = stemStatus;
        return;
    }
    publishSourceProperties(decoder, output);
}

// ---- read -----------------------------------------------------------------------------------

namespace {

// The seek of a read request, in every decoder.
enum class seekOutcome { done, stopped, failed };

// A seek can block, so the flags are checked before each decoder and once after the last. A
// stopped result may leave some decoders at the new position and others at the old one.
seekOutcome seekEveryDecoder(const jobStopFlags& stop, threadedPcmProviderInternals* in, int32_t frame) {
    bool reached = true;
    for (int i = 0; i < in->decoderCount; i++) {
        if (stop.raised()) return seekOutcome::stopped;
        reached = in->decoders[i]->setPositionQuick(frame);
    }
    if (stop.raised()) return seekOutcome::stopped;
    return reached ? seekOutcome::done : seekOutcome::failed;
}

void releaseElementBuffers(readThreadOutput* response) { releaseResponseBuffers(response); }

// One pool buffer per decoder; false (none kept) when the pool cannot grant them all.
bool takeBuffers(threadedPcmProviderInternals* in, readThreadOutput* response, unsigned bytes) {
    // Relies on the caller having zeroed the element: when a later buffer is refused, the slots
    // not yet filled are null and the release returns just those already granted.
    for (int i = 0; i < in->decoderCount; i++) {
        response->element.buffers[i] = AudiobufferPool::getBuffer(bytes);
        if (response->element.buffers[i] == nullptr) {
            releaseElementBuffers(response);
            return false;
        }
    }
    return true;
}

// The first decoder's result sets the length of every stem, so a stem that delivered less is
// padded with zeros. With a result of 1024 and 1000 delivered, clearing starts at sample 2000 and
// covers 24 stereo 16-bit frames, 96 bytes. A negative delivery counts as 0 and clears the whole
// length.
void silenceStemTail(short* buffer, int delivered, int result) {
    if (result <= 0) return;
    const int from = delivered < 1 ? 0 : delivered;
    if (from < result) std::memset(buffer + static_cast<size_t>(from) * 2, 0, static_cast<size_t>(result - from) * 4);
}

// Decoding a request's frames. Returns false when the stop flag interrupted (buffers released); *result holds the
// first decoder's decode result.
bool decodeRequest(const jobStopFlags& stop, threadedPcmProviderInternals* in, int32_t frames,
                   readThreadOutput* response, int* result) {
    Decoder* first = in->decoders[0];
    // Read before decoding, because decoding moves it: the element carries the position of its
    // first frame, while positionAfterFrames below carries the one that follows.
    const int position = first->getPositionFrames();
    *result = first->decodeAudio(static_cast<short*>(response->element.buffers[0]), static_cast<unsigned>(frames));
    for (int i = 1; i < in->decoderCount; i++) {
        // Only leaves the loop; the check after it does the releasing, and also catches a stop
        // raised during the last decode.
        if (stop.raised()) break;
        auto* buffer = static_cast<short*>(response->element.buffers[i]);
        const int delivered = in->decoders[i]->decodeAudio(buffer, static_cast<unsigned>(frames));
        silenceStemTail(buffer, delivered, *result);
    }
    if (stop.raised()) {
        releaseElementBuffers(response);
        return false;
    }
    response->element.firstFrame = 0;
    response->element.lengthSamples = 0;
    response->element.positionFrames = position;
    // The decode result is also a status, so "not yet" and the errors must not end up as a
    // negative frame count.
    response->element.lastFrame = *result > 0 ? *result : 0;
    response->positionAfterFrames = first->getPositionFrames();
    return true;
}

// The release half of the exchange publishes the finished response together with the state, so
// each response field must be written before this call. If the state is no longer serving, nothing
// changes.
void answer(threadedPcmProviderInternals* in) {
    int32_t expected = requestState::serving;
    in->state.compare_exchange_strong(expected, requestState::answered, std::memory_order_acq_rel);
}

// Compares with the duration taken at the start of the job, so a change made by the seek or the
// decoding is reported once, by the job in which it happened.
void noteNewDuration(Decoder* first, int32_t durationBefore, readThreadOutput* response) {
    const int32_t duration = first->getDurationFrames();
    if (duration == durationBefore) return;
    response->durationChanged = true;
    response->durationFrames = duration;
    response->durationMs = first->getDurationSeconds() * 1000.0;
}

// Reads that delivered nothing: count empty jobs; give up on a download that
// stopped arriving, or correct the duration of a source that keeps ending early.
void handleEmptyRead(threadedPcmProviderInternals* in, int result, readThreadOutput* response) {
    // A source whose duration has just been corrected is making progress, so the run of empty jobs
    // starts again.
    if (response->durationChanged) {
        in->emptyReads = 0;
        return;
    }
    // Below 1.0 with no downloaded path, the source is still arriving, so an empty job may be a
    // stalled download rather than the end.
    if (response->bufferedEndPercent < 1.0f && response->downloadedPath == nullptr) {
        if (in->emptyReads++ >= emptyReadLimit) {
            response->gaveUp = true;
            return;
        }
    }
    if (result == 0 && in->emptyReads++ >= emptyReadLimit) {
        // The source keeps ending early: its real duration is where the decoder stands.
        Decoder* first = in->decoders[0];
        // If the decoder stands at frame 441000 at 44100 Hz, the new duration is 10000 ms. A
        // samplerate of 0 gives 0 ms instead of dividing by it.
        const int32_t position = first->getPositionFrames();
        const unsigned samplerate = first->getSamplerate();
        response->durationFrames = position;
        response->durationMs = samplerate > 0 ? position / static_cast<double>(samplerate) * 1000.0 : 0.0;
        response->durationChanged = true;
        // Starts a new count, so the correction is not repeated by the very next empty job.
        in->emptyReads = 0;
    }
}

}  // namespace

// Serves one request: settings, buffer levels, seek, decode, then sorting by decode result. It
// leaves either through answer(), which hands the response to the audio thread, or, when stopped,
// with the state still at serving, so that the response is not picked up.
void threadedPcmProviderThreadReadFunc(const jobStopFlags& stop, threadedPcmProviderInternals* in,
                                       readThreadInput* request, readThreadOutput* response) {
    int32_t expected = requestState::sent;
    // Taking the request by exchange makes a call without a sent request return at once, and its
    // acquire half makes the fields written by the audio thread visible here.
    if (!in->state.compare_exchange_strong(expected, requestState::serving, std::memory_order_acq_rel)) return;
    // Stays 0 on each path out of this job except the one that delivers audio.
    in->answeredFrames = 0;
    // Read only once the request is ours: the audio thread writes it while filling.
    if (in->decoders != nullptr) {
        applyHlsSettings(in->decoders[0], request->hlsAutomaticVariantSwitching, request->hlsMaximumFailedDownloads,
                         request->hlsBufferingSeconds);
    }
    // The waiting flag is not cleared with these: it keeps its value until a job delivers audio or
    // sets it again.
    response->hasAudio = response->readError = response->durationChanged = false;
    // Nothing is open, but the request is still answered; otherwise the provider would stay in the
    // serving state and accept no further request.
    if (in->decoders == nullptr) {
        response->bufferedStartPercent = response->bufferedEndPercent = 0;
        response->currentBps = 0;
        answer(in);
        return;
    }
    if (request->reconnect) {
        for (int i = 0; i < in->decoderCount; i++) in->decoders[i]->reconnectToMediaserver();
        // Cleared so that one reconnect request acts once, even if the request record is used
        // again.
        request->reconnect = false;
    }
    Decoder* first = in->decoders[0];
    response->bufferedEndPercent = first->getBufferedEndPercent();
    response->bufferedStartPercent = first->getBufferedStartPercent();
    response->currentBps = first->getCurrentBps();
    // Asked for only while unknown; once the response has a path, later jobs keep it.
    if (response->downloadedPath == nullptr) response->downloadedPath = first->getFullyDownloadedPath();
    const int32_t durationBefore = first->getDurationFrames();

    if (request->startFrame != readThreadInput::noSeek) {
        const seekOutcome seek = seekEveryDecoder(stop, in, request->startFrame);
        if (seek == seekOutcome::stopped) return;  // left serving: the pair is going away
        if (seek == seekOutcome::failed) {
            // The requested frame was not reached, so the decoder's actual position is reported
            // and no audio is decoded from it.
            response->positionAfterFrames = first->getPositionFrames();
            answer(in);
            return;
        }
    }

    int result = noDecodeResult;
    if (request->numberOfFrames >= 1) {
        std::memset(&response->element, 0, sizeof(response->element));
        const int32_t chunk = static_cast<int32_t>(first->getFramesPerChunk());
        const int32_t frames = capRequestFrames(request->numberOfFrames, chunk);
        // Room for the frames asked for plus one more decoder chunk, at 4 bytes per stereo 16-bit
        // frame. With 1024 frames and a chunk of 1152 that is 2176 * 4 = 8704 bytes, plus the
        // spare bytes.
        const unsigned bytes = static_cast<unsigned>(frames + chunk) * 4u + responseSpareBytes;
        if (!takeBuffers(in, response, bytes)) {
            // The seek has already moved the decoders, so the new position is reported even though
            // the pool had no buffer for audio.
            if (request->startFrame != readThreadInput::noSeek) response->positionAfterFrames = first->getPositionFrames();
            answer(in);
            return;
        }
        if (!decodeRequest(stop, in, frames, response, &result)) return;
    }

    // Must come before the results are sorted, because handleEmptyRead looks at the
    // durationChanged flag set here.
    noteNewDuration(first, durationBefore, response);
    if (result > 0) {
        in->emptyReads = 0;
        // A request without frames also arrives here; it is answered with neither audio nor a
        // change to the waiting flag.
        if (result != noDecodeResult) {
            response->hasAudio = true;
            response->waiting = false;
            in->answeredFrames = response->element.lastFrame;
        }
        answer(in);
        return;
    }
    if (result == decodeNetworkFailure || result == decodeError) {
        // A decode error on a complete file is reported like a read failure: the audio thread
        // raises the read-failed event and shows that it waits, instead of stalling silently.
        in->emptyReads = 0;
        response->waiting = response->readError = true;
    } else if (result == decodeNotYet) {
        in->emptyReads = 0;
        response->waiting = true;
        // Keeps the reading thread from asking again in a tight loop. In synchronous mode this is
        // the polling thread itself, so it must not be held up.
        if (!synchronousMode(in)) std::this_thread::sleep_for(notYetWait);
    } else {
        // Reached with 0 or with a negative result other than the three named ones.
        handleEmptyRead(in, result, response);
    }
    // Each result of 0 or below comes through here holding buffers but no audio. They go back to
    // the pool before the answer, because after it the response belongs to the audio thread.
    releaseElementBuffers(response);
    answer(in);
}

}  // namespace Fulgor
