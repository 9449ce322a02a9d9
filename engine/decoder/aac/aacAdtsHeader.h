#pragma once
// The ADTS header gate shared by the AAC frame decoder, the ADTS file reader and the HLS
// segment indexer: sync word and layer 0, one raw data block, a sampling frequency index of the
// MPEG-4 table (0 ... 11) and a frame length that holds the header (7 bytes, 9 with a CRC).
#include <cstdint>

namespace Fulgor {

constexpr int AACAdtsHeaderBytes = 7;
constexpr int AACAdtsLargestRateIndex = 11;

// True when the 7 bytes at p are an accepted header; fills its header length, frame length
// (header included) and sampling frequency index.
inline bool aacAdtsHeader(const unsigned char* p, int& headerLength, int& frameLength, int& rateIndex) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || (p[6] & 3) != 0) return false;
    rateIndex = (p[2] >> 2) & 15;
    if (rateIndex > AACAdtsLargestRateIndex) return false;
    headerLength = (p[1] & 1) ? 7 : 9;
    frameLength = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    return frameLength >= headerLength;
}

// The channel configuration of an accepted header (0: a program configuration element in the
// stream places the channels).
inline int aacAdtsChannelConfiguration(const unsigned char* p) { return ((p[2] & 1) << 2) | (p[3] >> 6); }

}  // namespace Fulgor
