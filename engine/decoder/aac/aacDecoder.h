#pragma once
// Fulgor::aacDecoder: the AAC-LC frame decoder. One call decodes one access unit (a raw data
// block, or an ADTS frame found by searching) into interleaved stereo 16-bit frames: 1024 per
// block, 2048 when SBR runs. Used by aacFile (MP4/M4A and ADTS) and the HLS reader.
//
// Every channel element is placed on the stream's layout (channel configuration or program
// configuration, aacChannelLayout.h) and decoded. A single front channel plays on both sides and
// a front pair as it is; any other set of channels is folded down to stereo with the standard
// weights (front 1, centre and surround 0.7071, LFE dropped), scaled so that full-scale
// channels cannot clip.
//
// Buffers are allocated once by the constructor (check failed()); decodeFrame and reset never
// allocate, except that an SBR context is created on the first SBR payload of its element slot.
// One thread at a time.
#include "decoder/aac/aacBitReader.h"
#include "decoder/aac/aacDecoderContext.h"
#include "decoder/musicFlowDecoder.h"

namespace Fulgor {

class aacDecoder : public musicFlowDecoder {
public:
    // Set when decodeFrame, called without output, meets SBR data; never cleared.
    bool sbrDetected = false;
    // Shared state of the core's stages. Owners write context.sampleRateIndex (0..11) before
    // decoding raw blocks; ADTS headers set it themselves.
    aacDecoderContext context;
    bool needsReset = false;

    // A parse-only decoder gets only the parser's buffers and must be called without output.
    explicit aacDecoder(bool parseOnly);
    ~aacDecoder() override;

    // skippedBytes null: *cursor is a raw data block of `bytes` bytes; else an ADTS header is
    // searched first and the bytes before it are reported. output: 2048 stereo frames of room,
    // or null to parse only. Returns FrameDecoded, FrameInvalid or FrameNeedMore.
    [[nodiscard]] int decodeFrame(int* skippedBytes, unsigned char** cursor, int bytes, short* output) override;
    // Forgets overlap, window shapes, the noise generator and SBR headers (after a seek).
    void reset() override;

    // Places the channel elements of the blocks that follow: by channel configuration 1 ... 7,
    // or, with configuration 0, by the program configuration given (null or empty: in block
    // order, until the stream carries a program configuration element). An ADTS header with a
    // configuration other than 0 sets its own. Kept by reset.
    void setChannelLayout(unsigned configuration, const aac::ChannelLayout* program);

    // True when the constructor could not allocate its buffers; such a decoder fails every frame.
    bool failed() const { return memory_ == nullptr; }
    // Frames written by the last decodeFrame that returned FrameDecoded with output (1024 or 2048).
    int lastFrameCount() const { return lastFrameCount_; }

private:
    struct Block;
    struct BlockChannels;

    int locateBlock(int* skippedBytes, unsigned char** cursor, int bytes, Block& block);
    void startBlock();
    bool walkElements(aac::BitReader& reader, short* output, Block& block);
    bool decodeChannelElement(aac::BitReader& reader, short* output, Block& block);
    bool decodeCoupling(aac::BitReader& reader, bool withOutput, Block& block);
    int placeElement(Block& block, int channels);
    void adoptStreamProgram(Block& block);
    void runSbr(Block& block);
    int deliver(short* output, const Block& block);
    bool layoutComplete(const Block& block) const;
    void gatherChannels(const Block& block, BlockChannels& channels) const;

    void* memory_ = nullptr;
    bool parseOnly_;
    int lastFrameCount_ = 0;
    int configuration_ = 0;  // the channel configuration in force (0: none, or a program's)
};

}  // namespace Fulgor
