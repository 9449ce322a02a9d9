// Stand-in platform layer, internal: reading the audio files that the stand-in's audio-file
// service and media library serve. Test double only: PCM in CAF, AIFF/AIFC and WAV; MP3
// streams; AAC (and the descriptions of ALAC and MP3) tracks in MP4 files.
#pragma once
#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ByteOrder.h"

namespace standin {

// Reads `length` bytes at `offset` into `destination`; false when they are not all there.
using ByteSource = std::function<bool(int64_t offset, void* destination, size_t length)>;

// A PCM file's layout: linear PCM of `format` from dataOffset for dataBytes bytes, and the
// file's text items ("title", "artist", "album", "comments", "tempo", ...).
struct PcmFile {
    uint32_t fileType = 0;  // kAudioFile*Type
    AudioStreamBasicDescription format{};
    int64_t dataOffset = 0;
    int64_t dataBytes = 0;
    std::vector<std::pair<std::string, std::string>> info;
};

// Parses a CAF, AIFF, AIFC or WAV file of `size` bytes holding linear PCM of 1 to 8 channels.
bool parsePcmFile(const ByteSource& read, int64_t size, PcmFile* out);

// One audio track of a media file.
struct MediaTrack {
    AudioStreamBasicDescription format{};
    std::vector<unsigned char> magicCookie;
    std::vector<std::pair<int64_t, uint32_t>> packets;  // file offset and size; empty for PCM
    int64_t pcmOffset = 0;                              // PCM: first byte of the frames
    int64_t pcmFrames = 0;
    int64_t durationValue = 0;                          // the track's time range, from 0
    int32_t timescale = 1;
};

struct MediaFile {
    std::string path;
    std::vector<MediaTrack> tracks;
    std::vector<std::pair<uint32_t, std::vector<unsigned char>>> metadata;  // four-character key, value
};

// Reads a local file as a media asset: MP4/M4A, MP3, or PCM in CAF, AIFF, AIFC or WAV. False
// when the file cannot be read or holds no track the stand-in knows.
bool loadMediaFile(const std::string& path, MediaFile* out);
bool loadMp4(const ByteSource& read, int64_t size, MediaFile* out);
bool loadMp3(const ByteSource& read, int64_t size, MediaFile* out);

using Fulgor::readBE16;
using Fulgor::readBE32;
using Fulgor::readBE64;
using Fulgor::readLE16;
using Fulgor::readLE32;

// A four-character code as the file formats store it (big-endian).
constexpr uint32_t fourCC(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
           uint8_t(text[3]);
}

}  // namespace standin
