#pragma once
// Fulgor::aacDecoder: the AAC-LC frame decoder. One call decodes one access unit (a raw data
// block, or an ADTS frame found by searching) into interleaved stereo 16-bit frames: 1024 per
// block, 2048 when SBR runs. Used by aacFile (MP4/M4A and ADTS) and the HLS reader.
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

    // True when the constructor could not allocate its buffers; such a decoder fails every frame.
    bool failed() const { return memory_ == nullptr; }
    // Frames written by the last decodeFrame that returned FrameDecoded with output (1024 or 2048).
    int lastFrameCount() const { return lastFrameCount_; }

private:
    struct Block;

    int locateBlock(int* skippedBytes, unsigned char** cursor, int bytes, Block& block);
    void startBlock();
    bool walkElements(aac::BitReader& reader, short* output, Block& block);
    bool decodeChannelElement(aac::BitReader& reader, short* output, Block& block);
    bool decodeCoupling(aac::BitReader& reader, bool withOutput, Block& block);
    void runSbr(Block& block);
    int deliver(short* output, const Block& block);
    int16_t* positionBuffer(int position);
    static void markPosition(Block& block, int position);

    void* memory_ = nullptr;
    bool parseOnly_;
    int lastFrameCount_ = 0;
};

}  // namespace Fulgor
