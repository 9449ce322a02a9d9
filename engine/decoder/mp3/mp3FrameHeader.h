#pragma once
// The frame gate shared by the frame driver and the file reader: only MPEG-1 Layer III frames
// (second header byte 0xFB or 0xFA) with a real bit rate (index 1 ... 14, no free format) and a
// defined sample rate are accepted.
#include <cstdint>

namespace Fulgor {

constexpr int MP3HeaderBytes = 4;
constexpr int MP3SamplesPerFrame = 1152;
constexpr int MP3MaxFrameBytes = 1441;  // 320 kbit/s at 32000 Hz with padding

// True when the four bytes at `h` are an accepted frame header.
inline bool mp3AcceptHeader(const unsigned char* h) {
    return h[0] == 0xFF && (h[1] & 0xFE) == 0xFA && (h[2] >> 4) != 0 && (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

// Sample rate of an accepted header: index 0 44100, 1 48000, 2 32000 Hz.
inline int mp3HeaderSamplerate(const unsigned char* h) {
    static constexpr int rates[3] = {44100, 48000, 32000};
    return rates[(h[2] >> 2) & 3];
}

// Frame length in bytes of an accepted header: 144 x bit rate / sample rate, plus padding.
inline int mp3FrameBytes(const unsigned char* h) {
    static constexpr uint16_t sizes[14][3] = {
        // 44100, 48000, 32000 Hz
        {104, 96, 144},    {130, 120, 180},  {156, 144, 216},   {182, 168, 252},   {208, 192, 288},
        {261, 240, 360},   {313, 288, 432},  {365, 336, 504},   {417, 384, 576},   {522, 480, 720},
        {626, 576, 864},   {731, 672, 1008}, {835, 768, 1152},  {1044, 960, 1440},
    };
    return sizes[(h[2] >> 4) - 1][(h[2] >> 2) & 3] + ((h[2] >> 1) & 1);
}

// True when the header says single channel.
inline bool mp3HeaderMono(const unsigned char* h) { return h[3] >= 0xC0; }

}  // namespace Fulgor
