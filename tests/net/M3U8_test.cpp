// HLS playlists: the parser's tags, references, scores and merges, and what a hostile playlist
// gets out of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "net/hls/M3U8.h"

using Fulgor::M3U8;

namespace {

// The arguments are usually temporaries that die at the end of the caller's statement, so the
// checks that follow can hold only if the playlist keeps its own copies of what it read.
M3U8 parse(const std::string& url, const std::string& text) { return M3U8(url.c_str(), text.data(), text.size()); }

// Two lower-case digits for each byte, the high half first: 0x1f becomes "1f", so a 16-byte vector
// gives 32 characters and leading zero bytes stay visible.
std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(M3U8Master, ThreeAudioOnlyStreamsScoreByBandwidth) {
    const M3U8 m = parse("http://h/a/master.m3u8",
                         "#EXTM3U\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"mp4a.40.2\"\nlow/index.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=400000,CODECS=\"mp4a.40.2\"\nhigh/index.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=200000,AVERAGE-BANDWIDTH=180000,CODECS=\"MP4A.40.5\"\nmid/index.m3u8\n");
    ASSERT_EQ(m.variantCount(), 3);
    // The text lists 100000, 400000 and 180000, while the result is ordered by falling bandwidth.
    // The indices below therefore follow the sorted list, not the text.
    EXPECT_EQ(m.variants[0].bandwidth, 400000);
    EXPECT_EQ(m.variants[1].bandwidth, 180000) << "AVERAGE-BANDWIDTH wins when given";
    EXPECT_EQ(m.variants[2].bandwidth, 100000);
    EXPECT_EQ(m.variants[0].uri, "http://h/a/high/index.m3u8");
    // The third stream spells its codec in capitals, so this also holds the codec match to
    // ignoring case.
    for (const auto& v : m.variants) EXPECT_TRUE(v.audioOnly) << v.codecsOrName;
    // An index into the sorted list, not into the text: the 400000 stream was listed second and is
    // now entry 0.
    EXPECT_EQ(m.defaultVariant, 0);
    EXPECT_EQ(m.segmentCount(), 0);
}

TEST(M3U8Master, VideoCodecsLoseToAudioOnlyAndDefaultRenditionsCount) {
    // Scores: video+audio 400k: 25-10-15+5 = 5; audio-only 100k: 25-10+1 = 16; rendition DEFAULT=YES: 10.
    const M3U8 m = parse("http://h/master.m3u8",
                         "#EXTM3U\n"
                         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English, main\",LANGUAGE=\"en\",DEFAULT=YES,"
                         "URI=\"audio/en.m3u8\"\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=400000,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aud\"\nv.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"mp4a.40.2,avc1.4d401f\"\nv2.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"mp4a.40.2\"\na.m3u8\n");
    // Three streams and one rendition. The rendition comes first in the text but has no bandwidth,
    // so it sorts last with 0. The two streams of 100000 keep their order in the text, which is
    // why entry 1 is v2.m3u8 and entry 2 is a.m3u8.
    ASSERT_EQ(m.variantCount(), 4);
    EXPECT_FALSE(m.variants[0].audioOnly);
    EXPECT_EQ(m.variants[0].group, "aud");
    EXPECT_FALSE(m.variants[1].audioOnly) << "a video codec after mp4a";
    EXPECT_TRUE(m.variants[2].audioOnly);
    const auto& rendition = m.variants[3];
    EXPECT_EQ(rendition.bandwidth, 0);
    // One field serves both kinds of entry: CODECS for a stream, NAME for a rendition. The comma
    // inside the quotes must not end the value, or LANGUAGE and the attributes after it would be
    // read from the wrong place.
    EXPECT_EQ(rendition.codecsOrName, "English, main");
    EXPECT_EQ(rendition.language, "en");
    EXPECT_EQ(rendition.group, "aud");
    EXPECT_TRUE(rendition.isDefault);
    EXPECT_EQ(rendition.uri, "http://h/audio/en.m3u8");
    // Neither the first entry nor the one marked DEFAULT wins: 16 for the audio-only stream beats
    // 10 for the rendition and 5 for the video stream with four times the bandwidth.
    EXPECT_EQ(m.defaultVariant, 2);
}

TEST(M3U8Media, SegmentsTimesRangesAndSequence) {
    // The lines end in CR LF. The exact URI comparisons below would fail if the CR stayed on the
    // end of a line. The three references are relative to the folder, relative to the host and
    // absolute, and the title after the duration is optional.
    const M3U8 m = parse("http://example.com/live/list.m3u8",
                         "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n"
                         "#EXTINF:10,\r\nseg1.ts\r\n"
                         "#EXTINF:9.5,title\r\n/media/seg2.ts\r\n"
                         "#EXTINF:4.25\r\nhttps://other.example/x/seg3.ts\r\n"
                         "#EXT-X-ENDLIST\r\n");
    ASSERT_EQ(m.segmentCount(), 3);
    // There is no type tag here: the end-of-list tag alone makes the playlist VOD.
    EXPECT_EQ(m.playlistType, M3U8::PlaylistVOD);
    EXPECT_EQ(m.segments[0].uri, "http://example.com/live/seg1.ts");
    EXPECT_EQ(m.segments[1].uri, "http://example.com/media/seg2.ts");
    EXPECT_EQ(m.segments[2].uri, "https://other.example/x/seg3.ts");
    EXPECT_DOUBLE_EQ(m.segments[0].durationSeconds, 10.0);
    // A segment starts where the one before it ends: 0, then 10, then 10 + 9.5 = 19.5. The last
    // one ends at 19.5 + 4.25 = 23.75, which is also the total.
    EXPECT_DOUBLE_EQ(m.segments[1].startSeconds, 10.0);
    EXPECT_DOUBLE_EQ(m.segments[2].endSeconds, 23.75);
    EXPECT_DOUBLE_EQ(m.totalDurationSeconds, 23.75);
    // The number is the playlist's sequence plus the index: 7 + 0 here and 7 + 2 = 9 for the
    // third.
    EXPECT_EQ(m.segments[0].sequenceNumber, 7);
    EXPECT_EQ(m.segments[2].sequenceNumber, 9);
}

TEST(M3U8Media, ByteRangesContinueFromThePreviousRange) {
    const M3U8 m = parse("http://h/p/single.m3u8",
                         "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                         "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@500\nmain.ts\n"
                         "#EXTINF:2,\n#EXT-X-BYTERANGE:50\nmain.ts\n"
                         "#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\nother.ts\n"
                         "#EXTINF:2,\n#EXT-X-BYTERANGE:0@5\nwhole.ts\n");
    // A range tag stands between the duration and the URI line and applies to that one segment.
    // Its value is the length, then an optional offset after the @.
    ASSERT_EQ(m.segmentCount(), 4);
    EXPECT_EQ(m.segments[0].byteRangeOffset, 500);
    EXPECT_EQ(m.segments[0].byteRangeLength, 1000);
    // The tag gives no offset, so the range goes on where the previous one stopped: 500 + 1000 =
    // 1500.
    EXPECT_EQ(m.segments[1].byteRangeOffset, 1500);
    EXPECT_EQ(m.segments[1].byteRangeLength, 50);
    // An explicit offset of 0 is taken (a later resource starts at its own beginning).
    EXPECT_EQ(m.segments[2].byteRangeOffset, 0);
    EXPECT_EQ(m.segments[2].byteRangeLength, 100);
    EXPECT_EQ(m.segments[3].byteRangeLength, 0) << "a length of 0 is refused: the whole resource";
}

TEST(M3U8Media, KeysAndInitialisationVectors) {
    const M3U8 m = parse("http://h/enc/index.m3u8",
                         "#EXTM3U\n"
                         "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1.key\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                         "#EXTINF:2,\na.ts\n"
                         "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n"
                         "#EXTINF:2,\nb.ts\n"
                         "#EXT-X-KEY:METHOD=AES-128,URI=\"k3.key\",IV=0X1f\n"
                         "#EXTINF:2,\nc.ts\n"
                         "#EXT-X-KEY:METHOD=NONE\n"
                         "#EXTINF:2,\nd.ts\n");
    // A key tag covers the segments after it until the next key tag. Each segment here has its
    // own, so a value left over from the tag before would show at once.
    ASSERT_EQ(m.segmentCount(), 4);
    // The key reference resolves against the playlist's folder /enc/, and "../" climbs from there
    // to the root of the host.
    EXPECT_EQ(m.segments[0].keyUri, "http://h/keys/k1.key");
    ASSERT_TRUE(m.segments[0].hasIV);
    EXPECT_EQ(hex(m.segments[0].iv, 16), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(m.segments[1].keyUri, "http://h/enc/k2.key");
    EXPECT_FALSE(m.segments[1].hasIV) << "no IV: the reader uses the sequence number";
    ASSERT_TRUE(m.segments[2].hasIV);
    // A short vector is aligned to the right: 1f fills the last byte and the fifteen before it are
    // zero. The 0X prefix counts in either case.
    EXPECT_EQ(hex(m.segments[2].iv, 16), "0000000000000000000000000000001f");
    EXPECT_TRUE(m.segments[3].keyUri.empty()) << "a key without URI makes the rest clear";
    EXPECT_FALSE(m.segments[3].hasIV);
}

TEST(M3U8Media, MediaSequenceCountsWhereverItStands) {
    // The sequence after the first segment and a type tag after the sequence: both keep it.
    const M3U8 late = parse("http://h/l.m3u8", "#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:40\n#EXTINF:1,\nb.ts\n");
    ASSERT_EQ(late.segmentCount(), 2);
    // The first segment was already read when the tag arrived, so its number has to follow the tag
    // as well: 40 + 0, then 40 + 1. The text also has no #EXTM3U line and is still read.
    EXPECT_EQ(late.segments[0].sequenceNumber, 40);
    EXPECT_EQ(late.segments[1].sequenceNumber, 41);
    const M3U8 typed = parse("http://h/l.m3u8", "#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:1,\na.ts\n");
    EXPECT_EQ(typed.mediaSequence, 5);
    EXPECT_EQ(typed.playlistType, M3U8::PlaylistEvent);
    EXPECT_EQ(typed.segments[0].sequenceNumber, 5);
    // With neither a type tag nor an end-of-list tag the playlist counts as live, which tells a
    // player to fetch it again.
    const M3U8 none = parse("http://h/l.m3u8", "#EXTINF:1,\na.ts\n");
    EXPECT_EQ(none.playlistType, M3U8::PlaylistLive);
    EXPECT_TRUE(none.isLive());
}

TEST(M3U8Media, ContinuedLinesAndDurationsThatDoNotCount) {
    // The backslash before the line break joins the key's two lines, so the URI still belongs to
    // the key tag. Then come durations that are zero, negative, not a number, infinite and 81
    // digits long. The good entry has blank lines before its URI and spaces around it.
    const M3U8 m = parse("http://h/x/l.m3u8",
                         "#EXT-X-KEY:METHOD=AES-128,\\\r\nURI=\"k.key\"\n"
                         "#EXTINF:0,\nzero.ts\n"
                         "#EXTINF:-3,\nnegative.ts\n"
                         "#EXTINF:nan,\nnan.ts\n"
                         "#EXTINF:inf,\ninf.ts\n"
                         "#EXTINF:1" + std::string(80, '0') + ",\nlong.ts\n"
                         "#EXTINF:3,\n\n\n  good.ts  \n"
                         "#EXTINF:2,\n#EXTINF:4,\nlast.ts\n");
    // Seven URI lines are given and two survive: a refused duration takes its URI line with it
    // rather than leaving a segment of length 0.
    ASSERT_EQ(m.segmentCount(), 2);
    EXPECT_EQ(m.segments[0].uri, "http://h/x/good.ts");
    EXPECT_EQ(m.segments[0].keyUri, "http://h/x/k.key");
    EXPECT_DOUBLE_EQ(m.segments[1].durationSeconds, 4.0) << "the #EXTINF nearest its URI line counts";
}

TEST(M3U8References, FullUrl) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/live/list.m3u8", "seg1.ts", "http://h/live/seg1.ts"},
        {"http://h/live/list.m3u8", "/media/seg1.ts", "http://h/media/seg1.ts"},
        {"http://h:8080/a/b/list.m3u8?token=1/2", "../c/s.ts", "http://h:8080/a/c/s.ts"},
        {"http://h/a/b/", "s.ts", "http://h/a/b/s.ts"},
        {"http://h/a/b//", "../s.ts", "http://h/a/s.ts"},
        {"http://h", "s.ts", "http://h/s.ts"},
        {"http://h/a/list.m3u8", "../../../../etc/passwd", "http://h/etc/passwd"},
        {"http://h/a/list.m3u8", "..x/s.ts", "http://h/a/..x/s.ts"},
        {"https://h/a/list.m3u8", "//cdn.example/s.ts", "https://cdn.example/s.ts"},
        {"http://h/a/list.m3u8", "HTTPS://Other/s.ts", "HTTPS://Other/s.ts"},
        {"http://h/a/list.m3u8", "s.ts?u=http://x/y", "http://h/a/s.ts?u=http://x/y"},
        {"file:///tmp/x/list.m3u8", "../../../s.ts", "file:///s.ts"},
    };
    for (const Case& c : cases) EXPECT_EQ(M3U8::fullurl(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
    // A null on either side gives an empty string, even when the other argument is usable.
    EXPECT_EQ(M3U8::fullurl(nullptr, "a"), "");
    EXPECT_EQ(M3U8::fullurl("http://h/", nullptr), "");
}

TEST(M3U8References, ParseAttributes) {
    char line[] = "#EXT-X-KEY:METHOD=AES-128, URI=\"a,b=c\",IV=0x01,EMPTY=,QUOTE=\"open";
    char* keys[M3U8::kMaxAttributes];
    char* values[M3U8::kMaxAttributes];
    int count = 0;
    // 11 is the length of "#EXT-X-KEY:", so parsing starts at the first attribute. The space after
    // the first comma must not become part of the key "URI", and the quoted comma and equals sign
    // must stay in the value.
    M3U8::parseAttributes(line, std::strlen(line), 11, keys, values, &count);
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(keys[0], "METHOD");
    EXPECT_STREQ(values[0], "AES-128");
    EXPECT_STREQ(keys[1], "URI");
    EXPECT_STREQ(values[1], "a,b=c");
    EXPECT_STREQ(values[2], "0x01");
    EXPECT_STREQ(keys[3], "EMPTY");
    EXPECT_STREQ(values[3], "");
    EXPECT_STREQ(values[4], "open") << "an unclosed quote runs to the line end";

    std::string many = "#X:";
    for (int i = 0; i < 40; i++) many += "K" + std::to_string(i) + "=" + std::to_string(i) + ",";
    many += "tail";
    // 41 items go in, 40 pairs and a tail without "=". The arrays hold kMaxAttributes entries, so
    // the parser has to stop at the limit instead of writing past them; K31 is the last pair kept.
    M3U8::parseAttributes(many.data(), many.size(), 3, keys, values, &count);
    EXPECT_EQ(count, 32);
    EXPECT_STREQ(keys[31], "K31");
}

TEST(M3U8Merge, RefreshedWindowDropsAndAppends) {
    // Builds the playlist a live server would send at one moment: window(12, 5) lists s12.ts to
    // s16.ts, six seconds each, with media sequence 12.
    auto window = [](int first, int count) {
        std::string text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
        for (int i = first; i < first + count; i++) text += "#EXTINF:6,\ns" + std::to_string(i) + ".ts\n";
        return text;
    };
    M3U8 playing = parse("http://h/live.m3u8", window(10, 5));
    M3U8 fresh = parse("http://h/live.m3u8", window(12, 5));
    // The playing list holds 10 to 14 and the fresh one 12 to 16. Segments 10 and 11 have left the
    // window, hence 2; 12 to 14 are known already, and 15 and 16 are appended.
    EXPECT_EQ(playing.mergeLOCK(fresh), 2);
    ASSERT_EQ(playing.segmentCount(), 5);
    EXPECT_EQ(playing.segments.front().sequenceNumber, 12);
    EXPECT_EQ(playing.segments.back().sequenceNumber, 16);
    EXPECT_EQ(playing.segments.back().uri, "http://h/s16.ts");
    EXPECT_EQ(playing.mediaSequence, 12);
    // The times are counted again from the new front, so the first segment starts at 0 and five
    // segments of 6 seconds end at 30.
    EXPECT_DOUBLE_EQ(playing.segments.front().startSeconds, 0.0);
    EXPECT_DOUBLE_EQ(playing.totalDurationSeconds, 30.0);
    EXPECT_TRUE(fresh.segments.empty()) << "moved, not copied";

    // A window that moved past everything known: all marked, none removed, the count reported.
    M3U8 far = parse("http://h/live.m3u8", window(30, 3));
    // The list holds 12 to 16 and the new window is 30 to 32, so nothing overlaps. All five old
    // segments are marked but stay in the list, which gives 5 + 3 = 8 entries.
    EXPECT_EQ(playing.mergeLOCK(far), 5);
    ASSERT_EQ(playing.segmentCount(), 8);
    // Index 4 is segment 16, the last of the old run; index 5 is segment 30, the first of the new
    // one.
    EXPECT_TRUE(playing.segments[4].dropped);
    EXPECT_FALSE(playing.segments[5].dropped);
    EXPECT_EQ(playing.segments[5].sequenceNumber, 30);

    // An older copy changes nothing.
    M3U8 stale = parse("http://h/live.m3u8", window(12, 5));
    // The stale window adds nothing, yet the call still clears the five segments marked by the
    // merge before it and reports them. Segments 30 to 32 remain.
    EXPECT_EQ(playing.mergeLOCK(stale), 5);
    EXPECT_EQ(playing.segmentCount(), 3) << "the marked run is removed once newer segments follow it";
}

TEST(M3U8Hostile, RemoteListsReferenceOnlyRemoteFiles) {
    const M3U8 m = parse("http://h/a/list.m3u8",
                         "#EXTM3U\n"
                         "#EXTINF:1,\nfile:///etc/passwd\n"
                         "#EXTINF:1,\nFILE:///tmp/x.ts\n"
                         "#EXTINF:1,\nftp://h/x.ts\n"
                         "#EXTINF:1,\n../../../../../../tmp/y.ts\n"
                         "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/key\"\n"
                         "#EXTINF:1,\nsecret.ts\n"
                         "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
                         "#EXTINF:1,\nfine.ts\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///etc/v.m3u8\n"
                         "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"file:///etc/r.m3u8\"\n");
    // Six segments are listed and two remain. The file and ftp references go whatever the case of
    // their scheme. secret.ts goes although its own address is fine, because the key that covers
    // it names a local file; the next usable key ends that.
    ASSERT_EQ(m.segmentCount(), 2);
    EXPECT_EQ(m.segments[0].uri, "http://h/tmp/y.ts") << "../ stops at the host's root";
    EXPECT_EQ(m.segments[1].uri, "http://h/a/fine.ts");
    EXPECT_EQ(m.segments[1].keyUri, "http://h/a/k.key");
    // The same rule covers streams and renditions: both entries name local files, so the list
    // stays empty.
    EXPECT_EQ(m.variantCount(), 0);
    // A local playlist may list local files.
    const M3U8 local = parse("file:///music/list.m3u8", "#EXTINF:1,\nsong.ts\n");
    ASSERT_EQ(local.segmentCount(), 1);
    EXPECT_EQ(local.segments[0].uri, "file:///music/song.ts");
}

TEST(M3U8Hostile, GiantCountsAreCapped) {
    // One segment entry is 16 bytes long, so the reserve spares most of the regrowth while the
    // text is built. The surplus entries go past it and the string simply grows.
    std::string text = "#EXTM3U\n";
    text.reserve(M3U8::kMaxSegments * 16 + 400 * 40);
    for (size_t i = 0; i < M3U8::kMaxSegments + 5000; i++) text += "#EXTINF:1,\ns.ts\n";
    for (size_t i = 0; i < M3U8::kMaxVariants + 100; i++) text += "#EXT-X-STREAM-INF:BANDWIDTH=9\nv.m3u8\n";
    // The sequence tag comes after all the segments, and the range tag carries a length of twenty
    // digits and a negative offset with no URI line behind it.
    text += "#EXT-X-MEDIA-SEQUENCE:2147483646\n#EXT-X-BYTERANGE:99999999999999999999@-4\n";
    const auto started = std::chrono::steady_clock::now();
    const M3U8 m = parse("http://h/l.m3u8", text);
    // The limit would catch work that grows with the square of the segment count, such as
    // renumbering the whole list for each entry.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(size_t(m.segmentCount()), M3U8::kMaxSegments);
    EXPECT_EQ(size_t(m.variantCount()), M3U8::kMaxVariants);
    // The third segment's number is already 2147483648, one more than a 32-bit int holds, so the
    // numbers must be 64 bits wide.
    EXPECT_EQ(m.segments.back().sequenceNumber, 2147483646 + int64_t(M3U8::kMaxSegments) - 1) << "no overflow";
}

TEST(M3U8Hostile, MalformedTagsLeaveDefaults) {
    const std::string text =
        "#EXT-X-MEDIA-SEQUENCE:-5\n#EXT-X-MEDIA-SEQUENCE:abc\n#EXT-X-MEDIA-SEQUENCE:99999999999\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=-1,CODECS=\n"
        "#EXT-X-STREAM-INF\n#EXT-X-KEY:\n#EXT-X-KEY:URI\n#EXT-X-KEY:IV=0xZZ,URI=\"\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO\n#EXT-X-MEDIA:TYPE=AUDIO,\n#EXT-X-BYTERANGE:@@\n#EXTINF:\n#EXTINF:,\n"
        "#EXT-X-PLAYLIST-TYPE:\n#EXTINF:1\n\x01\x02\x03\n"
        "#EXTINF:2,\nv.ts\n";
    const M3U8 m = parse("http://h/l.m3u8", text);
    // A negative number, a word and a number too large for 32 bits are each ignored, so the
    // sequence keeps its default instead of a clamped or partly read value.
    EXPECT_EQ(m.mediaSequence, 0);
    // Only a lower bound is checked, as the test does not fix how many entries the malformed tags
    // give.
    ASSERT_GE(m.variantCount(), 1);
    EXPECT_EQ(m.variants[0].bandwidth, 0);
    // A stream tag waits for the next line that is not a tag. Here that is the line of control
    // bytes, many lines later, and it goes to the stream although an #EXTINF stands right above
    // it. The bytes are kept as they are.
    EXPECT_EQ(m.variants[0].uri, std::string("http://h/\x01\x02\x03"));
}

}  // namespace
