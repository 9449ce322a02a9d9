#pragma once
// The one object through which the system reads audio files.
//
// Opens a source named by a path, picks a byte reader by the path's prefix (case-blind):
//   "memory://raw_pcm_16.<n>"  raw 16-bit stereo PCM, served without a codec;
//   "ipod-library://"          the media-library reader (fails on Linux: 1005);
//   "http://", "https://"      the progressive download reader;
//   "memory://audiofile.<n>"   an encoded file in memory;
//   anything else              a local file;
// then probes the codecs (MP3, AAC, WAV, AIFF, weighted by file-name hint and magic bytes) and
// hands out interleaved 16-bit stereo in chunks, with seeking, silence scans and tags.
//
// Not internally synchronised: one thread at a time (a player's reading thread or a C caller).
// Every operation may allocate and block on file I/O; none is for the audio thread.
#include <cstdint>
#include "bytesource/DecoderStatus.h"

namespace Fulgor {

class httpRequest;
struct decoderInternals;

class Decoder {
public:
    // Read by the HLS reader while a stream plays (it keeps their addresses); set them before
    // openHLS.
    bool hlsAutomaticAlternativeSwitching = true;
    int32_t hlsMaximumFailedDownloads = 100;
    int32_t hlsBufferingSeconds = 86400;

    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Returns 0, DecoderStatus::Buffering (call again later) or a DecoderStatus / transfer code.
    // offset/length (both > 0) select a byte range of a local file; stemsIndex selects the stem of
    // an MP4 stems file; `request` is the template of the HTTP requests (not owned). `quick`: no
    // preload, slow readers refused (1002), no seek to frame 0 after open.
    [[nodiscard]] int open(const char* path, bool quick = false, int offset = 0, int length = 0,
                           int stemsIndex = 0, httpRequest* request = nullptr);
    // Opens an HLS stream (master or media playlist) through the HLS reader (net/hls/hlsReader.h):
    // 0, the playlist download's status, 1000, 2001 (variants disagree on live or finished) or
    // 2002 (no variant playlist loads). The stream plays at 48000 Hz; live streams have the
    // duration 2147483647 and do not seek. `liveLatencySeconds`: how far behind the live edge
    // to start (negative: at the first segment).
    [[nodiscard]] int openHLS(const char* url, char liveLatencySeconds = 0, httpRequest* request = nullptr);
    // Opens an AudioInMemory object (raw PCM or an encoded file). 1001 for null.
    [[nodiscard]] int openMemory(void* audioInMemory, bool quick = false);
    // Wraps `data` (malloc'd; ownership passes to the decoder's in-memory object, freed with it)
    // and opens it. 1001 when the wrapper cannot be allocated.
    [[nodiscard]] int openAudioFileInMemory(void* data, unsigned sizeBytes, bool quick = false);
    // Decodes a whole encoded file to a self-contained raw PCM AudioInMemory (open it as
    // "memory://raw_pcm_16.<address>"); null on any failure. `data` passes to the callee.
    [[nodiscard]] static void* decodeToAudioInMemory(void* data, unsigned sizeBytes);

    // Frames written (may exceed `frames` by up to one chunk), 0 at the end, -1 no data yet,
    // -2 network failure, -3 error. `output` must hold frames + getFramesPerChunk() interleaved
    // stereo frames; nothing is written beyond that.
    [[nodiscard]] int decodeAudio(short* output, unsigned frames);
    [[nodiscard]] bool setPositionPrecise(int frame);
    [[nodiscard]] bool setPositionQuick(int frame);

    [[nodiscard]] unsigned getFramesPerChunk();
    [[nodiscard]] int getDurationFrames();
    [[nodiscard]] double getDurationSeconds();
    [[nodiscard]] unsigned getSamplerate();
    [[nodiscard]] int getPositionFrames();
    [[nodiscard]] int getFormat();
    [[nodiscard]] float getBufferedStartPercent();
    [[nodiscard]] float getBufferedEndPercent();
    [[nodiscard]] int getCurrentBps();
    [[nodiscard]] const char* getFullyDownloadedPath();

    // Silence scans: the first loud frame / the frame after the last loud one. Negative results
    // are decode results (-1 data not there yet, -3 error).
    [[nodiscard]] int getAudioStartFrame(unsigned limitFrames = 0, int thresholdDb = 0);
    [[nodiscard]] int getAudioEndFrame(unsigned limitFrames = 0, int thresholdDb = 0);

    void reconnectToMediaserver();
    [[nodiscard]] static const char* statusCodeToString(int code);

    // Tags. Strings are UTF-8; with takeOwnership the caller frees the result with free() and
    // the decoder forgets it.
    void parseAllID3Frames(bool skipImages, unsigned maximumFrameBytes);
    void startParsingID3Frames(bool skipImages, unsigned maximumFrameBytes);
    [[nodiscard]] int readNextID3Frame();
    [[nodiscard]] unsigned getID3FrameName();
    [[nodiscard]] int getID3FrameDataLengthBytes();
    [[nodiscard]] const void* getID3FrameData();
    // A new string owned by the caller (free), or null.
    [[nodiscard]] char* getID3FrameAsString(int offset);
    [[nodiscard]] char* getArtist(bool takeOwnership);
    [[nodiscard]] char* getTitle(bool takeOwnership);
    [[nodiscard]] char* getAlbum(bool takeOwnership);
    [[nodiscard]] void* getImage(bool takeOwnership);
    [[nodiscard]] int getImageSizeBytes();
    [[nodiscard]] float getBPM();
    [[nodiscard]] int getTrackIndex();
    [[nodiscard]] const char* getStemsJSONString();

    decoderInternals* internals;
};

}  // namespace Fulgor
