#pragma once
// Fulgor::hlsreader: plays an HLS stream (RFC 8216) of MP3 or AAC audio as interleaved 16-bit
// stereo at 48000 Hz, behind the decoder's HLS entry (Decoder::openHLS).
//
// IMPLEMENTATION NOTES
// - open loads the playlist (every variant playlist of a master) and starts the "HLS downloader"
//   thread. That thread downloads the segments into the player's temporary folder, decrypts
//   AES-128 segments (PKCS#7 padding checked and removed), unpacks MPEG-2 transport streams,
//   indexes the codec frames and refreshes live playlists; the decoding thread only decodes the
//   prepared files and resamples them to 48000 Hz.
// - The two threads share one internals record (hls/hlsReaderInternals.h) and own it together:
//   the destructor asks the downloader to stop and does not wait, and whichever of the two lets
//   go last frees it (with the playlists and their segment files). So neither ever touches the
//   record, its locks included, after the other has freed it. The owner's three settings are read
//   through the given pointers only on the decoding thread (in every call of decodeAudio, seek
//   and switchToAlternative) and copied into the record for the downloader, so the downloader
//   never reads its owner's memory, which may be gone.
// - The temporary folder holds the segments of the buffering window: those from the one being
//   played to the window's end (all of them with 86401), plus the download in flight. A segment
//   played, skipped by a seek or left behind by a variant switch loses its file at once.
// - open refuses what is not a playable playlist: a body that does not begin with #EXTM3U gives
//   2001, a playlist with neither segments nor variants 2002, and a variant that is itself a
//   master playlist (one that lists itself, say) or holds no segment counts as not loaded.
// - Results follow the decoder's convention: frames written, 0 at the end of a finished stream,
//   -1 data not downloaded yet, -2 too many consecutive failed downloads (and every call after an
//   open that failed: nothing will come).
// - A failed key or segment download (or a segment that does not decrypt or holds no frames)
//   counts as a failed download and is tried again, after a pause that grows with the failures;
//   nothing is ever played undecrypted. Failed live refreshes are retried the same way.
// Thread: the constructor, open, decodeAudio, seek, switchToAlternative, the getters and the
// destructor from one decoding thread. Not for the audio thread.
#include <cstdint>
#include <memory>

namespace Fulgor {

class httpRequest;
struct hlsreaderInternals;
struct M3U8Variant;

class hlsreader {
public:
    static constexpr int32_t kSamplerate = 48000;
    static constexpr int kInvalidStream = 2001;   // variant playlists disagree on live or finished
    static constexpr int kEmptyStream = 2002;     // no variant playlist loads
    static constexpr int32_t kNoPosition = 2147483647;
    static constexpr int kDecodeNotYet = -1;     // decodeAudio: the data is not downloaded yet
    static constexpr int kDecodeFailures = -2;   // decodeAudio: no data will come

    // The settings stay the caller's: automatic switching, the most consecutive failed downloads
    // and the buffering seconds (86400: every segment ahead of the position, 86401: every
    // segment, else the seconds to keep downloaded ahead). request (may be null) is copied.
    hlsreader(bool* automaticSwitching, int32_t* maximumFailures, int32_t* bufferingSeconds, httpRequest* request);
    ~hlsreader();
    hlsreader(const hlsreader&) = delete;
    hlsreader& operator=(const hlsreader&) = delete;

    // 0; the status of the first playlist's download when it is not 200; 1000 out of memory (or
    // the downloader cannot start); 2001; 2002. liveLatencySeconds: how far behind the live edge
    // to start (negative: at the first segment). The other arguments are not used.
    [[nodiscard]] int open(const char* url, char liveLatencySeconds, bool, int, int);

    // Decodes whole codec frames into output (interleaved stereo, 48000 Hz). output holds
    // frames + getFramesPerChunk() stereo frames (the value before the call); nothing is written
    // beyond that. -2 when open did not succeed.
    [[nodiscard]] int decodeAudio(short* output, unsigned int frames);
    // The new position (at 48000 Hz), or kNoPosition for live streams, frames outside the stream
    // and a reader whose open did not succeed. exact: the next decode starts at frame itself,
    // else at the codec frame holding it.
    [[nodiscard]] int seek(int frame, bool exact);
    // Makes that loaded variant (index among the loaded ones, in master order) current; nothing
    // when open did not succeed.
    void switchToAlternative(int index);

    [[nodiscard]] int getDurationFrames() const;    // kNoPosition for live streams
    [[nodiscard]] double getDurationSeconds() const;
    [[nodiscard]] int getSamplerate() const { return kSamplerate; }
    [[nodiscard]] int getFramesPerChunk() const;
    [[nodiscard]] int getPositionFrames() const;
    [[nodiscard]] float getBufferedStartPercent() const;
    [[nodiscard]] float getBufferedEndPercent() const;
    [[nodiscard]] int getCurrentBps() const;         // bandwidth estimate in bits per second
    // The master playlist's variants (count in *count), or null before open.
    [[nodiscard]] const M3U8Variant* getAlternatives(int* count) const;
    // The number of variant playlists that loaded, and the one being played.
    [[nodiscard]] int getLoadedAlternatives() const;
    [[nodiscard]] int getCurrentAlternative() const;

private:
    void takeSettings();

    std::shared_ptr<hlsreaderInternals> internals;  // shared with the downloader
    bool* automaticSwitching;
    int32_t* maximumFailures;
    int32_t* bufferingSeconds;
    bool opened = false;  // open succeeded and the downloader runs
};

}  // namespace Fulgor
