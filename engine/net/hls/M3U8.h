#pragma once
// Fulgor::M3U8: one parsed HLS playlist (RFC 8216), either a master playlist (its variants are the
// streams and audio renditions to choose from) or a media playlist (its segments).
//
// IMPLEMENTATION NOTES
// - The parser reads the subset of tags the HLS reader plays from: #EXTINF, #EXT-X-ENDLIST,
//   #EXT-X-PLAYLIST-TYPE, #EXT-X-MEDIA-SEQUENCE, #EXT-X-BYTERANGE, #EXT-X-KEY,
//   #EXT-X-MEDIA:TYPE=AUDIO and #EXT-X-STREAM-INF (prefixes, ASCII case ignored); everything else
//   is ignored. Lines may be continued with a trailing backslash.
// - A segment is taken when its URI line arrives: an #EXTINF without a URI line adds nothing.
//   Sequence numbers are the media sequence plus the index, wherever the #EXT-X-MEDIA-SEQUENCE
//   tag stands in the text; the playlist type does not change the media sequence.
// - References are resolved against the playlist's URL (fullurl). A playlist loaded over http or
//   https only lists http and https segments, keys and variants: an entry that resolves to any
//   other scheme (a "file://" path above all) is left out, with the segments of a key that is
//   left out, so that nothing local is read or played in the clear on a server's word.
// - Arrays grow geometrically up to fixed caps (kMaxSegments, kMaxVariants); entries beyond a cap
//   are ignored.
// - A segment's prepared file (downloaded, decrypted, unpacked and indexed by the HLS reader) is
//   shared: the playlist and the decoding side each hold a reference, and the file is removed
//   when the last reference goes, but only when this system created it.
// Thread: a playlist belongs to its reader; the reader's playlist lock guards the shared ones.
// Parsing allocates; nothing here is for the audio thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Fulgor {

// The codec of a prepared segment.
enum class hlsCodec : int32_t { MP3 = 0, AAC = 1, AACWithSBR = 2 };

// A segment's downloaded audio, prepared for decoding: the file, where its audio lies and where
// each codec frame starts. Immutable once made; removes its file with the last reference when it
// owns it.
struct M3U8SegmentFile {
    std::string filePath;
    bool ownsFile = false;               // created by this system in its temporary folder
    std::vector<int32_t> frameOffsets;   // frameCount + 1 entries, relative to audioStart
    int32_t audioBytes = 0;
    int32_t audioStart = 0;
    int32_t frameCount = 0;
    int32_t sampleRate = 48000;          // the codec's output rate (twice the core rate with SBR)
    int32_t frameLengthAt48k = 0;        // output frames one codec frame yields at 48000 Hz
    hlsCodec codec = hlsCodec::MP3;

    M3U8SegmentFile() = default;
    ~M3U8SegmentFile();
    M3U8SegmentFile(const M3U8SegmentFile&) = delete;
    M3U8SegmentFile& operator=(const M3U8SegmentFile&) = delete;
};

struct M3U8Segment {
    std::string uri;                    // absolute
    std::string keyUri;                 // absolute; empty for clear segments
    unsigned char iv[16] = {};
    bool hasIV = false;
    double durationSeconds = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    int64_t byteRangeLength = 0;        // 0: the whole resource
    int64_t byteRangeOffset = 0;
    int64_t sequenceNumber = 0;
    bool dropped = false;               // has left the live window
    std::shared_ptr<const M3U8SegmentFile> file;  // null until downloaded and prepared
};

struct M3U8Variant {
    std::string uri;            // absolute URI of the media playlist
    std::string codecsOrName;   // a stream's CODECS, or a rendition's NAME
    std::string language;       // a rendition's LANGUAGE
    std::string group;          // a stream's AUDIO group, or a rendition's GROUP-ID
    int32_t bandwidth = 0;      // AVERAGE-BANDWIDTH when given, else BANDWIDTH; 0 for renditions
    bool isDefault = false;     // a rendition with DEFAULT=YES
    bool audioOnly = false;     // CODECS is a single "mp4a..." entry
};

class M3U8 {
public:
    static constexpr int32_t PlaylistVOD = 0;
    static constexpr int32_t PlaylistEvent = 1;
    static constexpr int32_t PlaylistLive = 2;  // no type given
    static constexpr size_t kMaxSegments = 100000;
    static constexpr size_t kMaxVariants = 256;
    static constexpr size_t kMaxAttributes = 32;

    std::string url;                     // base of the relative references
    std::vector<M3U8Segment> segments;   // playlist order
    std::vector<M3U8Variant> variants;   // highest bandwidth first
    double totalDurationSeconds = 0;
    int32_t defaultVariant = 0;
    int64_t mediaSequence = 0;
    int32_t playlistType = PlaylistLive;

    // Parses `length` bytes of `text` as the playlist found at `playlistUrl` (either may be null).
    M3U8(const char* playlistUrl, const char* text, size_t length);
    M3U8(const M3U8&) = delete;
    M3U8& operator=(const M3U8&) = delete;

    [[nodiscard]] int32_t segmentCount() const { return static_cast<int32_t>(segments.size()); }
    [[nodiscard]] int32_t variantCount() const { return static_cast<int32_t>(variants.size()); }
    [[nodiscard]] bool isLive() const { return playlistType != PlaylistVOD; }

    // Merges a fresh copy of this (live) playlist: segments that left the window are marked
    // dropped and the leading run of them removed; segments newer than the last one known are
    // moved over. Returns how many segments were removed from the front (the segment count when
    // every segment was marked and none removed). The caller holds the reader's playlist lock.
    int mergeLOCK(M3U8& fresh);

    // Whether a fetched body is a playlist at all: its first line is the #EXTM3U tag (RFC 8216,
    // section 4.3.1.1; ASCII case ignored, as the parser does for every tag).
    [[nodiscard]] static bool isPlaylistText(const char* text, size_t length);

    // The reference resolved against base: absolute references as they are, "/path" on the
    // base's scheme and host, relative ones against the base's folder, where "../" never climbs
    // above the host's root. Empty when either text is null.
    [[nodiscard]] static std::string fullurl(const char* base, const char* reference);

    // Splits the attribute list of line[start ..length) in place: up to kMaxAttributes names and
    // values (quoted values without their quotes), zero-terminated inside line.
    static void parseAttributes(char* line, size_t length, size_t start, char** keys, char** values, int* count);

    // Orders variants by bandwidth, highest first.
    [[nodiscard]] static bool sortByBps(const M3U8Variant& a, const M3U8Variant& b) { return a.bandwidth > b.bandwidth; }

private:
    struct parseState;
    void parseLine(parseState& state, char* line, size_t length);
    void parseMedia(char* line, size_t length);
    void parseStreamInf(parseState& state, char* line, size_t length);
    void parseKey(parseState& state, char* line, size_t length);
    void parseByteRange(parseState& state, const char* value);
    void takeUri(parseState& state, const char* line);
    void finishParse();
    void chooseDefaultVariant();
    void retime();
    // Whether a resolved reference may be listed by this playlist (see the notes above).
    [[nodiscard]] bool allowedReference(const std::string& resolved) const;
};

}  // namespace Fulgor
