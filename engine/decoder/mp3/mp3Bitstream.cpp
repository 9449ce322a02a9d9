// see mp3DecodeContext.h
//
// Frame header, side information and scale factors of MPEG-1 Layer III. The header parser also
// accepts the MPEG-2 and MPEG-2.5 version codes (it only picks their band rows); the frame
// driver's gate lets only MPEG-1 Layer III through to the side information.
#include <cstring>

#include "decoder/mp3/mp3BitReader.h"
#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3Tables.h"

namespace {

// Unpacks the packed header, side information and scale factors of a frame into the shared
// context. The header goes first because its channel count fixes the side information's layout;
// the side information then gives the field widths, block types and sharing flags by which the
// scale factors are read. Granule 0 must be unpacked before granule 1, which may copy its scale
// factors. The return values let the caller advance through the frame.
constexpr int ModeJointStereo = 1;
constexpr int ModeSingleChannel = 3;
constexpr int BlockTypeShort = 2;

// Reads `count` scale factors of `bits` bits each (0 bits: zeros) into `out`, `stride` apart.
void readScaleFactors(mp3detail::BitReader& bits, int count, int width, uint8_t* out, int stride) {
    for (int i = 0; i < count; ++i) out[i * stride] = width == 0 ? 0 : static_cast<uint8_t>(bits.read(width));
}

}  // namespace

int MP3UnpackFrameHeader(mp3DecodeContext* context, const unsigned char* header) {
    // The sync pattern is eleven set bits: the whole first byte and the top three bits of the
    // second.
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return -1;
    if ((header[1] & 0x06) == 0) return -1;  // reserved layer
    const int rateIndex = (header[2] >> 2) & 3;
    const int bitrateIndex = header[2] >> 4;
    if (rateIndex == 3 || bitrateIndex == 15) return -1;

    const int versionBits = (header[1] >> 3) & 3;
    context->version = versionBits == 0 ? 2 : versionBits == 2 ? 1 : 0;
    const int mode = header[3] >> 6;
    context->mono = mode == ModeSingleChannel ? 1 : 0;
    // Kept only for joint stereo, so that later stages see 0 in other modes. A fourth byte of 0x64
    // has mode 1 and gives (6 & 3) = 2.
    context->mode_extension = mode == ModeJointStereo ? (header[3] >> 4) & 3 : 0;
    context->sfBandRow = MP3sfBandTable[context->version][rateIndex];
    context->channels = mode == ModeSingleChannel ? 1 : 2;
    context->granules = context->version == 0 ? 2 : 1;
    // A clear protection bit means that two CRC bytes follow the four header bytes; they are
    // stepped over here.
    return (header[1] & 1) == 0 ? 6 : 4;
}

int MP3UnpackSideInfo(mp3DecodeContext* context, const unsigned char* sideInfo) {
    const int channels = context->channels;
    // The fields add up to exactly these lengths at 59 bits per granule and channel: 9 + 5 + 4 + 2
    // * 59 = 136 bits for one channel, 9 + 3 + 8 + 4 * 59 = 256 for two.
    const int length = channels == 1 ? 17 : 32;
    mp3detail::BitReader bits(sideInfo, 0, sideInfo + length);
    context->main_data_begin = static_cast<int32_t>(bits.read(9));
    bits.skip(channels == 1 ? 5 : 3);
    for (int ch = 0; ch < channels; ++ch)
        for (int group = 0; group < 4; ++group) context->scfsi[ch][group] = static_cast<int32_t>(bits.read(1));

    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            mp3GranuleInfo& gi = context->granuleInfo[gr][ch];
            gi.part2_3_length = static_cast<int32_t>(bits.read(12));
            gi.big_values = static_cast<int32_t>(bits.read(9));
            gi.global_gain = static_cast<int32_t>(bits.read(8));
            gi.scalefac_compress = static_cast<int32_t>(bits.read(4));
            gi.window_switching_flag = static_cast<int32_t>(bits.read(1));
            // Both branches consume 22 bits, so the three flags after them line up either way.
            if (gi.window_switching_flag) {
                gi.block_type = static_cast<int32_t>(bits.read(2));
                gi.mixed_block_flag = static_cast<int32_t>(bits.read(1));
                gi.table_select[0] = static_cast<int32_t>(bits.read(5));
                gi.table_select[1] = static_cast<int32_t>(bits.read(5));
                gi.table_select[2] = 0;
                // Times 8 puts the gain on global_gain's scale of quarter powers of two; 3 is
                // stored as 24.
                for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = static_cast<int32_t>(bits.read(3)) * 8;
                if (gi.block_type == 0) {
                    // Forbidden by the standard: decode the granule as silence.
                    gi.part2_3_length = 0;
                    gi.big_values = 0;
                    gi.scalefac_compress = 0;
                } else {
                    gi.region0_count = gi.block_type == BlockTypeShort && !gi.mixed_block_flag ? 8 : 7;
                }
                // The counts are bands minus one, so 8 + 12 or 7 + 13 covers all 22 bands. That
                // leaves the third region empty, which is why its table can be 0.
                gi.region1_count = 20 - gi.region0_count;
            } else {
                gi.block_type = 0;
                gi.mixed_block_flag = 0;
                for (int r = 0; r < 3; ++r) gi.table_select[r] = static_cast<int32_t>(bits.read(5));
                for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = 0;
                gi.region0_count = static_cast<int32_t>(bits.read(4));
                gi.region1_count = static_cast<int32_t>(bits.read(3));
            }
            gi.preflag = static_cast<int32_t>(bits.read(1));
            gi.scalefac_scale = static_cast<int32_t>(bits.read(1));
            gi.count1table_select = static_cast<int32_t>(bits.read(1));
        }
    }
    return length;
}

int MP3UnpackScaleFactors(mp3DecodeContext* context, const unsigned char* data, int* bitOffset,
                          int availableBits, int granule, int channel) {
    const mp3GranuleInfo& gi = context->granuleInfo[granule][channel];
    // The driver takes the Huffman budget from this copy after subtracting the scale factor bits.
    context->part23Bits[granule][channel] = gi.part2_3_length;
    const int start = *bitOffset;
    // Rounded up to whole bytes: start 5 with 20 bits available gives 32 / 8 = 4 bytes. With no
    // bits left the range is empty and the factors read as zeros.
    const int limitBytes = availableBits > 0 ? (start + availableBits + 7) / 8 : 0;
    mp3detail::BitReader bits(data, start, data + limitBytes);

    const int slen1 = scalefactorCompressTable[gi.scalefac_compress][0];
    const int slen2 = scalefactorCompressTable[gi.scalefac_compress][1];
    uint8_t* sf = context->scaleFactors[granule][channel];
    uint8_t* shortSf = sf + MP3ScaleFactorsShort;
    uint8_t* longSf = sf + MP3ScaleFactorsLong;

    if (gi.block_type == BlockTypeShort) {
        // Clears what is not sent, including the thirteenth short band and, in pure short blocks,
        // the long factors.
        std::memset(sf, 0, MP3ScaleFactorCount);
        int band = 0;
        if (gi.mixed_block_flag) {
            readScaleFactors(bits, 8, slen1, longSf, 1);
            // The eight long bands of a mixed block stand in for short bands 0 to 2, so the short
            // ones begin at 3.
            band = 3;
        }
        for (; band < 6; ++band) readScaleFactors(bits, 3, slen1, shortSf + band * 3, 1);
        for (; band < 12; ++band) readScaleFactors(bits, 3, slen2, shortSf + band * 3, 1);
    } else {
        static constexpr int groupStart[5] = {0, 6, 11, 16, 21};
        const uint8_t* first = context->scaleFactors[0][channel] + MP3ScaleFactorsLong;
        // The long factors start at 39, which is also the size of the short area before them (13
        // bands of 3 windows).
        std::memset(shortSf, 0, MP3ScaleFactorsLong);
        for (int group = 0; group < 4; ++group) {
            const int from = groupStart[group];
            const int count = groupStart[group + 1] - from;
            // Sharing flags count only in granule 1. A shared group consumes no bits; its values
            // are copied from granule 0 of the same channel.
            if (granule == 1 && context->scfsi[channel][group]) {
                if (longSf != first) std::memcpy(longSf + from, first + from, static_cast<size_t>(count));
            } else {
                readScaleFactors(bits, count, group < 2 ? slen1 : slen2, longSf + from, 1);
            }
        }
        // The four groups end at band 20; the bands above have no factor in the stream.
        longSf[21] = 0;
        longSf[22] = 0;
    }
    // The position includes the starting offset: start 5 plus 74 bits read gives 79, so 9 bytes
    // and a new offset of 7. It may lie past the budget, which the driver then sees as a negative
    // Huffman bit count.
    const int end = bits.position();
    *bitOffset = end & 7;
    return end >> 3;
}
