#pragma once
// The AAC core's stages, in the order a block runs through them. Each works on the shared
// aacDecoderContext; a false result fails the block (the caller decides what is still output).
// None of them allocates, blocks or throws.
#include "decoder/aac/aacBitReader.h"
#include "decoder/aac/aacDecoderContext.h"

namespace Fulgor::aac {

// aacDecodes: element headers and individual channel streams.
[[nodiscard]] bool AACDecodeNextElement(aacDecoderContext& ctx, BitReader& reader);
[[nodiscard]] bool AACDecodeNoiselessData(aacDecoderContext& ctx, BitReader& reader, int ch);
void AACDecodeICSInfo(BitReader& reader, ICSInfoStruct& ics, int sampleRateIndex);
[[nodiscard]] bool AACDecodeSpectrumLong(aacDecoderContext& ctx, BitReader& reader, int ch);
[[nodiscard]] bool AACDecodeSpectrumShort(aacDecoderContext& ctx, BitReader& reader, int ch);
// The gain lists of a coupling element, read after its channel stream (parsed as channel 0).
[[nodiscard]] bool AACDecodeCouplingGains(aacDecoderContext& ctx, BitReader& reader);

// aacHuffman: the scale factor book and spectrum books 1..11.
int AACDecodeOneScaleFactor(BitReader& reader);
// Stretches of one book's values, decoded one after the other (a band, or a band of one window).
struct SpectrumRun {
    int32_t* out;
    int count;        // a multiple of the book's dimension
    int scaleFactor;  // 0..255 when dequantising
};
// Decodes the runs in order, each run's values into its out, either as they stand or dequantised
// with their scale factors as they are read (AACDequantizeValue of each value). False, stopping
// at that run, only for an escape longer than the standard allows (book 11).
[[nodiscard]] bool AACUnpackSpectrumRuns(int book, BitReader& reader, const SpectrumRun* runs, int count,
                                         bool dequantize);

// aacDequant, aacStProc, aacPns, aacTns: the spectral tools.
// With ctx.dequantizedInPlace[ch] set, the spectrum is already dequantised and only the
// channel's PNS and intensity flags are set.
[[nodiscard]] bool AACDequantize(aacDecoderContext& ctx, int ch);
// One value: sign(x) |x|^(4/3) 2^((sf - 100) / 4) in the coefficient format, sf 0..255, and the
// row of magnitudes 0..15 for sf.
int32_t AACDequantizeValue(int32_t x, int scaleFactor);
const int32_t* AACDequantizedSmall(int scaleFactor);
[[nodiscard]] bool AACStereoProcess(aacDecoderContext& ctx);
[[nodiscard]] bool AACPNS(aacDecoderContext& ctx, int ch);
void AACTNSFilter(aacDecoderContext& ctx, int ch);
// TNS of one spectrum with the given side information (lpc and state: 20 entries of work each).
void AACTNSApply(const TNSInfo& tns, const ICSInfoStruct& ics, int sampleRateIndex, int32_t* coef, int32_t* lpc,
                 int32_t* state);

// aacCoupling: coupling elements whose spectrum is added to that of target channels.
// Notes what coupling needs of channel ch, about to be synthesised at `position`.
void AACCouplingNoteChannel(aacDecoderContext& ctx, int ch, int position);
// After a coupling element was decoded into channel 0: couples it into the targets among the
// positions decoded so far (bit p: position p) and keeps it for targets later in the block.
void AACCouplingStart(aacDecoderContext& ctx, unsigned decodedPositions);
// After the channel at `position` was synthesised: couples the pending element into it.
void AACCouplingApplyPending(aacDecoderContext& ctx, int position);

// aacImdct: inverse transform, windows, overlap-add and 16-bit output of one channel.
void dct4(bool longBlock, const int32_t* input, float* output, float* work);
int AACIMDCT(aacDecoderContext& ctx, int ch, int position);
// Transform, windows and overlap-adds one spectrum: out gets overlap plus the first half,
// overlap the windowed second half (both in output units, see AACIMDCT).
void AACSynthesize(aacDecoderContext& ctx, const int32_t* coef, const ICSInfoStruct& ics, int previousShape,
                   float* overlap, float* out);
// toPcm16 of count samples.
void AACToPcm16(const float* in, int16_t* out, int count);
void AACInterleavedOutput(const int16_t* left, const int16_t* right, int16_t* output, int frames);

// aacDownmix: several channels folded to interleaved stereo. Channel i adds channels[i] times
// left[i] to the left side and times right[i] to the right; sums are rounded and clipped.
void AACFoldToStereo(const int16_t* const* channels, const float* left, const float* right, int count,
                     int16_t* output, int frames);

// Output conversion of one sample in units of 2^-26 LSB (exposed for tests).
inline int16_t toPcm16(float value) {
    const float s = value * 67108864.0f;  // 2^26
    if (s > 32766.0f) return 32767;
    if (s < -32767.0f) return -32768;
    return int16_t(s);
}

}  // namespace Fulgor::aac
