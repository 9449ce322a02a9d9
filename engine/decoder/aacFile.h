#pragma once
// Fulgor::aacFile: the codec for AAC audio in MP4/M4A files (ISO base media with iTunes
// metadata, stems files with several tracks and a "stem" description) and in ADTS streams.
//
// Open builds a frame table (the byte offset of every AAC frame) from the MP4 sample tables or
// by scanning ADTS headers; decode reads each frame through the reader and hands it to
// aacDecoder. The metadata the atom walk collects is public for the decoder's tag side.
// Control or reading thread, one at a time; open allocates, decode does not.
#include <cstdint>

#include "decoder/aac/aacChannelLayout.h"
#include "decoder/musicCodec.h"

namespace Fulgor {

class aacDecoder;
class audioDataProvider;
struct mp4Box;

// Turns sample sizes into running frame offsets (see aacFile.cpp). Free function for tests.
[[nodiscard]] bool getM4AFrametable(unsigned* offset, int* table, int sizes, unsigned* count, bool* notYet,
                                    audioDataProvider* reader);

class aacFile : public musicCodec {
public:
    static constexpr int kMaxTracks = 64;

    // Tags: owned texts ("©ART", "©nam", "©alb", the stem JSON, "©cmt", "©gen"), null when absent.
    char* artist = nullptr;
    char* title = nullptr;
    char* album = nullptr;
    char* stemsJSON = nullptr;
    char* comment = nullptr;
    char* genre = nullptr;
    int32_t tempo = 0;         // "tmpo"
    int32_t coverOffset = 0;   // "covr" image bytes in the source
    int32_t coverSize = 0;
    int32_t trackCount = 0;    // stems file: tracks; 1 for ADTS and single-table MP4; 0 otherwise
    int32_t trackNumber = 0;   // "trkn"

    struct m4aParseStruct {
        unsigned mediaStart, mediaEnd;
        struct Track {
            int32_t sampleCount;
            unsigned firstChunkOffset;
            unsigned chunkOffsetPosition;
            int32_t chunkCount;
            int32_t sampleToChunkCount;
            unsigned sampleToChunkPosition;
        } tracks[kMaxTracks];
        unsigned offset;
        unsigned levelEnd;  // end of the container being walked (boxes are clamped to it); 0: the source end
        unsigned* samplerate;
        int32_t atomsRecognised;
        int32_t depth;
        int32_t tracksSeen;
        int32_t stemCount;
        int32_t currentTrack;
        int64_t sizeSource[kMaxTracks];  // table position, or minus the constant sample size
        bool tablesComplete, everythingFound, mediaFound, sttsUsable, stszFound, samplerateFound;
        bool covrFound, namFound, artFound, genFound, cmtFound, albFound, tmpoFound, alacFound, quick;
        bool mp4a[kMaxTracks];
        bool shortFrames[kMaxTracks];  // the track's decoder configuration asks for 960-sample frames
        unsigned configRate[kMaxTracks];  // core rate of the track's decoder configuration; 0: none
        bool configSbr[kMaxTracks];       // the configuration signals SBR explicitly
        uint8_t channelConfig[kMaxTracks];         // its channel configuration (0: program or none)
        aac::ChannelLayout program[kMaxTracks];    // with 0, the layout of its program configuration
    };

    explicit aacFile(int stemsIndex);
    ~aacFile() override;

    [[nodiscard]] bool open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                            unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool quick,
                            bool* buffering) override;
    [[nodiscard]] Decoder_Return seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] Decoder_Return decode(short* out, unsigned* frames) override;

    // Entries of the text's "stems" array, counted up to 4; 0 for no JSON, no key or none.
    static int parseStemJson(const char* text);

    // Internals, public for tests.
    int openIsSBR();
    bool parseM4AAtom(m4aParseStruct* parse, bool* notYet);
    bool parseM4AAtoms(m4aParseStruct* parse, unsigned end, bool* notYet);
    void checkM4AParse(m4aParseStruct* parse);
    void setSamplerate(unsigned value, m4aParseStruct* parse);
    bool decodeFrame(short* output, unsigned index, bool* end, bool* needData);

    int frameCount() const { return frameCount_; }
    int framesPerChunk() const { return framesPerChunk_; }

private:
    bool openMp4(m4aParseStruct& parse, int* durationFrames, unsigned* samplerate, unsigned* audioEndOffset,
                 bool quick);
    bool openMp4Quick(const m4aParseStruct& parse, int* durationFrames, unsigned* samplerate);
    int chooseTrack(const m4aParseStruct& parse);
    bool allocateFrameTable(const m4aParseStruct& parse);
    bool buildSingleChunkTable(const m4aParseStruct& parse, unsigned* endOffset);
    bool openAdts(unsigned startOffset, int* durationFrames, unsigned* samplerate, unsigned* audioEndOffset,
                  bool quick, bool* buffering);
    bool buildChunkedTable(m4aParseStruct& parse, int track, unsigned* endOffset);
    bool readSampleSizeTable(int64_t source, int samples);
    int64_t placeChunkedFrames(const uint32_t* map, int entries, const uint32_t* offsets, int chunks, int64_t source,
                               int samples, int* placed);
    bool growTable(int entries);
    int compactTable();
    bool keepContinuing(const m4aParseStruct& parse, bool previousOk, bool notYet, unsigned offset,
                        unsigned end) const;
    void raiseDuration(int64_t frames);
    void settleDurationAtEnd(int64_t reached);
    Decoder_Return primeAfterSeek();
    int deliverFrame(short* out);
    bool readAtomPayload(unsigned offset, int bytes, unsigned char* out, bool* notYet);
    void replaceText(char*& field, unsigned offset, int bytes, bool* notYet, bool& found);
    void applyTrackConfig(const m4aParseStruct& parse, int track, unsigned* samplerate);

    // The atom walk (aacFileAtoms.cpp): one reader per recognised atom type. Each returns false
    // only to end the whole walk.
    using AtomReader = bool (aacFile::*)(m4aParseStruct*, const mp4Box&, const unsigned char*, bool*);
    bool readAtom(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    void walkChildren(m4aParseStruct* parse, int64_t from, const mp4Box& box, bool* notYet);
    bool walkContainer(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool walkTrack(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool walkMeta(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readMovieHeader(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readSampleDescription(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readTimeToSample(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readTableHead(const m4aParseStruct* parse, const mp4Box& box, int bytes, unsigned char* head, bool* notYet);
    bool readSampleSizes(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readChunkOffsets(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readSampleToChunk(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readMediaData(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readTextTag(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readCover(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readTrackNumber(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readTempo(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    bool readStemDescription(m4aParseStruct* parse, const mp4Box& box, const unsigned char* head, bool* notYet);
    void readTrackConfig(m4aParseStruct* parse, int track, const mp4Box& stsd, int64_t entryStart,
                         const unsigned char* entry, bool* notYet);

    audioDataProvider* reader_ = nullptr;
    aacDecoder* decoder_ = nullptr;
    int* duration_ = nullptr;
    int32_t* frameTable_ = nullptr;
    int tableCapacity_ = 0;
    int framesPerChunk_ = 1024;
    int frameCount_ = 0;
    int currentFrame_ = -1;
    int framesToDrop_ = 0;
    int failuresInRow_ = 0;    // frames that failed since the last one that decoded
    int stemsIndex_;
    bool resync_ = false;
    bool tableComplete_ = false;
    short* scratch_ = nullptr;  // 2048 stereo frames: one block whatever its length
};

}  // namespace Fulgor
