// see Decoder.h
//
// IMPLEMENTATION NOTES
// A decoder holds at most one source: raw PCM (the pcm16 is active), or a byte reader with a
// codec. Open closes the previous source, picks the reader by prefix, finds leading tags,
// probes the codecs in weighted order and finds trailing tags. Decoding, seeking and the silence
// scans are in DecoderPlayback.cpp; tags in DecoderTags.cpp.
#include "decoder/Decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "decoder/AudioInMemory.h"
#include "decoder/DecoderInternals.h"
#include "decoder/appleCodec.h"
#include "decoder/codecFactory.h"
#include "decoder/iPodReader.h"
#include "decoder/localAudioFileReader.h"
#include "decoder/memoryFileReader.h"
#include "decoder/waveFile.h"
#include "net/hls/hlsReader.h"
#include "net/http/httpRequest.h"
#include "net/http/httpStatusText.h"
#include "net/progressiveAudioFileReader.h"

namespace Fulgor {

namespace {

bool hasPrefix(const char* path, const char* prefix) {
    return strncasecmp(path, prefix, std::strlen(prefix)) == 0;
}

// The constructor hands this callback to the progressive reader with the internals as `user`. It
// keeps its own copy of the path, replacing the one from an earlier download; a null path just
// clears it.
void downloadComplete(void* user, const char* path) {
    auto* d = static_cast<decoderInternals*>(user);
    std::free(d->downloadedPath);
    d->downloadedPath = path != nullptr ? strdup(path) : nullptr;
}

// Closes the codec and HLS source. The raw PCM source is released by pcm16::open, which every
// open tries first (after retaining its own new source).
void closeCodecSource(decoderInternals* d) {
    delete d->codec;
    d->codec = nullptr;
    // With -1 here, getFormat reports no format until the next open succeeds.
    d->format = -1;
    delete d->hls;
    d->hls = nullptr;
}

}  // namespace

// The raw source and the four readers are created once and live as long as the decoder; open only
// switches between them. Codecs and HLS readers, by contrast, are created per source.
Decoder::Decoder() : internals(new decoderInternals()) {
    decoderInternals* d = internals;
    d->owner = this;
    d->raw = new pcm16();
    // The reader receives the address of a field in the internals, as the progressive reader does
    // below, so the internals must outlive both. The destructor therefore deletes them last.
    d->memoryReader = new memoryFileReader(&d->bufferedEnd);
    d->localReader = new localAudioFileReader();
    d->libraryReader = new iPodReader();
    d->progressiveReader =
        new progressiveAudioFileReader(&d->bufferedStart, &d->bufferedEnd, d->localReader, downloadComplete, d);
}

// The codec was opened on one of the readers, so it is deleted before them.
Decoder::~Decoder() {
    decoderInternals* d = internals;
    delete d->codec;
    delete d->hls;
    delete d->memoryReader;
    // The progressive reader closes the local reader when it had switched to it.
    delete d->progressiveReader;
    // This has to follow the progressive reader's deletion, which may still call into the local
    // reader.
    delete d->localReader;
    delete d->libraryReader;
    delete d->raw;
    tagsFreeQuickTime(&d->tags);
    tagsFreeAll(&d->tags);
    std::free(d->downloadedPath);
    delete d;
}

// Tries the raw source, then a byte reader with the built-in codecs, then the system codec. When
// no codec accepts the data, the codec pointer stays null. Statuses are returned as they come, and
// Buffering means that the whole call has to be repeated later.
int Decoder::open(const char* path, bool quick, int offset, int length, int stemsIndex, httpRequest* request) {
    decoderInternals* d = internals;
    // A null path returns before anything is closed, so the previous source stays usable. openHLS
    // differs: it closes first and checks afterwards.
    if (path == nullptr) return DecoderStatus::PathIsNull;
    closeCodecSource(d);
    d->quick = quick;
    d->ended = false;  // a new source starts fresh, whatever happened to the previous one
    tagsFreeQuickTime(&d->tags);

    // Every path is offered to the raw source first. When it accepts, no reader or codec is
    // involved, and the getters answer from the raw source because they test `active` before
    // anything else.
    if (d->raw->open(path)) return DecoderStatus::OK;

    d->bufferedStart = 0;
    audioDataProvider* chosen;
    if (hasPrefix(path, "ipod-library://")) {
        chosen = d->libraryReader;
        // Library and local files count as fully buffered from the start. The progressive and
        // memory readers start from 0 and have the address of this field to report their progress.
        d->bufferedEnd = 1;
    } else if (hasPrefix(path, "http://") || hasPrefix(path, "https://")) {
        chosen = d->progressiveReader;
        d->bufferedEnd = 0;
    } else if (hasPrefix(path, "memory://audiofile.")) {
        chosen = d->memoryReader;
        d->bufferedEnd = 0;
    } else {
        chosen = d->localReader;
        d->bufferedEnd = 1;
    }
    // Only a change of reader closes the former one. Two web addresses in a row go straight to the
    // same reader's open.
    if (chosen != d->reader) {
        if (d->reader != nullptr) d->reader->close();
        d->reader = chosen;
    }

    // The help structure carries what the reader and the tag check learn to the codecs. It is
    // cleared for each open so that a hint from the previous file cannot weight this one's probe
    // order.
    std::memset(&d->help, 0, sizeof d->help);
    d->help.formatHint = FormatHintNone;
    d->help.pcmType = PcmTypeNone;
    d->help.littleEndian = 1;
    d->help.skipTags = 0;
    d->help.stemsIndex = static_cast<unsigned>(stemsIndex);
    d->stemsIndex = stemsIndex;
    if (request != nullptr) request->setURL(path);

    audioDataProvider* reader = d->reader;
    int status = reader->open(path, !quick, &d->help, offset, length, request);
    if (status != DecoderStatus::OK) {
        freeFormatHelpItems(&d->help);
        return status;
    }
    // A quick open accepts only a reader that reports itself as fast and already has a size of at
    // least one byte.
    if (quick && (!reader->fast || reader->size < 1)) {
        freeFormatHelpItems(&d->help);
        return DecoderStatus::SlowFileRead;
    }
    status = tagsLeadingCheck(d);
    if (status != DecoderStatus::OK) return status;

    // Kept apart from `start`, which a WAV probe may move further into the file; the system codec
    // needs the original value.
    const unsigned tagEnd = d->startOffset;
    unsigned start = tagEnd;
    // Either marker skips the built-in codecs altogether, which leaves the codec null and leads to
    // the system codec below.
    if (d->help.channels != PlatformCodecMarker && d->help.formatHint != FormatHintStop) {
        struct Candidate {
            int format;
            int weight;
        };
        // Probe order. Equal weights keep this order.
        Candidate candidates[4] = {{DecoderFormat::MP3, 0}, {DecoderFormat::AAC, 0},
                                   {DecoderFormat::WAV, 0}, {DecoderFormat::AIFF, 0}};
        // A hint weighs 10 and magic bytes 5, so the hint wins when they disagree. A file hinted
        // as MP3 that begins with "RIFF" is probed as MP3 (10), WAV (5), AAC, AIFF.
        if (d->help.formatHint >= FormatHintMP3 && d->help.formatHint <= FormatHintAIFF)
            candidates[d->help.formatHint].weight = 10;  // hints number the candidates in list order
        unsigned char magic[8];
        bool notYet = false;
        int error = 0;
        // The first test keeps the end of the 8-byte read within the range of int, the reader's
        // offset type. A failed read is reported as Buffering when the data is still to come, then
        // as the reader's own error, and otherwise as an unknown format.
        if (start > 2147483647u - 8 || !reader->readStrictCopy(magic, int(start), 8, &notYet, &error)) {
            freeFormatHelpItems(&d->help);
            if (notYet) return DecoderStatus::Buffering;
            return error != 0 ? error : DecoderStatus::UnknownFileFormat;
        }
        if (std::memcmp(magic, "RIFF", 4) == 0) {
            candidates[2].weight += 5;
        } else if (std::memcmp(magic, "FORM", 4) == 0) {
            // An AIFF file opens with a FORM chunk. In an MP4 file the type "ftyp" follows a
            // four-byte box size, which is why the next test looks at byte 4.
            candidates[3].weight += 5;
        } else if (std::memcmp(magic + 4, "ftyp", 4) == 0) {
            candidates[1].weight = 5;
        } else {
            // Without known magic bytes MP3 is favoured. With no hint either, the order is then
            // MP3, AAC, WAV, AIFF.
            candidates[0].weight += 5;
        }
        std::stable_sort(std::begin(candidates), std::end(candidates),
                         [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
        for (const Candidate& candidate : candidates) {
            musicCodec* codec = createCodec(candidate.format, stemsIndex);
            if (codec == nullptr) continue;  // no codec of this format in this build
            bool buffering = false;
            // Each probe writes its results straight into these fields, so they are reset to keep
            // a rejected codec's values from reaching the next one.
            d->duration = 0;
            d->samplerate = 0;
            d->framesPerChunk = 0;
            d->audioEndOffset = 0;
            if (codec->open(reader, start, &d->help, &d->duration, &d->samplerate, &d->framesPerChunk,
                            &d->audioEndOffset, quick, &buffering)) {
                d->codec = codec;
                d->format = candidate.format;
                break;
            }
            if (candidate.format == DecoderFormat::WAV) {
                // An MP3 stream inside a WAV container is found by the candidates after it.
                const int dataOffset = static_cast<waveFile*>(codec)->dataOffset;
                // The offset is read from the codec and so must be taken before the delete below.
                // If it is 44, the remaining candidates are opened at byte 44, and startOffset
                // becomes 44 if one of them accepts.
                if (dataOffset > 0) start = static_cast<unsigned>(dataOffset);
            }
            delete codec;
            // A probe that ran out of data has not rejected the format. Going on could let a later
            // candidate claim the file, so the whole open is given up until more data is there.
            if (buffering) {
                freeFormatHelpItems(&d->help);
                return DecoderStatus::Buffering;
            }
            if (d->help.formatHint == FormatHintStop) break;  // a file of its format it does not decode
            // The same applies when the probe did not ask for buffering itself but the reader is
            // still waiting for data.
            if (reader->waiting) {
                freeFormatHelpItems(&d->help);
                return DecoderStatus::Buffering;
            }
        }
    }
    d->startOffset = start;
    // Reached with a null codec when the built-in candidates were skipped or when none of them
    // accepted the file.
    if (d->codec == nullptr) {
        if (reader->size <= 0) {
            freeFormatHelpItems(&d->help);
            return DecoderStatus::UnknownFileFormat;
        }
        // The system codec parses the whole file from behind its leading tag, also a WAV file whose
        // data offset the built-in candidates went on from.
        d->startOffset = tagEnd;
        start = tagEnd;
        auto* platform = new appleCodec();
        bool buffering = false;
        d->duration = 0;
        d->samplerate = 0;
        d->framesPerChunk = 0;
        d->audioEndOffset = 0;
        if (platform->open(reader, start, &d->help, &d->duration, &d->samplerate, &d->framesPerChunk,
                           &d->audioEndOffset, quick, &buffering)) {
            d->codec = platform;
            d->format = DecoderFormat::Platform;
        } else {
            delete platform;
            freeFormatHelpItems(&d->help);
            return buffering ? DecoderStatus::Buffering : DecoderStatus::UnknownFileFormat;
        }
    }
    // A source opened without a known size is remembered here. Once the reader knows the size, the
    // next decodeAudio call has reconnectToMediaserver open the codec again; quick opens are
    // exempt.
    d->reconnectPending = reader->sizeUnknown;
    // Needs the end offset that the successful codec has just stored, so it cannot run earlier.
    tagsTrailingCheck(d, d->audioEndOffset);
    if (!quick) {
        (void)d->codec->seek(0, false, &d->position);
    }
    freeFormatHelpItems(&d->help);
    return DecoderStatus::OK;
}

int Decoder::openHLS(const char* url, char liveLatencySeconds, httpRequest* request) {
    decoderInternals* d = internals;
    // This path does not pass through pcm16::open, so the raw source is closed explicitly. Left
    // active, it would take precedence over the stream in decodeAudio and in the getters.
    d->raw->close();
    closeCodecSource(d);
    if (url == nullptr) return DecoderStatus::PathIsNull;
    auto* reader = new hlsreader(&hlsAutomaticAlternativeSwitching, &hlsMaximumFailedDownloads, &hlsBufferingSeconds,
                                 request);
    const int status = reader->open(url, liveLatencySeconds, false, 0, 0);
    if (status != DecoderStatus::OK) {
        delete reader;  // a failed open leaves no source
        return status;
    }
    d->hls = reader;
    d->format = DecoderFormat::HLS;
    return DecoderStatus::OK;
}

int Decoder::openMemory(void* audioInMemory, bool quick) {
    unsigned samplerate = 0;
    if (audioInMemory == nullptr || !AudioInMemory::samplerateIfLive(audioInMemory, &samplerate))
        return DecoderStatus::PathIsNull;
    // The longest result is 20 characters of prefix, 20 digits of a 64-bit address and the
    // terminator, 41 bytes.
    char path[128];
    std::snprintf(path, sizeof path, "memory://%s.%lu", samplerate > 0 ? "raw_pcm_16" : "audiofile",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(audioInMemory)));
    return open(path, quick, 0, 0, 0, nullptr);
}

int Decoder::openAudioFileInMemory(void* data, unsigned sizeBytes, bool quick) {
    void* header = AudioInMemory::create(0, 0, sizeBytes, true);
    if (header == nullptr) {
        std::free(data);  // handed over: nothing else will free it
        return DecoderStatus::PathIsNull;
    }
    AudioInMemory::append(header, data, sizeBytes);
    char path[128];
    std::snprintf(path, sizeof path, "memory://audiofile.%lu",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(header)));
    return open(path, quick, 0, 0, 0, nullptr);
}

// Has two cases. If the size of a source has become known since open, tags and codec are set up
// again from the start. Otherwise only a system codec is replaced, and built-in codecs carry on.
// Raw PCM and HLS are left alone.
void Decoder::reconnectToMediaserver() {
    decoderInternals* d = internals;
    if (d->raw->active || d->hls != nullptr || d->reader == nullptr) return;
    // A position inside the leading silence resumes at frame 0.
    const int oldPosition = d->position < 0 ? 0 : d->position;
    if (!d->quick && d->reconnectPending && !d->reader->sizeUnknown) {
        // Cleared before the attempt, so a failed one is not repeated by every following
        // decodeAudio call.
        d->reconnectPending = false;
        // The old codec goes before the new one is opened, so a failure from here on leaves no
        // codec and decodeAudio returns -3.
        delete d->codec;
        d->codec = nullptr;
        if (tagsLeadingCheck(d) != DecoderStatus::OK) return;
        musicCodec* codec = createCodec(d->format, d->stemsIndex);
        if (codec == nullptr) return;
        bool buffering = false;
        if (!codec->open(d->reader, d->startOffset, &d->help, &d->duration, &d->samplerate, &d->framesPerChunk,
                         &d->audioEndOffset, d->quick, &buffering)) {
            delete codec;
            freeFormatHelpItems(&d->help);
            return;
        }
        freeFormatHelpItems(&d->help);
        d->codec = codec;
        tagsTrailingCheck(d, d->audioEndOffset);
        // Without this, seekCodec would find the position already equal to the target and return
        // without moving the new codec.
        d->position = PositionUnknown;
        (void)setPositionPrecise(oldPosition);
        return;
    }
    if (d->format == DecoderFormat::Platform && d->codec != nullptr) {
        auto* platform = new appleCodec();
        bool buffering = false;
        // The new codec's end offset goes into a local that is dropped, so the value found by open
        // stays.
        unsigned endOffset = d->audioEndOffset;
        if (!platform->open(d->reader, d->startOffset, &d->help, &d->duration, &d->samplerate, &d->framesPerChunk,
                            &endOffset, d->quick, &buffering)) {
            delete platform;
            return;
        }
        // The working codec is replaced only after the new one has opened; a failure above leaves
        // it in place.
        delete d->codec;
        d->codec = platform;
        d->position = PositionUnknown;
        (void)setPositionPrecise(oldPosition);
    }
}

const char* Decoder::statusCodeToString(int code) {
    switch (code) {
        case DecoderStatus::OK: return "OK";
        case DecoderStatus::OutOfMemory: return "Out of memory.";
        case DecoderStatus::PathIsNull: return "Path is NULL.";
        case DecoderStatus::SlowFileRead: return "Slow file read.";
        case DecoderStatus::ID3VersionError: return "ID3 version error.";
        case DecoderStatus::ID3ReadError: return "ID3 read error.";
        case DecoderStatus::UnknownFileFormat: return "Unknown file format.";
        case DecoderStatus::FileOpenError: return "File open error.";
        case DecoderStatus::FileLengthError: return "Error while reading the file length.";
        case DecoderStatus::FileTooShort: return "File is too short.";
        case DecoderStatus::AppleFileOpenError: return "Apple file open error.";
        case DecoderStatus::AppleFileNoTracks: return "Apple file has no tracks.";
        case DecoderStatus::AppleFileParseError: return "Apple file parse error.";
        case DecoderStatus::OpenErrorNoPreload:
        case DecoderStatus::OpenErrorWindow:
        case DecoderStatus::OpenErrorBuffer: return "Open error.";
        case DecoderStatus::NoTempFolder: return "Call AdvancedAudioPlayer::setTempFolder first.";
        // The qualified name is needed: inside the class the plain name finds this one-argument
        // member and hides the namespace function.
        default: return Fulgor::statusCodeToString(code, "Decoder Error");
    }
}

// Getters: raw PCM from its buffer list, else the codec's fields.
unsigned Decoder::getFramesPerChunk() {
    if (internals->raw->active) return 4096;
    if (internals->hls != nullptr) return static_cast<unsigned>(internals->hls->getFramesPerChunk());
    return internals->framesPerChunk;
}

int Decoder::getDurationFrames() {
    decoderInternals* d = internals;
    if (d->raw->active) {
        d->raw->list->update();
        // The unit count is 64-bit, so it is capped at the largest int, about 13.5 hours at 44100
        // Hz.
        return static_cast<int>(std::min<int64_t>(d->raw->list->durationUnits, 2147483647));
    }
    if (d->hls != nullptr) return d->hls->getDurationFrames();
    return d->duration;
}

double Decoder::getDurationSeconds() {
    decoderInternals* d = internals;
    if (d->raw->active) {
        d->raw->list->update();
        return d->raw->list->durationSeconds;
    }
    if (d->hls != nullptr) return d->hls->getDurationSeconds();
    // Avoids dividing by zero while no rate is known. Otherwise 441000 frames at 44100 Hz give
    // 10.0 seconds.
    if (d->duration == 0 || d->samplerate == 0) return 0;
    return double(d->duration) / double(d->samplerate);
}

unsigned Decoder::getSamplerate() {
    if (internals->raw->active) return internals->raw->list->samplerate;
    if (internals->hls != nullptr) return static_cast<unsigned>(internals->hls->getSamplerate());
    return internals->samplerate;
}

int Decoder::getPositionFrames() {
    if (internals->raw->active) return internals->raw->position;
    if (internals->hls != nullptr) return internals->hls->getPositionFrames();
    return internals->position;
}

int Decoder::getFormat() {
    if (internals->raw->active) return DecoderFormat::WAV;
    return internals->format;
}

float Decoder::getBufferedStartPercent() {
    if (internals->raw->active) return 0;
    if (internals->hls != nullptr) return internals->hls->getBufferedStartPercent();
    return internals->bufferedStart;
}

float Decoder::getBufferedEndPercent() {
    decoderInternals* d = internals;
    if (d->raw->active) {
        d->raw->list->update();
        return d->raw->list->bufferedFraction;
    }
    if (d->hls != nullptr) return d->hls->getBufferedEndPercent();
    // The progressive reader is asked to update its progress first, as bufferedEnd is a plain
    // field that would otherwise be read as last written.
    if (d->reader == d->progressiveReader) d->progressiveReader->refreshProgress();
    return d->bufferedEnd;
}

int Decoder::getCurrentBps() {
    decoderInternals* d = internals;
    if (d->raw->active) return 0;
    if (d->hls != nullptr) return d->hls->getCurrentBps();
    if (d->reader != d->progressiveReader) return 0;
    d->progressiveReader->refreshProgress();
    return d->progressiveReader->bytesPerSecond;
}

// The string stays the decoder's property. It is freed when another download completes or the
// decoder is destroyed, so a caller that keeps it longer must copy it.
const char* Decoder::getFullyDownloadedPath() {
    if (internals->raw->active || internals->hls != nullptr) return nullptr;
    return internals->downloadedPath;
}

}  // namespace Fulgor
