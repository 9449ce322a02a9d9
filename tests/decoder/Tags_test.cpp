// Tags: hand-built ID3v1/ID3v2 tags for the frame-priority and text rules, and one table of tags
// written by id3v2, eyeD3 and ffmpeg (read back exactly: strings and image bytes), plus the
// QuickTime keys that ffmpeg writes. Tags ride on a small WAV so the decoder opens the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DecoderTestUtil.h"
#include "decoder/Decoder.h"
#include "decoder/quickTimeMetadata.h"
#include "support/InMemoryDataProvider.h"
#include "support/TestData.h"

using namespace Fulgor;

namespace {

// The audio that the tags ride on: 512 equal samples, which makeWav16 lays out as 256 stereo
// frames. Leading tags go in front of it and ID3v1 tags behind it.
std::string body() { return dectest::makeWav16(std::vector<int16_t>(2 * 256, 100)); }

// Writes the lowest `bytes` bytes of v, most significant first, so be(300, 3) gives 00 01 2C.
// `bytes` must not exceed 4, because a larger shift would be undefined for a 32-bit value.
std::string be(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
}
// Packs 28 bits as four groups of seven, leaving the top bit of each byte clear. 302 is 2 * 128 +
// 46 and becomes 00 00 02 2E. Bits above the 28th are dropped.
std::string synchsafe(uint32_t v) {
    return std::string{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// Builds one frame in the layout of the given tag version. Version 2 takes a three-letter id and a
// three-byte size with no flags; the others take a four-letter id, a four-byte size and two zero
// flag bytes. Only version 4 stores the size synchsafe. The size counts the payload alone, not the
// frame header.
std::string frame(int version, const std::string& id, const std::string& payload) {
    if (version == 2) return id + be(uint32_t(payload.size()), 3) + payload;
    const std::string size = version == 4 ? synchsafe(uint32_t(payload.size())) : be(uint32_t(payload.size()), 4);
    return id + size + std::string(2, '\0') + payload;
}

// Ten header bytes, then the frames, then 64 zero bytes of padding. The synchsafe size covers
// frames and padding but not the header: one TPE1 frame holding "A" is 10 + 3 bytes, so the size
// field says 77 and the whole tag is 87 bytes. The braces keep the zero bytes, which a C string
// literal would cut off.
std::string id3v2(int version, const std::string& frames, int revision = 0) {
    return "ID3" + std::string{char(version), char(revision), '\0'} + synchsafe(uint32_t(frames.size() + 64)) + frames +
           std::string(64, '\0');
}

// Text payloads as writers store them: the encoding byte, the text, a terminator.
std::string latin1(const std::string& s) { return std::string(1, '\0') + s + std::string(1, '\0'); }
// Encoding byte 1, the FF FE mark, then each unit low byte first, so U+20AC is stored as AC 20.
// The terminator is two bytes wide, like the units.
std::string utf16le(const std::u16string& s) {
    std::string out = "\x01\xFF\xFE";
    for (char16_t c : s) out += std::string{char(c & 0xFF), char(c >> 8)};
    return out + std::string(2, '\0');
}
// Encoding byte 2 has no byte order mark; the high byte comes first, so U+00C5 is stored as 00 C5.
std::string utf16be(const std::u16string& s) {
    std::string out = "\x02";
    for (char16_t c : s) out += std::string{char(c >> 8), char(c & 0xFF)};
    return out + std::string(2, '\0');
}

// The fixed 128-byte layout: 3 + 30 + 30 + 30 + 4 + 30 + 1. The comment is passed as raw bytes, so
// a caller can place an ID3v1.1 track number in its last byte.
std::string id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& comment30) {
    // Pads before cutting, so the result is n bytes long for any input. Text of n or more
    // characters fills the field and leaves no terminator.
    auto field = [](const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + "2001" + field(comment30, 30) + "\x0c";
}

// Everything a test compares, copied out of the decoder so that it outlives it. When the file does
// not open, only status is set and the rest keeps these defaults.
struct Read {
    int status = -1;
    std::string artist, title, album;
    int track = 0;
    float bpm = 0;
    std::string image;
    std::vector<std::pair<std::string, int>> frames;  // frames handed out, with their lengths
};

// Keeps a missing string ("<null>") apart from an empty one, and avoids building a std::string
// from a null pointer. It does not free s.
std::string text(char* s) { return s != nullptr ? std::string(s) : std::string("<null>"); }

// Opens the bytes from memory, drains the frames that the decoder hands out, and only then asks
// for artist, title, album, track, tempo and image. Those frames do not show up in the loop: a
// TPE1 frame is seen through getArtist.
Read readTags(const std::string& file) {
    Read r;
    Decoder decoder;
    r.status = decoder.openAudioFileInMemory(dectest::mallocCopy(file), unsigned(file.size()));
    if (r.status != 0) return r;
    decoder.startParsingID3Frames(false, 100000);
    // A return of 0 ends the tag; any other value is the length of the frame's data, which the
    // length getter must repeat.
    for (int n; (n = decoder.readNextID3Frame()) != 0;) {
        const unsigned name = decoder.getID3FrameName();
        // The name arrives as four characters packed into an integer in memory order. Four letters
        // leave no room for a terminator, so strnlen stops at 4, or earlier at a zero byte.
        r.frames.push_back({std::string(reinterpret_cast<const char*>(&name), strnlen(reinterpret_cast<const char*>(&name), 4)), n});
        EXPECT_EQ(n, decoder.getID3FrameDataLengthBytes());
        EXPECT_NE(decoder.getID3FrameData(), nullptr);
    }
    // With false the strings stay with the decoder, so they are copied here before it is destroyed
    // on return.
    r.artist = text(decoder.getArtist(false));
    r.title = text(decoder.getTitle(false));
    r.album = text(decoder.getAlbum(false));
    r.track = decoder.getTrackIndex();
    r.bpm = decoder.getBPM();
    // Image data can contain zero bytes, so the copy goes by the reported size rather than by a
    // terminator.
    if (void* image = decoder.getImage(false)) r.image.assign(static_cast<char*>(image), size_t(decoder.getImageSizeBytes()));
    return r;
}

}  // namespace

// Each case is one tag in front of the same WAV, with every field checked, so a frame that leaks
// into the wrong field fails too. Frame order is varied on purpose: TPE3, TPE1, TPE4 must still
// give the TPE1 text.
TEST(Id3Tags, FramePrioritiesAndTextForms) {
    // Only the signature is PNG; the rest is filler. The test compares bytes and needs no
    // decodable picture.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(100, 'p');
    // "<null>" expects a null pointer from the getter, and 0 or "" expects that the tag supplied
    // no track, tempo or image. An empty album is a marker, resolved in the loop below.
    const struct {
        const char* name;
        std::string file;
        const char* artist;
        const char* title;
        const char* album;
        int track;
        float bpm;
        std::string image;
    } cases[] = {
        {"TPE2 wins over an earlier TPE1",
         id3v2(3, frame(3, "TPE1", latin1("A")) + frame(3, "TPE2", latin1("B"))) + body(), "B", "<null>", "<null>", 0, 0, ""},
        {"lowest digit wins otherwise",
         id3v2(3, frame(3, "TPE3", latin1("C")) + frame(3, "TPE1", latin1("A")) + frame(3, "TPE4", latin1("D"))) + body(),
         "A", "<null>", "<null>", 0, 0, ""},
        {"TIT2 over TIT1 and TIT3",
         id3v2(4, frame(4, "TIT1", latin1("one")) + frame(4, "TIT2", latin1("two")) + frame(4, "TIT3", latin1("three"))) + body(),
         "<null>", "two", "<null>", 0, 0, ""},
        {"track 05/12, bpm, latin-1 album",
         id3v2(3, frame(3, "TRCK", latin1("05/12")) + frame(3, "TBPM", latin1("128.5")) + frame(3, "TALB", latin1("\xd1" "and\xfa"))) + body(),
         "<null>", "<null>", "\xc3\x91" "and\xc3\xba", 5, 128.5f, ""},
        {"UTF-16 with FF FE mark is little-endian; encoding 2 big-endian",
         id3v2(3, frame(3, "TPE1", utf16le(u"Bj\u00f8rk \u20ac")) + frame(3, "TIT2", utf16be(u"\u00c5se"))) + body(),
         "Bj\xc3\xb8rk \xe2\x82\xac", "\xc3\x85se", "<null>", 0, 0, ""},
        {"APIC image bytes",
         id3v2(3, frame(3, "APIC", latin1("image/png") + std::string(1, '\0') + "\x03" + "cover" + std::string(1, '\0') + png)) + body(),
         "<null>", "<null>", "<null>", 0, 0, png},
        {"ID3v2.2 frames",
         id3v2(2, frame(2, "TT2", latin1("t22")) + frame(2, "TP1", latin1("p22")) + frame(2, "TAL", latin1("a22")) +
                      frame(2, "TRK", latin1("3/12")) + frame(2, "PIC", latin1("PNG") + "\x03" + "d" + std::string(1, '\0') + png)) + body(),
         "p22", "t22", "<null>", 3, 0, png},  // album is read from "TALB" only
        {"v2.4 frame larger than 127 bytes (synchsafe)",
         id3v2(4, frame(4, "TALB", latin1(std::string(300, 'x')))) + body(), "<null>", "<null>", "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readTags(c.file);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.artist, c.artist);
        EXPECT_EQ(r.title, c.title);
        // The empty marker stands for 300 x's. That payload is 302 bytes with its encoding byte
        // and terminator, stored as 00 00 02 2E; read as a plain big-endian number it would be 558
        // and run past the frame.
        if (std::string(c.album).empty()) EXPECT_EQ(r.album, std::string(300, 'x'));
        else EXPECT_EQ(r.album, c.album);
        EXPECT_EQ(r.track, c.track);
        EXPECT_EQ(r.bpm, c.bpm);
        EXPECT_EQ(r.image, c.image);
    }
}

// Frames that feed no getter are returned in tag order with their whole payload length: TXXX is 1
// + 3 + 1 + 5 = 10 bytes and PRIV is 5 + 1 + 3 = 9. The TPE1 between them is absorbed into the
// artist and must not appear in the list.
TEST(Id3Tags, OtherFramesAreHandedOut) {
    const std::string txxx = latin1("key") + "value";
    const std::string priv = "owner" + std::string(1, '\0') + "xyz";
    const std::string tag = id3v2(3, frame(3, "TXXX", txxx) + frame(3, "TPE1", latin1("A")) + frame(3, "PRIV", priv));
    const Read r = readTags(tag + body());
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0], (std::pair<std::string, int>{"TXXX", int(txxx.size())}));
    EXPECT_EQ(r.frames[1], (std::pair<std::string, int>{"PRIV", int(priv.size())}));
    EXPECT_EQ(r.artist, "A");
}

// The first two cases differ from a readable tag only in the revision (1) or the major version
// (5); either one is refused as a version error even though sound audio follows.
TEST(Id3Tags, LeadingTagStatuses) {
    EXPECT_EQ(readTags(id3v2(3, frame(3, "TPE1", latin1("A")), 1) + body()).status, DecoderStatus::ID3VersionError);
    EXPECT_EQ(readTags(id3v2(5, frame(3, "TPE1", latin1("A"))) + body()).status, DecoderStatus::ID3VersionError);
    // "ID3z" hands the file to the platform codec, which Linux builds do not have.
    EXPECT_EQ(readTags(id3v2('z', "") + body()).status, DecoderStatus::UnknownFileFormat);
    // A tag larger than the file: no codec finds audio behind it.
    std::string huge = id3v2(3, frame(3, "TPE1", latin1("A")));
    // Bytes 6 to 9 hold the tag size. 1 << 27 still fits in 28 bits and is written as 40 00 00 00,
    // about 134 million bytes against a file of little more than a kilobyte.
    huge.replace(6, 4, synchsafe(1 << 27));
    EXPECT_EQ(readTags(huge + body()).status, DecoderStatus::UnknownFileFormat);
}

TEST(Id3Tags, TrailingId3v1WithTrackAndComment) {
    // Starts as 30 zero bytes, and replacing five with five keeps that length, so byte 28 stays
    // zero and marks byte 29 as a track number.
    std::string comment(30, '\0');
    comment.replace(0, 5, "hello");
    comment[29] = 7;  // ID3v1.1: byte 28 zero, byte 29 the track
    const Read r = readTags(body() + id3v1("Title", "Artist", "Album", comment));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.title, "Title");
    EXPECT_EQ(r.artist, "Artist");
    EXPECT_EQ(r.album, "Album");
    EXPECT_EQ(r.track, 7);
    ASSERT_EQ(r.frames.size(), 1u);
    // The comment comes out as a COMM frame of 29 bytes, a length that does not follow the five
    // letters of "hello".
    EXPECT_EQ(r.frames[0], (std::pair<std::string, int>{"COMM", 29}));

    // The extended form joins each 30-byte field with its 60-byte continuation.
    std::string extended = "TAG+" + (std::string(60, 'T').replace(0, 3, "tt_") + std::string(60, 'A') + std::string(60, 'L'));
    // The extended block is 227 bytes and stands directly before the 128-byte tag. The marker and
    // three 60-byte fields take 184, so 43 zero bytes fill the rest.
    extended += std::string(227 - extended.size(), '\0');
    // The title fills all 30 bytes, so nothing ends it and the continuation follows on: 30 + 60 =
    // 90 characters.
    const Read e = readTags(body() + extended + id3v1(std::string(30, 't'), "a", "l", ""));
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.title, std::string(30, 't') + "tt_" + std::string(57, 'T'));
    EXPECT_EQ(e.artist, "a");  // the 128-byte field's terminator ends the joined string
}

// Passing true hands the string to the caller, who releases it with std::free. The decoder then
// gives it up entirely: a later call returns null whichever flag it is given.
TEST(Id3Tags, OwnershipHandOver) {
    const std::string file = id3v2(3, frame(3, "TPE1", latin1("Owner"))) + body();
    Decoder decoder;
    ASSERT_EQ(decoder.openAudioFileInMemory(dectest::mallocCopy(file), unsigned(file.size())), 0);
    decoder.parseAllID3Frames(true, 0);
    char* artist = decoder.getArtist(true);
    ASSERT_NE(artist, nullptr);
    EXPECT_STREQ(artist, "Owner");
    std::free(artist);
    EXPECT_EQ(decoder.getArtist(true), nullptr);
    EXPECT_EQ(decoder.getArtist(false), nullptr);
}

// Tags written by the tools nobody here wrote, moved onto a WAV body: the leading ID3v2 tag in
// front, the ID3v1 tag behind.
TEST(Id3Tags, ToolWrittenTagsReadBackExactly) {
    // Each case lets a real tool tag an MP3, then cuts out only the tag and puts it on the WAV
    // body. The MP3 audio is never decoded.
    const std::string dir = dectest::scratchDir("tags");
    const std::string cover = dir + "/cover.png";
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 " + cover));
    const std::string coverBytes = fulgortest::readFile(cover);
    // Guards the image comparisons below, which would prove little against an empty cover file.
    ASSERT_GT(coverBytes.size(), 20u);
    // A shared command prefix that ends before the output name, so each case can append its own
    // output options and {f}.
    const std::string mp3 = "ffmpeg -nostdin -y -f lavfi -i sine=d=0.2 -c:a libmp3lame ";
    // v1Only is for files that may carry an ID3v2 tag as well: leaving that out makes sure the
    // values can only come from the ID3v1 tag.
    const struct {
        const char* name;
        std::string make;  // writes {f}
        const char* artist;
        const char* title;
        const char* album;
        int track;
        float bpm;
        bool image;
        bool v1Only;       // read the ID3v1 tag alone
    } cases[] = {
        {"ffmpeg v2.3 + picture",
         "ffmpeg -nostdin -y -f lavfi -i sine=d=0.2 -i " + cover + " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 "
         "-metadata artist=Bj\xc3\xb8rk -metadata title=T\xc3\xaftle -metadata album=Alb -metadata track=5/12 -metadata TBPM=128 {f}",
         "Bj\xc3\xb8rk", "T\xc3\xaftle", "Alb", 5, 128, true, false},
        {"ffmpeg v2.4 + picture",
         "ffmpeg -nostdin -y -f lavfi -i sine=d=0.2 -i " + cover + " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 4 "
         "-metadata artist=\xe2\x82\xac\xc3\xa5 -metadata title=Four -metadata album=\xc3\x86on -metadata track=11 {f}",
         "\xe2\x82\xac\xc3\xa5", "Four", "\xc3\x86on", 11, 0, true, false},
        {"ffmpeg ID3v1 (the v2 tag left out)", mp3 + "-id3v2_version 3 -write_id3v1 1 -metadata artist=One -metadata title=Uno -metadata album=Un {f}",
         "One", "Uno", "Un", 0, 0, false, true},
        {"eyeD3 v2.4 + picture",
         mp3 + "{f} && eyeD3 -Q --to-v2.4 -a \"Mot\xc3\xb6rhead\" -t Ace -A Spades -n 3 --bpm 141 --add-image " + cover + ":FRONT_COVER {f}",
         "Mot\xc3\xb6rhead", "Ace", "Spades", 3, 141, true, false},
        {"eyeD3 v2.3",
         mp3 + "{f} && eyeD3 -Q --to-v2.3 -a \"Caf\xc3\xa9\" -t Olé -A Tres -n 9 {f}",
         "Caf\xc3\xa9", "Olé", "Tres", 9, 0, false, false},
        {"id3v2 tool v2.3", mp3 + "{f} && id3v2 -2 -a Artista -t Titulo -A Album -T 4/9 {f}",
         "Artista", "Titulo", "Album", 4, 0, false, false},
        {"id3v2 tool v1", mp3 + "{f} && id3v2 -1 -a Artista -t Titulo -A Album -T 6 {f}",
         "Artista", "Titulo", "Album", 6, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/t.mp3";
        std::string cmd = c.make;
        // Some commands name the file twice, so the search repeats until no placeholder is left.
        // This ends only because the path itself does not contain {f}.
        for (size_t at; (at = cmd.find("{f}")) != std::string::npos;) cmd.replace(at, 3, path);
        // All cases share one path; deleting the file first keeps tags of the previous case from
        // surviving into this one.
        ASSERT_TRUE(dectest::run("rm -f " + path + " && " + cmd));
        const std::string mp3Bytes = fulgortest::readFile(path);
        std::string leading, trailing;
        if (!c.v1Only && mp3Bytes.compare(0, 3, "ID3") == 0) {
            const auto* b = reinterpret_cast<const unsigned char*>(mp3Bytes.data());
            // Undoes the synchsafe packing and adds the ten header bytes: 00 00 02 2E gives 2 *
            // 128 + 46 + 10 = 312. The unsigned view matters, since plain char may be signed.
            size_t length = ((size_t(b[6]) * 128 + b[7]) * 128 + b[8]) * 128 + b[9] + 10;
            if (b[5] & 0x10) length += 10;  // footer
            leading = mp3Bytes.substr(0, length);
        }
        // Without a leading tag the ID3v1 tag must be there, in the last 128 bytes of the file.
        if (c.v1Only || leading.empty()) {
            ASSERT_EQ(mp3Bytes.compare(mp3Bytes.size() - 128, 3, "TAG"), 0);
            trailing = mp3Bytes.substr(mp3Bytes.size() - 128);
        }
        const Read r = readTags(leading + body() + trailing);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.artist, c.artist);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.album, c.album);
        EXPECT_EQ(r.track, c.track);
        EXPECT_EQ(r.bpm, c.bpm);
        // The picture must match the cover file byte for byte; the ffmpeg cases use -c:v copy so
        // that it is not encoded again.
        if (c.image) EXPECT_EQ(r.image, coverBytes);
        else EXPECT_TRUE(r.image.empty());
    }
}

// QuickTime keys written by ffmpeg (-movflags use_metadata_tags); the movie's audio data is
// replaced by a WAV of the same size so that the decoder finds a codec behind it.
TEST(QuickTimeTags, KeysAndItemListFromFfmpeg) {
    const std::string dir = dectest::scratchDir("qt");
    const std::string path = dir + "/q.mov";
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -c:a pcm_s16le -movflags use_metadata_tags "
                             "-metadata com.apple.quicktime.displayname=Display -metadata com.apple.quicktime.artist=\xc3\x84rtist " + path));
    std::string movie = fulgortest::readFile(path);
    ASSERT_EQ(movie.compare(4, 8, "ftypqt  "), 0);
    // find lands on the atom's type, and the atom begins four bytes earlier with its size.
    const size_t mdat = movie.find("mdat") - 4;
    const auto* b = reinterpret_cast<const unsigned char*>(movie.data() + mdat);
    // The size is big-endian and includes the eight bytes of size and type.
    const size_t mdatSize = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
    ASSERT_GT(mdatSize, 40000u);
    // Takes off the 8-byte atom header and the 44-byte WAV header, then divides by 4 bytes per
    // 16-bit stereo frame. An atom of 88208 bytes holds 22039 frames. The check above keeps the
    // subtraction from wrapping.
    const size_t frames = (mdatSize - 8 - 44) / 4;
    std::string wav = dectest::makeWav16(std::vector<int16_t>(frames * 2, 5));
    // The division can leave up to three bytes over. Filling them makes the WAV exactly as long as
    // the old audio, so no atom moves and the sizes and offsets stored in the movie still hold.
    wav += std::string(mdatSize - 8 - wav.size(), '\0');
    movie.replace(mdat + 8, wav.size(), wav);

    Decoder decoder;
    ASSERT_EQ(decoder.openAudioFileInMemory(dectest::mallocCopy(movie), unsigned(movie.size())), 0);
    EXPECT_EQ(decoder.getFormat(), 3);
    // Matches the frame count of the inserted WAV, which shows that the audio was found inside the
    // atom.
    EXPECT_EQ(decoder.getDurationFrames(), int(frames));
    decoder.parseAllID3Frames(false, 0);
    EXPECT_EQ(text(decoder.getArtist(false)), "\xc3\x84rtist");
    EXPECT_EQ(text(decoder.getTitle(false)), "Display");
    EXPECT_EQ(text(decoder.getAlbum(false)), "<null>");

    // Only the display name listed: the title is still found.
    const std::string onlyTitle = dir + "/t.mov";
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -c:a pcm_s16le -movflags use_metadata_tags "
                             "-metadata com.apple.quicktime.displayname=Only " + onlyTitle));
    // Calls the atom parser directly, without a Decoder, so no audio swap is needed here.
    fulgortest::InMemoryDataProvider reader(fulgortest::readFile(onlyTitle));
    char* artist = nullptr;
    char* title = nullptr;
    char* album = nullptr;
    // The parser gets the addresses of the three pointers and stores what it finds through them. A
    // key that is absent leaves its pointer null, and a title that was found is released here with
    // std::free.
    qtParseStruct parse{&reader, &artist, &title, &album, 0};
    parseQTAtoms(&parse, reader.size);
    EXPECT_EQ(text(title), "Only");
    EXPECT_EQ(artist, nullptr);
    std::free(title);
}

#if __has_include("decoder/aacFile.h")
// iTunes metadata written by AtomicParsley into an M4A that ffmpeg made, read back through the
// MP4 reader's tags.
TEST(Mp4Tags, AtomicParsleyTagsReadBackExactly) {
    // Unlike the tests above, this one opens the tagged file itself from disk, with its own AAC
    // audio.
    const std::string dir = dectest::scratchDir("mp4tags");
    const std::string cover = dir + "/cover.png";
    const std::string path = dir + "/t.m4a";
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i color=c=blue:s=16x16 -frames:v 1 " + cover));
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -f lavfi -i sine=d=0.5 -c:a aac " + path));
    // --overWrite changes the file in place, so the path opened below is the tagged one. The album
    // literal is split after \xa9 because the b of "but" is a hex digit and would be taken into
    // the escape.
    ASSERT_TRUE(dectest::run("AtomicParsley " + path + " --overWrite --artist \"Bj\xc3\xb8rk\" --title Hyper --album \"D\xc3\xa9" "but\" "
                             "--tracknum 4/11 --bpm 124 --comment \"a comment\" --artwork " + cover));
    const std::string coverBytes = fulgortest::readFile(cover);
    Decoder decoder;
    ASSERT_EQ(decoder.open(path.c_str()), 0);
    EXPECT_EQ(decoder.getFormat(), 1);
    decoder.startParsingID3Frames(false, 0);
    EXPECT_EQ(decoder.readNextID3Frame(), 29);  // 29 when comment byte 28 is zero
    unsigned comm = 0;
    // Copying the letters gives the integer the same memory order as the frame name, whatever the
    // byte order of the machine.
    std::memcpy(&comm, "COMM", 4);
    EXPECT_EQ(decoder.getID3FrameName(), comm);
    EXPECT_STREQ(static_cast<const char*>(decoder.getID3FrameData()), "a comment");
    // The comment is the only frame handed out; the other tags are reached through the getters.
    EXPECT_EQ(decoder.readNextID3Frame(), 0);
    EXPECT_EQ(text(decoder.getArtist(false)), "Bj\xc3\xb8rk");
    EXPECT_EQ(text(decoder.getTitle(false)), "Hyper");
    EXPECT_EQ(text(decoder.getAlbum(false)), "D\xc3\xa9" "but");
    EXPECT_EQ(decoder.getTrackIndex(), 4);
    EXPECT_EQ(decoder.getBPM(), 124.0f);
    // Must be an ASSERT: the next line reads coverBytes.size() bytes from the image pointer and
    // would overrun a shorter image.
    ASSERT_EQ(decoder.getImageSizeBytes(), int(coverBytes.size()));
    EXPECT_EQ(std::string(static_cast<char*>(decoder.getImage(false)), coverBytes.size()), coverBytes);
    EXPECT_EQ(decoder.getStemsJSONString(), nullptr);
}
#endif
