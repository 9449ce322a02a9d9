#pragma once
// The fixed-point MPEG-1 Layer III core: free functions over one decoding context that turn a
// frame into 1152 frames of interleaved 16-bit stereo in integer arithmetic only.
//
// IMPLEMENTATION NOTES
// - The core allocates nothing, keeps no global state and calls nothing but memory fills. The
//   frame driver (mp3Decoder) owns the context and its work areas, finds the frames, keeps the
//   bit reservoir and calls the stages in this order per frame:
//     MP3UnpackFrameHeader, MP3UnpackSideInfo,
//     per granule and channel: MP3UnpackScaleFactors, MP3DecodeHuffman,
//     per granule: MP3Dequantize, MP3IMDCT per channel, MP3Subband.
// - Granules are unpacked and reconstructed one after the other: `spectrum` holds one granule.
// - Number formats: spectral lines after dequantisation and subband samples are Q25 (1.0 of the
//   standard's values = 2^25), saturated to 32 bits; the synthesis history holds the standard's
//   V values in Q24 with 2^31 added (the bits of v ^ MP3HistoryOffset, so silence is
//   MP3HistoryOffset), the form its unsigned window products take; output is the standard's
//   samples times 32768.
// - Every reader of the main data is bounded: bits past the budget read as zeros and never touch
//   memory past the end the driver gives.
#include <cstdint>

// Work area sizes (int32 counts) that the driver allocates.
constexpr int MP3SpectrumStride = 648;
constexpr int MP3OverlapValues = 9;
constexpr int MP3ImdctStride = 580;
constexpr int MP3SynthesisValues = 2176;
constexpr int MP3SynthesisChannelStride = 1088;  // 17 rows of 64 history values (see mp3Subband.cpp)
constexpr int MP3ReservoirBytes = 32768;
// Added to every synthesis history value as stored (see above); a cleared history holds it.
constexpr int32_t MP3HistoryOffset = INT32_MIN;

// Side information of one granule and channel, in stream order.
struct mp3GranuleInfo {
    int32_t table_select[3];
    int32_t subblock_gain[3];  // stored times 8
    int32_t part2_3_length;
    int32_t big_values;
    int32_t global_gain;
    int32_t scalefac_compress;
    int32_t window_switching_flag;
    int32_t block_type;
    int32_t mixed_block_flag;
    int32_t region0_count;
    int32_t region1_count;
    int32_t preflag;
    int32_t scalefac_scale;
    int32_t count1table_select;
};

// What dequantisation leaves for intensity stereo, per channel.
struct mp3BandInfo {
    int32_t lastShortBand[3];  // per window, last short band holding a non-zero value
    int32_t bandType;          // 0 long, 1 short, 2 mixed
    int32_t lastShortBandMax;
    int32_t lastLongBand;
};

constexpr int MP3ScaleFactorsShort = 0;   // [13 bands][3 windows]
constexpr int MP3ScaleFactorsLong = 39;   // [23 bands]
constexpr int MP3ScaleFactorCount = 62;

struct mp3DecodeContext {
    const int32_t* sfBandRow;
    int32_t* spectrum;         // 2 x MP3SpectrumStride
    int32_t* overlap;          // 2 x 32 x 9
    int32_t* imdctOutput;      // 2 x MP3ImdctStride: 18 time slots of 32 subband samples
    int32_t* synthesisBuffer;  // 2 x MP3SynthesisChannelStride
    // The same history as exact doubles of V in Q24 (no offset), which the AVX2 kernels keep
    // instead; may be null (then they keep synthesisBuffer). synthesisWideLive says which of the
    // two holds the current state (1: this one).
    double* synthesisWide;
    unsigned char* reservoir;  // MP3ReservoirBytes, the driver's only
    mp3BandInfo bandInfo[2];
    mp3GranuleInfo granuleInfo[2][2];
    uint8_t scaleFactors[2][2][MP3ScaleFactorCount];
    int32_t previousBlocksWithData[2];
    int32_t previousBlockType[2];
    int32_t previousLongSubbands[2];
    int32_t imdctGuardBits[2];
    int32_t scfsi[2][4];
    int32_t part23Bits[2][2];
    int32_t nonZeroBound[2];
    int32_t dequantGuardBits[2];
    int32_t channels;
    int32_t granules;
    int32_t main_data_begin;
    int32_t mode_extension;
    int32_t synthesisIndex;  // newest pair of slots in the synthesis history ring, 0 ... 7
    int32_t synthesisWideLive;
    int32_t reservoirReadPosition;
    int32_t reservoirFill;
    int32_t version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    uint8_t mono;
};

// Bytes from the header to the side information (4, or 6 with CRC); -1 when the four bytes at
// `header` are not a frame header. Sets channels, granules, version, mode_extension, mono and
// the band row.
[[nodiscard]] int MP3UnpackFrameHeader(mp3DecodeContext* context, const unsigned char* header);

// Length of the MPEG-1 side information at `sideInfo` (17 bytes for one channel, 32 for two),
// which the caller guarantees to be readable.
[[nodiscard]] int MP3UnpackSideInfo(mp3DecodeContext* context, const unsigned char* sideInfo);

// Unpacks the scale factors of one granule and channel from the main data at `data` plus
// *bitOffset (0 ... 7, updated); reads no further than `availableBits` from there. Returns the
// bytes advanced.
[[nodiscard]] int MP3UnpackScaleFactors(mp3DecodeContext* context, const unsigned char* data, int* bitOffset,
                                        int availableBits, int granule, int channel);

// Decodes the Huffman-coded spectrum of one granule and channel from exactly `huffmanBits` bits
// at `data` plus *bitOffset. Returns the bytes advanced (the read position always ends exactly
// `huffmanBits` bits on), or -1 when the budget is negative, a big-value region overruns it, or
// the table is one the standard leaves undefined.
[[nodiscard]] int MP3DecodeHuffman(mp3DecodeContext* context, const unsigned char* data, int* bitOffset,
                                   int huffmanBits, int granule, int channel);

// Reconstruction of one granule (see mp3Dequantize.cpp, mp3Imdct.cpp, mp3Subband.cpp).
void MP3Dequantize(mp3DecodeContext* context, int granule);
int MP3DequantChannel(int* lines, int* nonZeroBound, mp3DecodeContext* context, int granule, int channel);
int fastDequantBlock(const int* source, int* destination, int count, int exponent);
int MP3IMDCT(mp3DecodeContext* context, int granule, int channel);
void MP3Subband(mp3DecodeContext* context, short* out);

// Guard bits of a block whose magnitudes OR to `orOfMagnitudes`: leading zero bits below the
// sign bit, 31 when all are zero.
inline int mp3GuardBits(uint32_t orOfMagnitudes) {
    return orOfMagnitudes == 0 ? 31 : __builtin_clz(orOfMagnitudes) - 1;
}
