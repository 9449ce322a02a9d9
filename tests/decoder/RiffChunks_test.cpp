// The chunk walk of WAV and AIFF files: one table of chunk layouts, each built in memory as a
// RIFF/WAVE, an AIFF and an AIFC file, opened by its codec from a local file and from a download,
// and decoded. The forms differ only in byte order and chunk names, so each layout must read the
// same in all three and from both kinds of source.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/aiffFile.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/musicCodec.h"
#include "decoder/waveFile.h"
#include "bytesource/audioDataProvider.h"

using namespace Fulgor;

namespace {

enum class Form { Wave, Aiff, Aifc };

const char* nameOf(Form form) { return form == Form::Wave ? "WAV" : form == Form::Aiff ? "AIFF" : "AIFC"; }

// One chunk of a layout, in terms that mean the same in every form.
enum class Kind {
    Format,         // 44100 Hz, stereo, 16 bits: "fmt " or COMM
    OtherFormat,    // 22050 Hz, mono, 16 bits: accepted as well
    RefusedFormat,  // 8 bits, mono: refused by both codecs
    Sound,          // `count` frames: "data" or SSND
    Junk,           // `count` bytes in a chunk both codecs pass over
    Tags,           // "ID3 "
    Stray,          // `count` bytes with no room for a header
    Gap,            // a chunk whose stated contents are not stored: the next one starts at `at`
};

struct Chunk {
    Kind kind;
    uint32_t count = 0;
    int64_t stated = -1;  // the size written in the header, when not the stored contents' size
    int64_t at = 0;       // Gap
    uint32_t extra = 0;   // Sound: bytes after the last frame (an odd size)
};

Chunk format() { return {Kind::Format}; }
Chunk otherFormat() { return {Kind::OtherFormat}; }
Chunk refusedFormat() { return {Kind::RefusedFormat}; }
Chunk sound(uint32_t frames, int64_t stated = -1, uint32_t extra = 0) { return {Kind::Sound, frames, stated, 0, extra}; }
Chunk junk(uint32_t bytes, int64_t stated = -1) { return {Kind::Junk, bytes, stated}; }
Chunk tags() { return {Kind::Tags}; }
Chunk stray(uint32_t bytes) { return {Kind::Stray, bytes}; }
Chunk gapTo(int64_t at) { return {Kind::Gap, 0, -1, at}; }

// Frame i of the Sound chunk at layout index k: distinct in every chunk, frame and channel.
int16_t leftSample(int k, uint32_t i) { return int16_t(1000 * (k + 1) + int(i)); }
int16_t rightSample(int k, uint32_t i) { return int16_t(-1000 * (k + 1) - 3 * int(i)); }

// A file built from a layout: stored pieces (a chunk near 2 GiB needs no 2 GiB of memory) and,
// per layout chunk, where its contents start, its stated size and where its samples (Sound) or
// contents start.
struct Built {
    std::map<int64_t, std::string> pieces;
    int64_t length = 0;
    int64_t formEnd = 0;  // 8 + the form's stated size
    std::vector<int64_t> contents, stated, payload;
};

class Builder {
public:
    explicit Builder(Form form) : form_(form) {}

    Built build(const std::vector<Chunk>& layout) {
        uint32_t commFrames = 0;
        for (const Chunk& c : layout)
            if (c.kind == Kind::Sound) {
                commFrames = c.count;
                break;
            }
        piece_ = form_ == Form::Wave ? "RIFF" : "FORM";
        piece_ += number(0);  // the form's size, written at the end
        piece_ += form_ == Form::Wave ? "WAVE" : form_ == Form::Aiff ? "AIFF" : "AIFC";
        if (form_ == Form::Aifc) piece_ += "FVER" + number(4) + number(0xA2805140u);  // AIFC's version
        for (size_t k = 0; k < layout.size(); ++k) add(int(k), layout[k], commFrames);
        out_.pieces[pieceStart_] = piece_;
        out_.length = pieceStart_ + int64_t(piece_.size());
        const std::string formSize = number(uint32_t(out_.length - 8));
        out_.pieces[0].replace(4, 4, formSize);
        out_.formEnd = out_.length;
        return out_;
    }

private:
    int64_t here() const { return pieceStart_ + int64_t(piece_.size()); }

    std::string number(uint32_t v, int bytes = 4) const {
        std::string s;
        for (int i = 0; i < bytes; ++i) {
            const int shift = form_ == Form::Wave ? 8 * i : 8 * (bytes - 1 - i);
            s.push_back(char((v >> shift) & 0xFF));
        }
        return s;
    }

    // A chunk header, its contents and the pad byte of an odd size. Returns the contents' offset.
    int64_t append(const char* id, const std::string& contents, int64_t stated = -1) {
        const int64_t size = stated >= 0 ? stated : int64_t(contents.size());
        piece_ += std::string(id, 4) + number(uint32_t(size));
        const int64_t at = here();
        piece_ += contents;
        if (stated < 0 && contents.size() % 2 == 1) piece_.push_back('\0');
        out_.contents.push_back(at);
        out_.stated.push_back(size);
        return at;
    }

    std::string formatContents(Kind kind, uint32_t commFrames) const {
        const uint16_t channels = kind == Kind::Format ? 2 : 1;
        const uint16_t bits = kind == Kind::RefusedFormat ? 8 : 16;
        const uint32_t rate = kind == Kind::OtherFormat ? 22050 : 44100;
        if (form_ == Form::Wave)
            return number(1, 2) + number(channels, 2) + number(rate) + number(rate * channels * bits / 8) +
                   number(channels * bits / 8, 2) + number(bits, 2);
        // 80-bit extended: 44100 is 40 0E AC 44 00..., 22050 one exponent step lower.
        const std::string extended = std::string(1, '\x40') + char(rate == 44100 ? 0x0E : 0x0D) + "\xAC\x44" +
                                     std::string(6, '\0');
        std::string comm = number(channels, 2) + number(commFrames) + number(bits, 2) + extended;
        if (form_ == Form::Aifc) comm += std::string("NONE") + "\x0Enot compressed" + '\0';
        return comm;
    }

    std::string samples(int k, const Chunk& c) const {
        std::string s = form_ == Form::Wave ? "" : number(0) + number(0);  // SSND offset, block size
        for (uint32_t i = 0; i < c.count; ++i)
            s += number(uint16_t(leftSample(k, i)), 2) + number(uint16_t(rightSample(k, i)), 2);
        return s + std::string(c.extra, '\x7F');
    }

    void add(int k, const Chunk& c, uint32_t commFrames) {
        const bool wave = form_ == Form::Wave;
        int64_t at = 0;
        switch (c.kind) {
            case Kind::Format:
            case Kind::OtherFormat:
            case Kind::RefusedFormat:
                at = append(wave ? "fmt " : "COMM", formatContents(c.kind, commFrames), c.stated);
                break;
            case Kind::Sound:
                at = append(wave ? "data" : "SSND", samples(k, c), c.stated);
                out_.payload.push_back(wave ? at : at + 8);
                return;
            case Kind::Junk:
                at = append("JUNK", std::string(c.count, 'j'), c.stated);
                break;
            case Kind::Tags:
                at = append("ID3 ", std::string("ID3\x04\0\0\0\0\0\0", 10));
                break;
            case Kind::Stray:
                at = here();
                piece_ += std::string(c.count, 's');
                out_.contents.push_back(at);
                out_.stated.push_back(0);
                break;
            case Kind::Gap: {
                at = append("JUNK", "", c.at - (here() + 8));
                out_.pieces[pieceStart_] = piece_;
                piece_.clear();
                pieceStart_ = c.at;
                break;
            }
        }
        out_.payload.push_back(at);
    }

    Form form_;
    Built out_;
    std::string piece_;
    int64_t pieceStart_ = 0;
};

// A source over a built file: a local file (fast) or a download (slow; waiting while bytes are
// still to arrive), of known or unknown size. Records the furthest byte it was asked for, and
// fails every read after far more than any of these files needs, so a walk that stalls ends.
class LayoutSource : public audioDataProvider {
public:
    LayoutSource(const Built& file, bool local, bool sizeKnown, int64_t available)
        : file_(file), available_(std::min(available, file.length)) {
        size = sizeKnown ? int(file.length) : 0;
        sizeUnknown = !sizeKnown;
        fast = local;
        waiting = available_ < file.length;
    }
    int open(const char*, bool, audioFormatHelp*, int, int, httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override {
        if (error != nullptr) *error = 0;
        if (offset < 0 || *bytes < 0 || ++reads > ReadLimit) return ReadFailed;
        lastOffset = offset;
        const int64_t end = int64_t(offset) + *bytes;
        furthest = std::max(furthest, end);
        if (end > available_ && available_ < file_.length) return ReadNotYet;
        const int64_t start = std::min<int64_t>(offset, file_.length);
        const int64_t stop = std::min(end, file_.length);
        scratch_.assign(size_t(stop - start), '\0');
        for (const auto& [at, piece] : file_.pieces) {
            const int64_t from = std::max(start, at), to = std::min(stop, at + int64_t(piece.size()));
            if (from < to) std::copy_n(piece.data() + (from - at), to - from, scratch_.data() + (from - start));
        }
        *data = reinterpret_cast<unsigned char*>(scratch_.data());
        *bytes = int(stop - start);
        return end > file_.length || start == file_.length ? ReadDataToEnd : ReadData;
    }

    static constexpr int ReadLimit = 10000;
    int64_t furthest = 0;
    int reads = 0;

private:
    const Built& file_;
    int64_t available_;
    std::string scratch_;
};

struct Point {
    int chunk;             // -1: the start of the file
    int64_t delta;         // from the chunk's samples (Sound) or contents
    bool header = false;   // from the chunk's header instead
};

struct Row {
    const char* name;
    std::vector<Chunk> layout;
    bool opens;
    int sound = -1;   // the layout index of the Sound chunk whose frames are read
    int frames = 0;
    int tags = -1;    // the Tags chunk where the audio ends, for a local file
    bool tagsWhenDownloading = false;  // a download meets them too: they precede the audio
    bool stopsProbe = false;           // the format is refused: no other codec is to try
    std::optional<Point> cut = {};      // the file ends here
    std::optional<Point> arrived = {};  // only a download runs, which has received this much
    bool buffers = false;
    bool sizeKnown = true;
};

int64_t offsetOf(const Built& file, const Point& p) {
    if (p.chunk < 0) return p.delta;
    const size_t k = size_t(p.chunk);
    return (p.header ? file.contents[k] - 8 : file.payload[k]) + p.delta;
}

void cutAt(Built& file, int64_t end) {
    for (auto it = file.pieces.begin(); it != file.pieces.end();) {
        if (it->first >= end) {
            it = file.pieces.erase(it);
        } else {
            if (it->first + int64_t(it->second.size()) > end) it->second.resize(size_t(end - it->first));
            ++it;
        }
    }
    file.length = end;
}

std::unique_ptr<musicCodec> codecFor(Form form) {
    if (form == Form::Wave) return std::make_unique<waveFile>();
    return std::make_unique<aiffFile>();
}

// The audio end a codec reports without trailing tags: a WAV's data chunk end, an AIFF's FORM end.
int64_t audioEndWithoutTags(Form form, const Built& file, const Row& row) {
    if (form != Form::Wave) return file.formEnd;
    const size_t k = size_t(row.sound);
    return std::min<int64_t>(file.contents[k] + file.stated[k], UINT_MAX);
}

void check(const Row& row, Form form, bool local) {
    SCOPED_TRACE(std::string(row.name) + ", " + nameOf(form) + (local ? ", local file" : ", download"));
    Built file = Builder(form).build(row.layout);
    if (row.cut) cutAt(file, offsetOf(file, *row.cut));
    const int64_t available = row.arrived ? offsetOf(file, *row.arrived) : file.length;
    LayoutSource source(file, local, row.sizeKnown, available);
    audioFormatHelp help{};
    help.formatHint = FormatHintNone;
    help.pcmType = PcmTypeNone;
    std::unique_ptr<musicCodec> codec = codecFor(form);
    int duration = 0;
    unsigned rate = 0, framesPerChunk = 0, audioEnd = 0;
    bool buffering = false;
    const bool opened = codec->open(&source, 0, &help, &duration, &rate, &framesPerChunk, &audioEnd, false, &buffering);
    EXPECT_EQ(opened, row.opens);
    EXPECT_EQ(buffering, row.buffers);
    EXPECT_EQ(help.formatHint, row.stopsProbe ? FormatHintStop : FormatHintNone);
    EXPECT_LE(source.furthest, int64_t(INT_MAX)) << "the walk asked beyond the 32-bit reader interface";
    EXPECT_LT(source.reads, LayoutSource::ReadLimit) << "the walk stalled";
    if (!opened || !row.opens) return;

    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(duration, row.frames);
    const bool tagsSeen = row.tags >= 0 && (local || row.tagsWhenDownloading);
    EXPECT_EQ(int64_t(audioEnd), tagsSeen ? file.contents[size_t(row.tags)] : audioEndWithoutTags(form, file, row));
    if (row.arrived) return;  // the samples are still to come

    std::vector<short> out(size_t(row.frames + 64) * 2);
    unsigned frames = unsigned(row.frames) + 64;
    EXPECT_EQ(codec->decode(out.data(), &frames), Decoder_Success);
    ASSERT_EQ(frames, unsigned(row.frames));
    int wrong = 0;
    for (uint32_t i = 0; i < frames; ++i)
        if (out[2 * i] != leftSample(row.sound, i) || out[2 * i + 1] != rightSample(row.sound, i)) {
            if (wrong++ == 0)
                ADD_FAILURE() << "frame " << i << " is " << out[2 * i] << ", " << out[2 * i + 1] << " instead of "
                              << leftSample(row.sound, i) << ", " << rightSample(row.sound, i);
        }
    EXPECT_EQ(wrong, 0);
    frames = 64;
    EXPECT_EQ(codec->decode(out.data(), &frames), Decoder_EndOfFile);
}

constexpr int64_t NearTwoGiB = 0x7FFF0000;       // 2 GiB - 64 KiB: every offset still fits the readers
constexpr int64_t PastTwoGiB = INT_MAX - 5;      // a header here would end beyond INT_MAX

}  // namespace

TEST(RiffChunks, OneWalkReadsEveryLayoutAlikeInWavAiffAndAifc) {
    const Row rows[] = {
        {.name = "format, sound", .layout = {format(), sound(300)}, .opens = true, .sound = 1, .frames = 300},
        {.name = "sound before format", .layout = {sound(300), format()}, .opens = true, .sound = 0, .frames = 300},
        {.name = "zero-size chunk", .layout = {format(), junk(0), sound(300)}, .opens = true, .sound = 2, .frames = 300},
        {.name = "odd-sized chunk and its pad byte",
         .layout = {format(), junk(5), sound(300)}, .opens = true, .sound = 2, .frames = 300},
        {.name = "odd-sized sound chunk, then tags",
         .layout = {format(), sound(300, -1, 1), tags()}, .opens = true, .sound = 1, .frames = 300, .tags = 2},
        {.name = "tags before the audio", .layout = {tags(), format(), sound(300)}, .opens = true, .sound = 2,
         .frames = 300, .tags = 0, .tagsWhenDownloading = true},
        {.name = "tags at the end",
         .layout = {format(), sound(300), junk(10), tags()}, .opens = true, .sound = 1, .frames = 300, .tags = 3},
        {.name = "truncated header after the audio",
         .layout = {format(), sound(300), stray(5)}, .opens = true, .sound = 1, .frames = 300},
        {.name = "truncated header before the sound", .layout = {format(), stray(5)}, .opens = false},
        {.name = "sound chunk cut mid-frame", .layout = {format(), sound(400)}, .opens = true, .sound = 1,
         .frames = 150, .cut = Point{1, 150 * 4 + 2}},
        {.name = "format chunk cut short", .layout = {sound(300), format()}, .opens = false, .cut = Point{1, 6}},
        {.name = "sound size beyond the file",
         .layout = {format(), sound(300, 0xFFFFFFF0)}, .opens = true, .sound = 1, .frames = 300},
        {.name = "chunk size beyond the file hides the sound",
         .layout = {format(), junk(4, 0xFFFFFFF8), sound(300)}, .opens = false},
        {.name = "chunk reaching past 4 GiB, size unknown",
         .layout = {format(), junk(4, 0xFFFFFFF8), sound(300)}, .opens = false, .sizeKnown = false},
        {.name = "sound just below 2 GiB",
         .layout = {format(), gapTo(NearTwoGiB), sound(300)}, .opens = true, .sound = 2, .frames = 300},
        {.name = "header crossing 2 GiB, size unknown",
         .layout = {format(), gapTo(PastTwoGiB), sound(300)}, .opens = false, .sizeKnown = false},
        {.name = "no sound", .layout = {format()}, .opens = false},
        {.name = "no format", .layout = {sound(300)}, .opens = false},
        {.name = "refused format only", .layout = {refusedFormat(), sound(300)}, .opens = false, .stopsProbe = true},
        {.name = "refused format, then an accepted one",
         .layout = {refusedFormat(), format(), sound(300)}, .opens = true, .sound = 2, .frames = 300},
        {.name = "two formats: the first counts",
         .layout = {format(), otherFormat(), sound(300)}, .opens = true, .sound = 2, .frames = 300},
        {.name = "two sound chunks: the first counts",
         .layout = {format(), sound(300), sound(200)}, .opens = true, .sound = 1, .frames = 300},
        {.name = "refused format after the audio",
         .layout = {format(), sound(300), refusedFormat()}, .opens = true, .sound = 1, .frames = 300},
        {.name = "other format after the audio",
         .layout = {format(), sound(300), otherFormat()}, .opens = true, .sound = 1, .frames = 300},
        {.name = "download: form header still to come",
         .layout = {format(), sound(300)}, .opens = false, .arrived = Point{-1, 6}, .buffers = true},
        {.name = "download: sound header still to come",
         .layout = {format(), sound(300)}, .opens = false, .arrived = Point{1, 4, true}, .buffers = true},
        {.name = "download: chunk size beyond the file ends the walk, no waiting",
         .layout = {format(), junk(4, 0x10000), sound(300)}, .opens = false, .arrived = Point{2, 4}},
        {.name = "download: headers in, samples still to come",
         .layout = {format(), sound(300)}, .opens = true, .sound = 1, .frames = 300, .arrived = Point{1, 40}},
    };
    for (const Row& row : rows)
        for (Form form : {Form::Wave, Form::Aiff, Form::Aifc}) {
            if (!row.arrived) check(row, form, true);
            check(row, form, false);
        }
}
