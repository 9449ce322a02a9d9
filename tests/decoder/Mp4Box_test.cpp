// The box walker under the MP4 codec and the QuickTime tags: sizes of every form, clamping to the
// parent and the source, malformed headers, table counts, and a QuickTime movie with a 64-bit
// "moov" header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "decoder/mp4Box.h"
#include "decoder/quickTimeMetadata.h"
#include "support/InMemoryDataProvider.h"

using namespace Fulgor;

namespace {

// Each char conversion keeps the low 8 bits of the shifted value, so the bytes come out most
// significant first.
std::string be32(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }
std::string be64(uint64_t n) { return be32(uint32_t(n >> 32)) + be32(uint32_t(n)); }
// A box size counts its own 8-byte header, so 4 payload bytes give a size of 12.
std::string box(const char* type, const std::string& payload) { return be32(uint32_t(8 + payload.size())) + type + payload; }

}  // namespace

TEST(Mp4Box, HeaderSizesAreClampedAndCheckedBeforeUse) {
    const struct {
        const char* name;
        std::string header;  // at offset 100, inside a parent ending at 1100
        bool ok;
        int64_t payload, end;
    } cases[] = {
        {"plain", be32(40) + "free", true, 108, 140},
        {"to the end of the parent", be32(0) + "mdat", true, 108, 1100},
        {"64-bit", be32(1) + "mdat" + be64(48), true, 116, 148},
        {"64-bit with its high word", be32(1) + "mdat" + be64(0x100000030ull), true, 116, 1100},
        {"past the parent", be32(5000) + "stsz", true, 108, 1100},
        {"32-bit size near 4 GiB", be32(0xFFFFFFF0u) + "stco", true, 108, 1100},
        {"smaller than its header", be32(7) + "free", false, 0, 0},
        {"64-bit smaller than its header", be32(1) + "mdat" + be64(12), false, 0, 0},
        {"64-bit size cut off", be32(1) + "mdat", false, 0, 0},
    };
    // Sizes count from the box start at 100: size 40 ends at 140, and a 64-bit size of 48 ends at
    // 148 with its payload at 116, behind a 16-byte header. The value 0x100000030 has 48 in its
    // low word, so a parser that dropped the high word would answer 148 instead of the clamped
    // 1100.
    for (const auto& c : cases) {
        mp4Box b;
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.header.data());
        EXPECT_EQ(c.ok, parseMp4BoxHeader(bytes, int(c.header.size()), 100, 1100, b)) << c.name;
        // A refused header promises nothing about the box, so its fields are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(c.payload, b.payload) << c.name;
        EXPECT_EQ(c.end, b.end) << c.name;
        EXPECT_EQ(0, std::memcmp(b.type, c.header.data() + 4, 4)) << c.name;
    }
    // A header that does not fit in what is left of the parent.
    mp4Box b;
    const std::string plain = be32(8) + "free";
    // 1096 + 8 = 1104 lies beyond the parent's end at 1100, although all 8 header bytes are
    // readable.
    EXPECT_FALSE(parseMp4BoxHeader(reinterpret_cast<const unsigned char*>(plain.data()), 8, 1096, 1100, b));
}

TEST(Mp4Box, ReadsStopAtTheParentAndTheSource) {
    // trak takes 12 bytes and moov 20, so mdat starts at 20. With its 16-byte header the file is
    // 36 bytes long, while mdat claims a far larger size.
    const std::string file = box("moov", box("trak", std::string(4, '\0'))) + be32(1) + "mdat" + be64(0x7FFFFFFFFFFFull);
    fulgortest::InMemoryDataProvider reader(file);
    mp4Box moov, trak, mdat, none;
    // INT64_MAX as the parent's end leaves only the source to bound a top-level box.
    ASSERT_EQ(mp4Read::Box, readMp4Box(reader, 0, INT64_MAX, moov));
    ASSERT_EQ(mp4Read::Box, readMp4Box(reader, moov.payload, moov.end, trak));
    EXPECT_EQ(moov.end, trak.end);
    // trak fills moov completely, so the walk has to stop at 20 even though readable mdat bytes
    // follow there.
    EXPECT_EQ(mp4Read::End, readMp4Box(reader, trak.end, moov.end, none));
    ASSERT_EQ(mp4Read::Box, readMp4Box(reader, moov.end, INT64_MAX, mdat));
    EXPECT_EQ(int64_t(file.size()), mdat.end);  // the source ends it
    EXPECT_EQ(mp4Read::End, readMp4Box(reader, mdat.end, INT64_MAX, none));

    // Only the first 10 bytes are present now. The mdat header at 20 exists but has not arrived,
    // which must be told apart from the end.
    reader.simulateDownload(10);
    EXPECT_EQ(mp4Read::NotYet, readMp4Box(reader, moov.end, INT64_MAX, none));
}

TEST(Mp4Box, TableCountsAreBoundedByTheBox) {
    mp4Box b;
    b.start = 0;
    b.payload = 8;
    b.end = 108;  // 100 payload bytes
    // The table starts at 16, which leaves 108 - 16 = 92 bytes: 23 entries of 4 bytes, or 7 of 12
    // with the remainder dropped. 0x15555555 * 12 is 0xFFFFFFFC, and adding 16 to that would wrap
    // in 32 bits and make the count look as if it fitted. A table starting at 200 lies outside the
    // box and holds nothing.
    EXPECT_EQ(23u, mp4TableEntries(0xFFFFFFFFu, 16, b, 4));
    EXPECT_EQ(7u, mp4TableEntries(0x15555555u, 16, b, 12));
    EXPECT_EQ(5u, mp4TableEntries(5, 16, b, 4));
    EXPECT_EQ(0u, mp4TableEntries(10, 200, b, 4));
}

// QuickTime keys and items inside a "moov" with a 64-bit header: the walk follows it.
TEST(Mp4Box, QuickTimeTagsBehindASixtyFourBitHeader) {
    const std::string key = "com.apple.quicktime.artist";
    // After four bytes of version and flags come the key count, 1, and one entry whose size
    // includes its own 8 bytes of size and namespace.
    const std::string keys = box("keys", std::string(4, '\0') + be32(1) + be32(uint32_t(8 + key.size())) + "mdta" + key);
    const std::string value = "Someone";
    const std::string data = be32(uint32_t(16 + value.size())) + "data" + be32(1) + be32(0) + value;
    // The item's type field is not four letters but the number 1, the one-based index of its key
    // in the keys box.
    const std::string items = box("ilst", be32(uint32_t(8 + data.size())) + be32(1) + data);
    const std::string meta = box("meta", keys + items);
    const std::string moovPayload = meta;
    // The 64-bit form writes 1 in the normal size field and counts 16 header bytes in the real
    // size.
    const std::string file = be32(1) + "moov" + be64(16 + moovPayload.size()) + moovPayload;
    fulgortest::InMemoryDataProvider reader(file);
    char* artist = nullptr;
    char* title = nullptr;
    char* album = nullptr;
    qtParseStruct parse{&reader, &artist, &title, &album, 0};
    parseQTAtoms(&parse, reader.size);
    ASSERT_NE(nullptr, artist);
    EXPECT_STREQ("Someone", artist);
    // The parser hands back a malloc'd string that the caller frees.
    std::free(artist);
    std::free(title);
}
