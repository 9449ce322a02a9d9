// see M3U8.h: the parser (lines, tags) and the segment file's removal.
#include "net/hls/M3U8.h"

#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "net/asciiText.h"

namespace Fulgor {

namespace {

// Counted from the '#', so the eight characters of the tag itself use up part of it.
constexpr size_t kDurationTextLimit = 64;      // #EXTINF: the comma must come within this
// One below the largest int32_t, so an accepted value can be narrowed to 32 bits, as
// parseStreamInf does with the bandwidth.
constexpr int64_t kLargestAcceptedNumber = 2147483646;

// Compares the start only, so whatever follows the prefix is accepted too. Where a tag needs a
// value, the caller's prefix includes the colon.
bool hasPrefix(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// A decimal integer at the start of text (blanks before it skipped); false when there is none.
bool parseInteger(const char* text, int64_t* value) {
    while (*text == ' ' || *text == '\t') text++;
    const char* end = text + std::strlen(text);
    // Conversion stops at the first character that is not a digit, so "1000@500" yields 1000. A
    // number too large for 64 bits sets an error and counts as no number.
    const auto result = std::from_chars(text, end, *value);
    return result.ec == std::errc() && result.ptr != text;
}

bool parseIntegerInRange(const char* text, int64_t lowest, int64_t* value) {
    int64_t parsed = 0;
    // Negative numbers parse but fail the lower bound, as callers pass 0 or 1. On failure *value
    // is left alone, so a caller's default or earlier value survives a malformed tag.
    if (!parseInteger(text, &parsed) || parsed < lowest || parsed > kLargestAcceptedNumber) return false;
    *value = parsed;
    return true;
}


// RFC 8216's hexadecimal sequence: "0x" and up to 32 digits, right-aligned into 16 bytes.
bool parseIV(const char* text, unsigned char iv[16]) {
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    const char* digits = text + 2;
    const size_t count = std::strlen(digits);
    if (count == 0 || count > 32) return false;
    // Built in a local array so that a bad digit found halfway leaves the caller's iv as it was.
    unsigned char value[16] = {};
    for (size_t i = 0; i < count; i++) {
        const int d = hexDigit(digits[count - 1 - i]);
        if (d < 0) return false;
        // Digits are read from the last one backwards, two to a byte, low half first. "0x1A2" puts
        // 2 and then A into value[15], giving 0xA2, and 1 into value[14]; the bytes before stay
        // zero.
        value[15 - i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? d : d << 4);
    }
    std::memcpy(iv, value, 16);
    return true;
}

// Writes zeros over the blanks and lowers *length with them, so the terminated string and its
// length keep agreeing.
void trimTrailingBlanks(char* line, size_t* length) {
    while (*length > 0 && (line[*length - 1] == ' ' || line[*length - 1] == '\t')) line[--*length] = 0;
}

// A CODECS value that names AAC only: "mp4a" and no further entry.
bool isAudioOnlyCodecs(const char* codecs) {
    // "mp4a.40.2" passes; "mp4a.40.2,avc1.4d401e" fails on the comma, and a list that starts with
    // a video codec fails on the prefix.
    return strncasecmp(codecs, "mp4a", 4) == 0 && std::strchr(codecs + 4, ',') == nullptr;
}

bool isHttpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

// Reads no further than length, so text need not be zero-terminated.
bool M3U8::isPlaylistText(const char* text, size_t length) {
    static constexpr char kTag[] = "#EXTM3U";
    constexpr size_t kTagLength = sizeof kTag - 1;
    if (text == nullptr || length < kTagLength || strncasecmp(text, kTag, kTagLength) != 0) return false;
    // The tag is the whole line: a line end, trailing blanks or the end of the text follow it.
    for (size_t i = kTagLength; i < length && text[i] != '\n'; i++) {
        // Rejects longer words that merely begin with the tag: "#EXTM3U8" fails on the '8', while
        // "#EXTM3U" followed by a blank and a line break passes.
        if (text[i] != '\r' && text[i] != ' ' && text[i] != '\t') return false;
    }
    return true;
}

M3U8SegmentFile::~M3U8SegmentFile() {
    // The result of unlink is dropped because a destructor has no way to report it. ownsFile
    // starts out false, so a file is kept unless its creator claims it.
    if (ownsFile && !filePath.empty()) (void)::unlink(filePath.c_str());
}

// What one parse carries from line to line. The pending parts are used up by a later URI line in
// takeUri, while the key part stays in force for all following segments until another #EXT-X-KEY
// replaces it.
struct M3U8::parseState {
    // #EXTINF seen: the next URI line is a segment of this duration.
    bool segmentPending = false;
    double pendingDuration = 0;
    bool rangePending = false;
    int64_t pendingRangeLength = 0;
    int64_t pendingRangeOffset = -1;  // -1: continue from the previous segment's range
    // #EXT-X-STREAM-INF seen: the next URI line completes this variant.
    bool variantPending = false;
    M3U8Variant pendingVariant;
    // The current key: its resolved URI (empty: clear), whether it was refused, its IV.
    std::string keyUri;
    bool keyRefused = false;
    unsigned char iv[16] = {};
    bool hasIV = false;
};

M3U8::M3U8(const char* playlistUrl, const char* text, size_t length) : url(playlistUrl != nullptr ? playlistUrl : "") {
    // A private, terminated copy: lines are cut and attribute lists split in it.
    std::vector<char> copy(text != nullptr ? text : "", text != nullptr ? text + length : nullptr);
    // The added zero gives a last line without a line break a place to be terminated: data[size]
    // is valid to write even though size excludes it.
    copy.push_back(0);
    char* data = copy.data();
    const size_t size = copy.size() - 1;
    // Continued lines: a backslash before the line break joins the next line, both becoming blanks.
    for (size_t i = 0; i + 1 < size; i++) {
        if (data[i] != '\\') continue;
        if (data[i + 1] == '\n') {
            // Overwriting with blanks rather than removing characters keeps all offsets valid, and
            // with the line break gone the split below sees one line.
            data[i] = data[i + 1] = ' ';
        } else if (data[i + 1] == '\r' && i + 2 < size && data[i + 2] == '\n') {
            data[i] = data[i + 1] = data[i + 2] = ' ';
        }
    }
    parseState state;
    size_t start = 0;
    while (start < size) {
        const char* feed = static_cast<const char*>(std::memchr(data + start, '\n', size - start));
        const size_t end = feed != nullptr ? static_cast<size_t>(feed - data) : size;
        size_t lineLength = end - start;
        data[end] = 0;
        // Both assignments belong to the if. The carriage return has to go, or it would end up in
        // URIs and attribute values.
        if (lineLength > 0 && data[end - 1] == '\r') data[end - 1] = 0, lineLength--;
        char* line = data + start;
        // Only the rest of that line is lost; start moves on from the real line end, so the next
        // line is parsed as usual.
        lineLength = std::strlen(line);  // a zero byte ends the line early
        if (lineLength > 0) parseLine(state, line, lineLength);
        start = end + 1;
    }
    // Must follow the loop, as it works on the complete lists and the final media sequence.
    finishParse();
}

void M3U8::parseLine(parseState& state, char* line, size_t length) {
    if (line[0] != '#') {
        while (*line == ' ' || *line == '\t') line++, length--;
        // Blanks around a URI are not part of it, and a line of nothing but blanks is no URI: it
        // leaves a pending segment or variant waiting for the next line.
        trimTrailingBlanks(line, &length);
        if (length > 0) takeUri(state, line);
        return;
    }
    if (hasPrefix(line, "#EXTINF:")) {
        const char* begin = line + 8;
        const char* comma = std::strchr(begin, ',');
        // A missing comma is tolerated: the duration then runs to the end of the line, under the
        // same length limit.
        const char* end = comma != nullptr ? comma : line + length;
        if (static_cast<size_t>(end - line) >= kDurationTextLimit) return;
        while (begin < end && (*begin == ' ' || *begin == '\t')) begin++;
        double duration = 0;
        const auto result = std::from_chars(begin, end, duration);
        // Written as !(duration > 0) so that NaN is rejected along with zero and negative values;
        // from_chars also accepts "inf", which the finite check catches.
        if (result.ec != std::errc() || !(duration > 0) || !std::isfinite(duration)) return;
        state.segmentPending = true;
        state.pendingDuration = duration;
    } else if (hasPrefix(line, "#EXT-X-ENDLIST")) {
        // An end tag means no more segments will come, so it also turns a playlist already marked
        // EVENT into VOD, and isLive() becomes false.
        playlistType = PlaylistVOD;
    } else if (hasPrefix(line, "#EXT-X-PLAYLIST-TYPE:")) {
        const char* value = line + 21;
        while (*value == ' ') value++;
        if (hasPrefix(value, "VOD")) playlistType = PlaylistVOD;
        else if (hasPrefix(value, "EVENT")) playlistType = PlaylistEvent;
    } else if (hasPrefix(line, "#EXT-X-MEDIA-SEQUENCE:")) {
        int64_t sequence = 0;
        if (parseIntegerInRange(line + 22, 0, &sequence)) mediaSequence = sequence;
    } else if (hasPrefix(line, "#EXT-X-BYTERANGE:")) {
        parseByteRange(state, line + 17);
    } else if (hasPrefix(line, "#EXT-X-KEY:")) {
        parseKey(state, line, length);
    } else if (hasPrefix(line, "#EXT-X-MEDIA:TYPE=AUDIO")) {
        // TYPE=AUDIO is part of the prefix, so a rendition is recognised only when TYPE is its
        // first attribute.
        parseMedia(line, length);
    } else if (hasPrefix(line, "#EXT-X-STREAM-INF:")) {
        parseStreamInf(state, line, length);
    }
}

// "<length>[@<offset>]". An offset of 0 is an offset like any other.
void M3U8::parseByteRange(parseState& state, const char* value) {
    int64_t rangeLength = 0;
    if (!parseIntegerInRange(value, 1, &rangeLength)) return;
    state.rangePending = true;
    state.pendingRangeLength = rangeLength;
    // Reset first, so that a range without a usable offset continues from the previous segment
    // instead of taking over an offset left by an earlier tag.
    state.pendingRangeOffset = -1;
    const char* at = std::strchr(value, '@');
    int64_t offset = 0;
    if (at != nullptr && parseIntegerInRange(at + 1, 0, &offset)) state.pendingRangeOffset = offset;
}

void M3U8::parseKey(parseState& state, char* line, size_t length) {
    char* keys[kMaxAttributes];
    char* values[kMaxAttributes];
    int count = 0;
    // 11 is the length of "#EXT-X-KEY:", where the attribute list starts. The names and values
    // point into line, so anything kept for later must be copied out of it.
    parseAttributes(line, length, 11, keys, values, &count);
    // The former key is forgotten before the new one is judged, so neither its URI, its refusal
    // nor its IV can leak into the segments that follow.
    state.keyUri.clear();
    state.keyRefused = false;
    state.hasIV = false;
    const char* method = nullptr;
    const char* uri = nullptr;
    for (int i = 0; i < count; i++) {
        if (hasPrefix(keys[i], "METHOD")) method = values[i];
        else if (hasPrefix(keys[i], "URI")) uri = values[i];
        else if (hasPrefix(keys[i], "IV")) state.hasIV = parseIV(values[i], state.iv);
    }
    // Clear segments follow a key without a URI (or METHOD=NONE); every other key is AES-128.
    if (uri == nullptr || (method != nullptr && strcasecmp(method, "NONE") == 0)) {
        state.hasIV = false;
        return;
    }
    state.keyUri = fullurl(url.c_str(), uri);
    if (state.keyUri.empty() || !allowedReference(state.keyUri)) {
        state.keyUri.clear();
        // An empty keyUri alone would mean clear segments. The separate flag lets takeUri tell a
        // refused key from no key and leave those segments out.
        state.keyRefused = true;
    }
}

void M3U8::parseMedia(char* line, size_t length) {
    // Attributes are read from behind the first comma after TYPE=AUDIO. Without a comma there is
    // no URI to list, so the tag is ignored.
    const char* comma = std::strchr(line + 23, ',');
    if (comma == nullptr) return;
    char* keys[kMaxAttributes];
    char* values[kMaxAttributes];
    int count = 0;
    parseAttributes(line, length, static_cast<size_t>(comma - line) + 1, keys, values, &count);
    M3U8Variant rendition;
    for (int i = 0; i < count; i++) {
        if (hasPrefix(keys[i], "URI")) rendition.uri = fullurl(url.c_str(), values[i]);
        else if (hasPrefix(keys[i], "NAME")) rendition.codecsOrName = values[i];
        else if (hasPrefix(keys[i], "GROUP-ID")) rendition.group = values[i];
        else if (hasPrefix(keys[i], "LANGUAGE")) rendition.language = values[i];
        else if (hasPrefix(keys[i], "DEFAULT")) rendition.isDefault = strncasecmp(values[i], "YES", 3) == 0;
    }
    // Unlike a stream, a rendition carries its URI in the tag itself, so it is added at once. One
    // without a URI attribute still has an empty uri here and is dropped.
    if (rendition.uri.empty() || !allowedReference(rendition.uri) || variants.size() >= kMaxVariants) return;
    variants.push_back(std::move(rendition));
}

void M3U8::parseStreamInf(parseState& state, char* line, size_t length) {
    char* keys[kMaxAttributes];
    char* values[kMaxAttributes];
    int count = 0;
    parseAttributes(line, length, 18, keys, values, &count);
    M3U8Variant stream;
    int64_t bandwidth = 0;
    int64_t average = 0;
    for (int i = 0; i < count; i++) {
        if (hasPrefix(keys[i], "BANDWIDTH")) (void)parseIntegerInRange(values[i], 1, &bandwidth);
        else if (hasPrefix(keys[i], "AVERAGE-BANDWIDTH")) (void)parseIntegerInRange(values[i], 1, &average);
        else if (hasPrefix(keys[i], "AUDIO")) stream.group = values[i];
        else if (hasPrefix(keys[i], "CODECS")) stream.codecsOrName = values[i];
    }
    // Zero stands for absent or malformed, so a bad average falls back to the plain bandwidth, and
    // the stream gets 0 when neither is usable.
    stream.bandwidth = static_cast<int32_t>(average >= 1 ? average : bandwidth);
    stream.audioOnly = isAudioOnlyCodecs(stream.codecsOrName.c_str());
    // The stream has no URI yet. If another #EXT-X-STREAM-INF comes before a URI line, it replaces
    // this one.
    state.variantPending = true;
    state.pendingVariant = std::move(stream);
}

void M3U8::takeUri(parseState& state, const char* line) {
    // A waiting variant takes the URI before a waiting segment does. The flag is cleared whether
    // or not the variant is accepted, so a refused URI cannot pass its attributes on to a later
    // line.
    if (state.variantPending) {
        state.variantPending = false;
        state.pendingVariant.uri = fullurl(url.c_str(), line);
        if (allowedReference(state.pendingVariant.uri) && variants.size() < kMaxVariants)
            variants.push_back(std::move(state.pendingVariant));
        // Gives the moved-from variant a defined, empty state again.
        state.pendingVariant = M3U8Variant();
        return;
    }
    // A URI line with no valid #EXTINF before it has no duration and is ignored.
    if (!state.segmentPending) return;
    state.segmentPending = false;
    M3U8Segment segment;
    segment.durationSeconds = state.pendingDuration;
    if (state.rangePending) {
        segment.byteRangeLength = state.pendingRangeLength;
        segment.byteRangeOffset = state.pendingRangeOffset;
        if (segment.byteRangeOffset < 0) {
            const M3U8Segment* previous = segments.empty() ? nullptr : &segments.back();
            // Continues right behind the last listed segment: after a range of 1000 bytes at
            // offset 500, the next one starts at 1500. With no previous segment, or one without a
            // range, it starts at 0.
            segment.byteRangeOffset =
                previous != nullptr && previous->byteRangeLength > 0 ? previous->byteRangeOffset + previous->byteRangeLength : 0;
        }
        // Used up before the refusals below, so the range of a segment that is left out does not
        // pass to the next one.
        state.rangePending = false;
    }
    // A segment whose key was refused is left out: it would only play in the clear.
    if (state.keyRefused || segments.size() >= kMaxSegments) return;
    segment.uri = fullurl(url.c_str(), line);
    if (segment.uri.empty() || !allowedReference(segment.uri)) return;
    segment.keyUri = state.keyUri;
    segment.hasIV = state.hasIV;
    // The bytes are copied even when no IV was given; they mean something only while hasIV is
    // true.
    std::memcpy(segment.iv, state.iv, sizeof segment.iv);
    segments.push_back(std::move(segment));
}

void M3U8::finishParse() {
    // With a media sequence of 120, three segments get 120, 121 and 122.
    for (size_t i = 0; i < segments.size(); i++) segments[i].sequenceNumber = mediaSequence + static_cast<int64_t>(i);
    retime();
    chooseDefaultVariant();
}

bool M3U8::allowedReference(const std::string& resolved) const {
    // A playlist from a local path or another scheme may refer to anything. For an http or https
    // playlist an empty string fails too, so a reference that could not be resolved is not listed.
    return !isHttpUrl(url) || isHttpUrl(resolved);
}

}  // namespace Fulgor
