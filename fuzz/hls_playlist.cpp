// Fuzz target: arbitrary bytes as an HLS playlist fetched over http, then as a refreshed copy of
// itself (cut where the first byte says) merged into the first parse. Checks what the HLS reader
// relies on: remote references only, capped counts, times that add up, variants in order.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/hls/M3U8.h"

using Fulgor::M3U8;

namespace {

bool remote(const std::string& uri) {
    return strncasecmp(uri.c_str(), "http://", 7) == 0 || strncasecmp(uri.c_str(), "https://", 8) == 0;
}

void check(const M3U8& playlist) {
    if (playlist.segments.size() > M3U8::kMaxSegments || playlist.variants.size() > M3U8::kMaxVariants) std::abort();
    double start = 0;
    for (const auto& segment : playlist.segments) {
        if (!remote(segment.uri) || (!segment.keyUri.empty() && !remote(segment.keyUri))) std::abort();
        if (!(segment.durationSeconds > 0) || segment.startSeconds != start) std::abort();
        if (segment.byteRangeLength < 0 || segment.byteRangeOffset < 0) std::abort();
        start = segment.endSeconds;
    }
    if (playlist.totalDurationSeconds != start) std::abort();
    for (size_t i = 0; i < playlist.variants.size(); i++) {
        if (!remote(playlist.variants[i].uri)) std::abort();
        if (i > 0 && playlist.variants[i - 1].bandwidth < playlist.variants[i].bandwidth) std::abort();
    }
    if (playlist.defaultVariant < 0 || (playlist.defaultVariant > 0 && size_t(playlist.defaultVariant) >= playlist.variants.size()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    M3U8 playlist("http://example.test/live/a/list.m3u8?token=1", text, length);
    check(playlist);
    const size_t cut = length * data[0] / 255;
    M3U8 fresh("http://example.test/live/a/list.m3u8?token=1", text + cut, length - cut);
    check(fresh);
    const int before = playlist.segmentCount();
    const int removed = playlist.mergeLOCK(fresh);
    if (removed < 0 || removed > before) std::abort();
    check(playlist);
    for (size_t i = 1; i < playlist.segments.size(); i++) {
        if (playlist.segments[i - 1].sequenceNumber >= playlist.segments[i].sequenceNumber) std::abort();
    }
    return 0;
}
