// see mp3Decoder.h
#include "decoder/mp3/mp3Decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/mp3/mp3FrameHeader.h"

namespace Fulgor {

namespace {

// Drives the Layer III core frame by frame over one allocation carved into its work areas.
// decodeFrame() finds or checks a header, unpacks it and appends the main data to the reservoir;
// decodeMainData() steps back main_data_begin bytes from there, since a frame's bits may begin in
// earlier frames, and runs the stages per granule. Reservoir, overlap and synthesis history carry
// over between frames, so frames must come in stream order, with reset() before a jump.
constexpr size_t SpectrumBytes = 2 * MP3SpectrumStride * sizeof(int32_t);           // 5184
constexpr size_t OverlapBytes = 2 * 32 * MP3OverlapValues * sizeof(int32_t);        // 2304
constexpr size_t ImdctBytes = 2 * MP3ImdctStride * sizeof(int32_t);                 // 4640
constexpr size_t SynthesisBytes = MP3SynthesisValues * sizeof(int32_t);              // 8704
constexpr size_t SynthesisWideBytes = MP3SynthesisValues * sizeof(double);           // 17408
constexpr size_t WorkAreaBytes =
    SpectrumBytes + OverlapBytes + ImdctBytes + SynthesisBytes + SynthesisWideBytes + MP3ReservoirBytes;
constexpr std::align_val_t WorkAreaAlignment{32};
// The areas lie back to back, so sizes in multiples of 32 keep the next one aligned: overlap
// starts at 5184 = 162 * 32.
static_assert(SpectrumBytes % 32 == 0 && OverlapBytes % 32 == 0 && ImdctBytes % 32 == 0 && SynthesisBytes % 32 == 0);
static_assert(2 * MP3SynthesisChannelStride == MP3SynthesisValues);
static_assert(17 * 64 <= MP3SynthesisChannelStride, "17 history rows of 64 values per channel");

constexpr int ReservoirLimit = MP3ReservoirBytes - 1;  // 32767
// Far more than a frame can reach back: main_data_begin has 9 bits, so at most 511 bytes.
constexpr int KeptReservoirBytes = 4096;
constexpr int OutputSamples = 2 * MP3SamplesPerFrame;

void clearState(mp3DecodeContext& c) {
    // Keeps the work-area pointers, zeroes everything else.
    mp3DecodeContext fresh{};
    // The whole context is overwritten below, so a work-area pointer not carried over here would
    // be null after a reset.
    fresh.spectrum = c.spectrum;
    fresh.overlap = c.overlap;
    fresh.imdctOutput = c.imdctOutput;
    fresh.synthesisBuffer = c.synthesisBuffer;
    fresh.synthesisWide = c.synthesisWide;  // not live: the cleared synthesisBuffer holds the state
    fresh.reservoir = c.reservoir;
    c = fresh;
    std::memset(c.overlap, 0, OverlapBytes);
    std::memset(c.imdctOutput, 0, ImdctBytes);
    // Silence is stored as the offset; a plain zero would stand for the most negative history
    // value. The reservoir needs no clearing because its fill count is now 0.
    std::fill_n(c.synthesisBuffer, MP3SynthesisValues, MP3HistoryOffset);
}

}  // namespace

mp3Decoder::mp3Decoder() {
    // A failed allocation does not throw; it leaves the pointer null, and decodeFrame() then
    // answers FrameInvalid.
    workAreas_ = ::operator new(WorkAreaBytes, WorkAreaAlignment, std::nothrow);
    if (workAreas_ != nullptr) {
        auto* bytes = static_cast<unsigned char*>(workAreas_);
        std::memset(bytes, 0, WorkAreaBytes);
        context_.spectrum = reinterpret_cast<int32_t*>(bytes);
        context_.overlap = reinterpret_cast<int32_t*>(bytes + SpectrumBytes);
        context_.imdctOutput = reinterpret_cast<int32_t*>(bytes + SpectrumBytes + OverlapBytes);
        context_.synthesisBuffer = reinterpret_cast<int32_t*>(bytes + SpectrumBytes + OverlapBytes + ImdctBytes);
        context_.synthesisWide =
            reinterpret_cast<double*>(bytes + SpectrumBytes + OverlapBytes + ImdctBytes + SynthesisBytes);
        context_.reservoir = bytes + SpectrumBytes + OverlapBytes + ImdctBytes + SynthesisBytes + SynthesisWideBytes;
        std::fill_n(context_.synthesisBuffer, MP3SynthesisValues, MP3HistoryOffset);
    }
    dirty_ = false;
}

mp3Decoder::~mp3Decoder() {
    if (workAreas_ != nullptr) ::operator delete(workAreas_, WorkAreaAlignment);
}

void mp3Decoder::reset() {
    // dirty_ is set just before a frame first touches the context, so resetting a fresh or already
    // reset decoder costs nothing.
    if (!dirty_ || workAreas_ == nullptr) return;
    dirty_ = false;
    clearState(context_);
}

int mp3Decoder::decodeFrame(int* skippedBytes, unsigned char** cursor, int bytes, short* output) {
    if (bytes < 6) return FrameNeedMore;
    unsigned char* frame = *cursor;
    // With skippedBytes the header is searched for, and the cursor moves to it even if the frame
    // then proves incomplete; without it the header must sit at the cursor.
    if (skippedBytes != nullptr) {
        int found = -1;
        for (int i = 0; i <= bytes - MP3HeaderBytes; ++i) {
            if (mp3AcceptHeader(frame + i)) {
                found = i;
                break;
            }
        }
        if (found < 0) return FrameInvalid;
        *skippedBytes = found;
        frame += found;
        *cursor = frame;
        bytes -= found;
    } else if (!mp3AcceptHeader(frame)) {
        return FrameInvalid;
    }
    if (workAreas_ == nullptr) return FrameInvalid;
    samplerate_ = mp3HeaderSamplerate(frame);
    const int frameBytes = mp3FrameBytes(frame);
    if (bytes < frameBytes) return FrameNeedMore;
    *cursor = frame + frameBytes;
    dirty_ = true;

    const int headerBytes = MP3UnpackFrameHeader(&context_, frame);
    if (headerBytes < 0) return FrameInvalid;
    const int sideBytes = MP3UnpackSideInfo(&context_, frame + headerBytes);
    if (sideBytes < 0) return FrameInvalid;
    const int mainBytes = frameBytes - headerBytes - sideBytes;

    mp3DecodeContext& c = context_;
    // Makes room by moving the tail to the front. With 32000 bytes filled, 31500 read and 1000 to
    // add, the last 4096 bytes are kept and the read position becomes 4096 - 500 = 3596. Already
    // read bytes are kept too because the next frame's start is counted back from the fill
    // position.
    if (c.reservoirFill + mainBytes > ReservoirLimit) {
        const int unread = c.reservoirFill - c.reservoirReadPosition;
        if (c.reservoirFill >= KeptReservoirBytes && unread < KeptReservoirBytes) {
            std::memmove(c.reservoir, c.reservoir + c.reservoirFill - KeptReservoirBytes, KeptReservoirBytes);
            c.reservoirReadPosition = KeptReservoirBytes - unread;
            c.reservoirFill = KeptReservoirBytes;
        } else {
            std::memmove(c.reservoir, c.reservoir + c.reservoirReadPosition, static_cast<size_t>(unread));
            c.reservoirReadPosition = 0;
            c.reservoirFill = unread;
        }
    }
    // Taken after the move, which changes all reservoir positions.
    const int appendedAt = c.reservoirFill;
    std::memcpy(c.reservoir + appendedAt, frame + headerBytes + sideBytes, static_cast<size_t>(mainBytes));
    c.reservoirFill += mainBytes;
    c.reservoirReadPosition = std::max(c.reservoirReadPosition, c.reservoirFill - KeptReservoirBytes);
    return decodeMainData(appendedAt, output);
}

int mp3Decoder::decodeMainData(int appendedAt, short* output) {
    mp3DecodeContext& c = context_;
    int totalBits = 0;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < c.channels; ++ch) totalBits += c.granuleInfo[gr][ch].part2_3_length;
    // The bound runs from where this frame's main data really starts to the end of its bits. A
    // frame without main-data bits still runs the whole chain: its spectrum is zero, but the
    // previous granule's overlap and the synthesis history still sound.
    const int start = totalBits == 0 ? appendedAt : appendedAt - c.main_data_begin;
    // After a reset, a frame that reaches back 300 bytes into an empty reservoir starts at -300
    // and is refused. Its own bytes stay appended, so following frames can use them.
    if (start < 0 || start + (totalBits + 7) / 8 > c.reservoirFill) return FrameInvalid;
    c.reservoirReadPosition = std::max(c.reservoirReadPosition, start + totalBits / 8);

    short scratch[OutputSamples];
    // Without an output the frame is still decoded in full, which keeps the overlap and history
    // current.
    short* out = output != nullptr ? output : scratch;
    const unsigned char* data = c.reservoir + start;
    int bitOffset = 0;
    int remaining = totalBits;
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < c.channels; ++ch) {
            const int before = bitOffset;
            const int sfBytes = MP3UnpackScaleFactors(&c, data, &bitOffset, remaining, gr, ch);
            // Nine bytes advanced while the offset goes from 3 to 5 make 72 + 5 - 3 = 74 bits; a
            // part of 1000 bits then leaves 926 for Huffman data.
            const int sfBits = sfBytes * 8 + bitOffset - before;
            data += sfBytes;
            const int huffmanBits = c.part23Bits[gr][ch] - sfBits;
            const int huffmanBytes = MP3DecodeHuffman(&c, data, &bitOffset, huffmanBits, gr, ch);
            // A failure in the second granule comes after the first one's samples have been
            // written to the output.
            if (huffmanBytes < 0) return FrameInvalid;
            data += huffmanBytes;
            remaining -= c.part23Bits[gr][ch];
        }
        // Runs once the channels are unpacked, as stereo processing needs both, and before the
        // next granule overwrites the spectrum.
        MP3Dequantize(&c, gr);
        for (int ch = 0; ch < c.channels; ++ch) (void)MP3IMDCT(&c, gr, ch);
        MP3Subband(&c, out + gr * MP3SamplesPerFrame);
    }
    return FrameDecoded;
}

}  // namespace Fulgor
