// see StandinFiles.h: PCM in CAF, AIFF/AIFC and WAV files.
#include <AudioToolbox/AudioToolbox.h>

#include <cmath>
#include <cstring>

#include "StandinFiles.h"

namespace standin {

namespace {

// Channel counts above this are refused by describePcm. With 64-bit samples as the widest, a frame
// is at most 64 bytes.
constexpr uint32_t MaxChannels = 8;
// Caps the buffer that readCafInfo allocates from a size given in the file; a larger info chunk is
// ignored.
constexpr int64_t MaxInfoBytes = 1 << 20;

// Fills the packed linear PCM description of `channels` samples of `bits` in containers of
// whole bytes.
bool describePcm(double rate, uint32_t channels, uint32_t bits, bool isFloat, bool bigEndian, bool isSigned,
                 AudioStreamBasicDescription* format) {
    // Written as a negated comparison so that a NaN rate fails too. Refusing zero channels and
    // zero bits keeps the bytes per frame above zero, and parsePcmFile and loadMediaFile divide by
    // it.
    if (!(rate > 0) || channels == 0 || channels > MaxChannels || bits == 0 || bits > 64) return false;
    if (isFloat && bits != 32 && bits != 64) return false;
    // Rounds up to whole bytes: 16 bits take 2, 20 and 24 bits take 3.
    const uint32_t width = (bits + 7) / 8;
    *format = AudioStreamBasicDescription{};
    format->mSampleRate = rate;
    format->mFormatID = kAudioFormatLinearPCM;
    const UInt32 floatFlag = kAudioFormatFlagIsFloat, signedFlag = kAudioFormatFlagIsSignedInteger;
    const UInt32 bigEndianFlag = kAudioFormatFlagIsBigEndian, packedFlag = kAudioFormatFlagIsPacked;
    // Unsigned integers are marked by the absence of both the float and the signed flag. Byte
    // order is left out for one-byte samples, where it has no meaning. Packed is set only if the
    // bits fill the container, so for 24 bits but not for 20.
    format->mFormatFlags = (isFloat ? floatFlag : (isSigned ? signedFlag : 0u)) | (bigEndian && width > 1 ? bigEndianFlag : 0u) |
                           (bits == width * 8 ? packedFlag : 0u);
    format->mBytesPerFrame = width * channels;
    // In linear PCM a packet is a single frame, so both sizes are equal.
    format->mBytesPerPacket = format->mBytesPerFrame;
    format->mFramesPerPacket = 1;
    format->mChannelsPerFrame = channels;
    format->mBitsPerChannel = bits;
    return true;
}

// Walks chunks of `headerBytes` (id + size) from `offset`, calling visit(id, size, payload offset)
// until it returns false or the file ends.
template <typename Visit>
void walkChunks(const ByteSource& read, int64_t offset, int64_t end, bool bigEndian, int sizeBytes, Visit visit) {
    unsigned char header[12];
    // The id always has 4 bytes. The size field has 8 in CAF and 4 in AIFF and WAV, so the 12-byte
    // buffer covers both.
    const int headerBytes = 4 + sizeBytes;
    while (offset + headerBytes <= end && read(offset, header, size_t(headerBytes))) {
        const uint32_t id = readBE32(header);
        int64_t size = sizeBytes == 8 ? int64_t(readBE64(header + 4)) : bigEndian ? int64_t(readBE32(header + 4)) : int64_t(readLE32(header + 4));
        // The loop condition has put the header before end, so payload is at most end and the
        // clamp below can't go negative.
        const int64_t payload = offset + headerBytes;
        if (size < 0 || size > end - payload) size = end - payload;  // CAF data of unknown size, or cut short
        // The three parsers always return true, so the walk covers the whole file and a later
        // chunk with the same id can overwrite what an earlier one set.
        if (!visit(id, size, payload)) return;
        // Chunks with 4-byte sizes are padded to an even length that the size leaves out: 5 bytes
        // at payload 20 put the next header at 26. CAF has no padding.
        offset = payload + size + (sizeBytes == 4 ? (size & 1) : 0);
    }
}

// ---- CAF --------------------------------------------------------------------------------------
void readCafInfo(const ByteSource& read, int64_t offset, int64_t size, PcmFile* out) {
    if (size < 4 || size > MaxInfoBytes) return;
    std::string bytes(size_t(size), '\0');
    if (!read(offset, bytes.data(), bytes.size())) return;
    // Skips the 4-byte entry count. The strings are read until the bytes run out, whatever the
    // count says.
    size_t at = 4;
    std::string key;
    bool haveKey = false;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\0', at);
        // A last string without its terminator is dropped, and a key still waiting for its value
        // goes with it.
        if (end == std::string::npos) break;
        if (!haveKey) {
            key = bytes.substr(at, end - at);
        } else {
            // Strings alternate between key and value, so title, Song, artist, Name become two
            // pairs. Repeated keys are all kept, in file order.
            out->info.emplace_back(key, bytes.substr(at, end - at));
        }
        haveKey = !haveKey;
        at = end + 1;
    }
}

bool parseCaf(const ByteSource& read, int64_t size, PcmFile* out) {
    bool haveFormat = false, haveData = false;
    // Chunks start after the 8-byte file header of type, version and flags. Sizes are big-endian
    // and 8 bytes wide.
    walkChunks(read, 8, size, true, 8, [&](uint32_t id, int64_t chunkSize, int64_t payload) {
        unsigned char d[32];
        if (id == fourCC("desc") && chunkSize >= 32 && read(payload, d, 32)) {
            uint64_t rateBits = readBE64(d);
            double rate;
            // The rate is stored as the bits of a big-endian double; copying the swapped bits
            // avoids an aliasing cast.
            std::memcpy(&rate, &rateBits, 8);
            const uint32_t formatId = readBE32(d + 8), flags = readBE32(d + 12), channels = readBE32(d + 24), bits = readBE32(d + 28);
            constexpr uint32_t cafIsFloat = 1, cafIsLittleEndian = 2;
            // The packet size is compared last because describePcm has to fill it in first. Stereo
            // 24-bit samples in 4-byte containers state 8 bytes per packet, the packed layout
            // gives 6, and the file is refused.
            haveFormat = formatId == kAudioFormatLinearPCM &&
                         describePcm(rate, channels, bits, (flags & cafIsFloat) != 0, (flags & cafIsLittleEndian) == 0, true,
                                     &out->format) &&
                         readBE32(d + 16) == out->format.mBytesPerPacket;
        } else if (id == fourCC("data") && chunkSize >= 4) {
            out->dataOffset = payload + 4;  // after the edit count
            out->dataBytes = chunkSize - 4;
            haveData = true;
        } else if (id == fourCC("info")) {
            readCafInfo(read, payload, chunkSize, out);
        }
        return true;
    });
    // Set even when a required chunk is missing; the return value decides whether *out may be
    // used.
    out->fileType = kAudioFileCAFType;
    return haveFormat && haveData;
}

// ---- AIFF and AIFC ---------------------------------------------------------------------------
double extendedToDouble(const unsigned char* p) {
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const uint64_t mantissa = readBE64(p + 2);
    if (exponent == 0 && mantissa == 0) return 0;
    // The exponent bias is 16383, and 63 more places turn the integer mantissa into a fraction.
    // For 44100 the exponent is 16398 and the mantissa 0xAC44 shifted left by 48; the scale is
    // then 2 to the power of -48, which gives 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

bool parseAiff(const ByteSource& read, int64_t size, bool aifc, PcmFile* out) {
    bool haveFormat = false, haveData = false;
    // The first 12 bytes are the FORM id, its size and the form type. The outer size is not used;
    // the file's real length bounds the walk.
    walkChunks(read, 12, size, true, 4, [&](uint32_t id, int64_t chunkSize, int64_t payload) {
        unsigned char c[22];
        // The common chunk has 18 bytes in AIFF. AIFC adds a 4-byte compression type, which is
        // read from c + 18 below.
        if (id == fourCC("COMM") && chunkSize >= (aifc ? 22 : 18) && read(payload, c, aifc ? 22 : 18)) {
            // The frame count in bytes 2 to 5 is not read; the length comes from the sound data
            // chunk.
            const uint32_t channels = readBE16(c), bits = readBE16(c + 6);
            const double rate = extendedToDouble(c + 8);
            // Plain AIFF has no compression field and counts as uncompressed. A type not matched
            // below leaves haveFormat as it was, so with no other usable COMM chunk the file is
            // refused.
            const uint32_t compression = aifc ? readBE32(c + 18) : fourCC("NONE");
            if (compression == fourCC("NONE") || compression == fourCC("twos")) {
                haveFormat = describePcm(rate, channels, bits, false, true, true, &out->format);
            } else if (compression == fourCC("sowt")) {
                haveFormat = describePcm(rate, channels, bits, false, false, true, &out->format);
            } else if (compression == fourCC("fl32") || compression == fourCC("FL32")) {
                // The width comes from the compression type here, not from the bits field of the
                // chunk.
                haveFormat = describePcm(rate, channels, 32, true, true, true, &out->format);
            } else if (compression == fourCC("fl64") || compression == fourCC("FL64")) {
                haveFormat = describePcm(rate, channels, 64, true, true, true, &out->format);
            }
        } else if (id == fourCC("SSND") && chunkSize >= 8 && read(payload, c, 8)) {
            // The samples may start some bytes after the 8-byte offset and block size fields. A
            // chunk of 1008 bytes with offset 100 holds 900 bytes of samples from payload + 108.
            const int64_t skip = readBE32(c);
            if (skip <= chunkSize - 8) {
                out->dataOffset = payload + 8 + skip;
                out->dataBytes = chunkSize - 8 - skip;
                haveData = true;
            }
        }
        return true;
    });
    out->fileType = aifc ? kAudioFileAIFCType : kAudioFileAIFFType;
    return haveFormat && haveData;
}

// ---- WAV ------------------------------------------------------------------------------------
bool parseWav(const ByteSource& read, int64_t size, PcmFile* out) {
    bool haveFormat = false, haveData = false;
    // Chunks follow the 12 bytes of RIFF id, size and WAVE id, with little-endian sizes.
    walkChunks(read, 12, size, false, 4, [&](uint32_t id, int64_t chunkSize, int64_t payload) {
        unsigned char f[40] = {};
        // Reads the 40-byte extensible form when there is one and otherwise the 16 basic bytes.
        if (id == fourCC("fmt ") && chunkSize >= 16 && read(payload, f, size_t(chunkSize >= 40 ? 40 : 16))) {
            uint16_t tag = readLE16(f);
            const uint32_t channels = readLE16(f + 2), rate = readLE32(f + 4), bits = readLE16(f + 14);
            if (tag == 0xFFFE && chunkSize >= 40) tag = readLE16(f + 24);  // the sub-format's first two bytes
            // WAV stores integer samples of up to 8 bits as unsigned and wider ones as signed,
            // hence the test on bits.
            if (tag == 1) haveFormat = describePcm(rate, channels, bits, false, false, bits > 8, &out->format);
            // Tag 3 is IEEE float; describePcm then accepts only 32 or 64 bits. Other tags, such
            // as compressed formats, set no format.
            if (tag == 3) haveFormat = describePcm(rate, channels, bits, true, false, true, &out->format);
        } else if (id == fourCC("data")) {
            out->dataOffset = payload;
            out->dataBytes = chunkSize;
            haveData = true;
        }
        return true;
    });
    out->fileType = kAudioFileWAVEType;
    return haveFormat && haveData;
}

}  // namespace

// Picks the parser by signature. False also means that the file is of another kind, in which case
// loadMediaFile goes on to MP3.
bool parsePcmFile(const ByteSource& read, int64_t size, PcmFile* out) {
    unsigned char head[12];
    // A short or unreadable file returns before *out is reset; every later failure leaves it
    // changed.
    if (size < 12 || !read(0, head, 12)) return false;
    *out = PcmFile{};
    bool parsed = false;
    if (readBE32(head) == fourCC("caff")) {
        parsed = parseCaf(read, size, out);
    } else if (readBE32(head) == fourCC("FORM") && (readBE32(head + 8) == fourCC("AIFF") || readBE32(head + 8) == fourCC("AIFC"))) {
        parsed = parseAiff(read, size, readBE32(head + 8) == fourCC("AIFC"), out);
    } else if (readBE32(head) == fourCC("RIFF") && readBE32(head + 8) == fourCC("WAVE")) {
        parsed = parseWav(read, size, out);
    }
    if (!parsed) return false;
    // Whole frames only.
    out->dataBytes -= out->dataBytes % out->format.mBytesPerFrame;
    // A file with a valid format but no samples is accepted and has zero frames. A trailing
    // partial frame is gone by now: 1003 bytes at 4 per frame count as 1000.
    return out->dataBytes >= 0;
}

}  // namespace standin
