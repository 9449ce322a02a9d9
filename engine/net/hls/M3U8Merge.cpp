// see M3U8.h: the times of the segments, the choice of the default variant and the merge of a
// refreshed live playlist.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "net/hls/M3U8.h"

namespace Fulgor {

namespace {

// Score of a variant: audio-only streams and default renditions first, then bandwidth (up to
// 5 points, relative to the highest).
int64_t variantScore(const M3U8Variant& variant, int64_t highest) {
    int64_t score = 25;
    if (!variant.isDefault) score -= 10;
    if (!variant.audioOnly) score -= 15;
    if (variant.bandwidth > 0 && highest > 0) score += int64_t(variant.bandwidth) * 5 / highest;
    return score;
}

}  // namespace

// Start and end times from the durations, from 0 at the first segment; the total.
void M3U8::retime() {
    double start = 0;
    for (M3U8Segment& segment : segments) {
        segment.startSeconds = start;
        segment.endSeconds = start + segment.durationSeconds;
        start = segment.endSeconds;
    }
    totalDurationSeconds = start;
}

void M3U8::chooseDefaultVariant() {
    std::stable_sort(variants.begin(), variants.end(), sortByBps);
    defaultVariant = 0;
    if (variants.empty()) return;
    const int64_t highest = variants.front().bandwidth;
    int64_t best = 0;
    for (size_t i = 0; i < variants.size(); i++) {
        const int64_t score = variantScore(variants[i], highest);
        if (score > best) {
            best = score;
            defaultVariant = static_cast<int32_t>(i);
        }
    }
}

int M3U8::mergeLOCK(M3U8& fresh) {
    if (fresh.mediaSequence > mediaSequence) {
        for (M3U8Segment& segment : segments) {
            if (segment.sequenceNumber >= fresh.mediaSequence) break;
            segment.dropped = true;
        }
        mediaSequence = fresh.mediaSequence;
    }
    int removed = 0;
    if (!segments.empty() && segments.front().dropped) {
        const auto firstKept = std::find_if(segments.begin(), segments.end(), [](const M3U8Segment& s) { return !s.dropped; });
        if (firstKept == segments.end()) {
            removed = segmentCount();  // every segment left the window; they stay until newer ones come
        } else {
            removed = static_cast<int>(firstKept - segments.begin());
            // Their files go with the last reference (a segment being decoded keeps its own).
            segments.erase(segments.begin(), firstKept);
        }
    }
    const int64_t lastKnown = segments.empty() ? std::numeric_limits<int64_t>::min() : segments.back().sequenceNumber;
    for (M3U8Segment& segment : fresh.segments) {
        if (segment.sequenceNumber <= lastKnown || segments.size() >= kMaxSegments) continue;
        segments.push_back(std::move(segment));
    }
    fresh.segments.clear();
    retime();
    return removed;
}

}  // namespace Fulgor
