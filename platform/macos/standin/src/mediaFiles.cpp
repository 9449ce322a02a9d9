// see StandinFiles.h: local files as media assets (MP3 streams, MP4 tracks, PCM files).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "StandinFiles.h"

namespace standin {

namespace {

// ---- MP3 -------------------------------------------------------------------------------------
struct Mp3Header {
    // Set for MPEG-1 only. MPEG-2 and 2.5 share the other bitrate table, frame length and side
    // info sizes.
    bool mpeg1 = false;
    int samplerate = 0;
    int channels = 0;
    int bytes = 0;
    int framesPerPacket = 0;
    int sideInfoBytes = 0;
};

// Needs four readable bytes at h. Every check comes before the first write, so a rejected header
// leaves *out untouched.
bool readMp3Header(const unsigned char* h, Mp3Header* out) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 1 Layer III
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // Refuses the reserved version, every layer but III, the free-format and invalid bitrate
    // indexes, and the reserved rate. This also keeps the table lookups below in bounds and the
    // frame size above zero.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    static constexpr int rates[3] = {44100, 48000, 32000};
    static constexpr int bitratesMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int bitratesMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    out->mpeg1 = version == 3;
    // The table holds MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
    // becomes 22050 or 11025.
    out->samplerate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    out->channels = (h[3] >> 6) == 3 ? 1 : 2;
    const int kbps = out->mpeg1 ? bitratesMpeg1[bitrateIndex] : bitratesMpeg2[bitrateIndex];
    out->framesPerPacket = out->mpeg1 ? 1152 : 576;
    // Whole frame length in bytes, header included, with the division rounding down. MPEG-1 at 128
    // kbps and 44100 Hz gives 18432000 / 44100 = 417, or 418 with the padding byte.
    out->bytes = (out->mpeg1 ? 144000 : 72000) * kbps / out->samplerate + padding;
    out->sideInfoBytes = out->mpeg1 ? (out->channels == 1 ? 17 : 32) : (out->channels == 1 ? 9 : 17);
    return true;
}

// A leading Xing, Info or VBRI frame describes the stream and holds no audio.
bool isInfoFrame(const ByteSource& read, int64_t offset, const Mp3Header& header) {
    unsigned char tag[4];
    // The Xing or Info tag sits where the audio data would begin, after the 4-byte header and the
    // side info: 36 bytes in for MPEG-1 stereo, 21 for MPEG-1 mono.
    const int64_t xing = offset + 4 + header.sideInfoBytes;
    if (read(xing, tag, 4) && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0)) return true;
    // VBRI has a fixed place, 32 bytes after the header, whatever the channel count. A failed read
    // counts as no tag.
    return read(offset + 36, tag, 4) && std::memcmp(tag, "VBRI", 4) == 0;
}

// ---- MP4 -------------------------------------------------------------------------------------
struct Box {
    uint32_t type;
    // Absolute position in the source of the first byte after the box header.
    int64_t payload;
    // Payload bytes only; the 8 or 16 header bytes are already taken off.
    int64_t size;
};

// Visits the sibling boxes in [offset, end) in order; callers descend by calling it again on a
// box's payload. The first malformed or unreadable box ends the walk without an error, and the
// boxes visited before it still count.
template <typename Visit>
void walkBoxes(const ByteSource& read, int64_t offset, int64_t end, Visit visit) {
    unsigned char h[16];
    while (end - offset >= 8 && read(offset, h, 8)) {
        int64_t size = readBE32(h);
        int64_t header = 8;
        // Size 1 means that the real size follows as 64 bits, which makes the header 16 bytes
        // long.
        if (size == 1) {
            if (end - offset < 16 || !read(offset + 8, h + 8, 8)) return;
            size = int64_t(readBE64(h + 8));
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the box runs to the end of the enclosing range.
            size = end - offset;
        }
        // A box must cover its own header and fit in its parent. This also guarantees progress,
        // since offset grows by at least 8, and it catches 64-bit sizes that turned negative in
        // the cast.
        if (size < header || size > end - offset) return;
        visit(Box{readBE32(h + 4), offset + header, size - header});
        offset += size;
    }
}

// Returns an empty vector for an empty box, one above 64 MiB or a failed read alike, so callers
// must check the length before they index into it.
std::vector<unsigned char> readBox(const ByteSource& read, const Box& box) {
    std::vector<unsigned char> bytes;
    if (box.size < 0 || box.size > (64 << 20)) return bytes;
    bytes.resize(size_t(box.size));
    if (!read(box.payload, bytes.data(), bytes.size())) bytes.clear();
    return bytes;
}

// The esds descriptors' object type (0x40 AAC, 0x6B MP3).
int esdsObjectType(const std::vector<unsigned char>& esds) {
    for (size_t i = 4; i + 2 < esds.size(); i++) {
        if (esds[i] == 0x04) {  // DecoderConfigDescriptor: tag, length bytes, object type
            // Skips length bytes that have the continuation bit set. For 04 80 80 80 11 40 it
            // passes the three 80s, stops at 11, the last length byte, and returns the 40 after
            // it.
            size_t at = i + 1;
            while (at < esds.size() && (esds[at] & 0x80) != 0) at++;
            if (at + 1 < esds.size()) return esds[at + 1];
        }
    }
    // Zero stands for not found; readSampleEntry then treats the track as AAC.
    return 0;
}

struct Mp4Track {
    bool sound = false;
    uint32_t timescale = 0;
    int64_t duration = 0;
    // The format ID stays 0 until a known sample entry is read, and loadMp4 drops tracks that
    // still have 0.
    AudioStreamBasicDescription format{};
    std::vector<unsigned char> cookie;
    // Bytes of each sample, numbered through the whole track and not per chunk.
    std::vector<uint32_t> sizes;
    std::vector<int64_t> chunkOffsets;
    std::vector<std::pair<uint32_t, uint32_t>> chunkRuns;  // first chunk (1-based), samples per chunk
};

// Takes the format from the first entry of the sample description box; later entries are not
// looked at.
void readSampleEntry(const ByteSource& read, const Box& stsd, Mp4Track* track) {
    const std::vector<unsigned char> d = readBox(read, stsd);
    // 8 bytes of version, flags and entry count, 8 of entry size and type, and 28 of fixed sound
    // fields must be there before the fixed offsets below are read.
    if (d.size() < 8 + 8 + 28) return;
    const uint32_t type = readBE32(d.data() + 12);
    const unsigned char* entry = d.data() + 16;  // after the entry's size and type
    AudioStreamBasicDescription& f = track->format;
    f.mChannelsPerFrame = readBE16(entry + 16);
    // The rate is 16.16 fixed point, so the upper half is whole hertz: 0xAC440000 gives 44100.
    f.mSampleRate = double(readBE32(entry + 24) >> 16);
    const int64_t childrenStart = stsd.payload + 16 + 28;
    const int64_t entryEnd = stsd.payload + 8 + int64_t(readBE32(d.data() + 8));
    // The entry's own size may claim more than the box holds, so the walk over its children stops
    // at whichever end comes first.
    walkBoxes(read, childrenStart, std::min(entryEnd, stsd.payload + stsd.size), [&](const Box& child) {
        if (child.type == fourCC("esds") || child.type == fourCC("alac")) track->cookie = readBox(read, child);
    });
    if (type == fourCC("mp4a")) {
        const int objectType = esdsObjectType(track->cookie);
        // 0x6B and 0x69 are the two MPEG audio object types that can carry MP3. Any other value,
        // including 0 for no descriptor, is taken as AAC.
        f.mFormatID = objectType == 0x6B || objectType == 0x69 ? kAudioFormatMPEGLayer3 : kAudioFormatMPEG4AAC;
        f.mFramesPerPacket = f.mFormatID == kAudioFormatMPEGLayer3 ? 1152 : 1024;
        // For MP3 the esds bytes served only to tell the formats apart and are not passed on as a
        // cookie.
        if (f.mFormatID == kAudioFormatMPEGLayer3) track->cookie.clear();
    } else if (type == fourCC("alac")) {
        f.mFormatID = kAudioFormatAppleLossless;
        f.mFramesPerPacket = 4096;
    }
}

// Collects the raw tables in whatever order the file stores them. They are combined only in
// buildPackets, after the whole track has been read.
void readSampleTables(const ByteSource& read, const Box& stbl, Mp4Track* track) {
    walkBoxes(read, stbl.payload, stbl.payload + stbl.size, [&](const Box& box) {
        if (box.type == fourCC("stsd")) {
            readSampleEntry(read, box, track);
            return;
        }
        const std::vector<unsigned char> d = readBox(read, box);
        if (d.size() < 8) return;
        const uint32_t count = readBE32(d.data() + 4);
        if (box.type == fourCC("stsz") && d.size() >= 12) {
            // In stsz the word at 4 is a size shared by all samples, where the other tables have
            // their entry count. Only when it is 0 does a size list follow.
            const uint32_t constant = readBE32(d.data() + 4), samples = readBE32(d.data() + 8);
            if (constant != 0) track->sizes.assign(samples, constant);
            // Bounded by the stated count and by the bytes present: a 20-byte box that claims 100
            // samples yields two sizes.
            for (uint32_t i = 0; constant == 0 && i < samples && 12 + 4 * size_t(i) + 4 <= d.size(); i++)
                track->sizes.push_back(readBE32(d.data() + 12 + 4 * size_t(i)));
        } else if (box.type == fourCC("stco") || box.type == fourCC("co64")) {
            // co64 stores 64-bit chunk offsets and stco 32-bit ones; the layout is otherwise the
            // same.
            const size_t width = box.type == fourCC("co64") ? 8 : 4;
            for (uint32_t i = 0; i < count && 8 + width * (size_t(i) + 1) <= d.size(); i++)
                track->chunkOffsets.push_back(width == 8 ? int64_t(readBE64(d.data() + 8 + 8 * size_t(i)))
                                                         : int64_t(readBE32(d.data() + 8 + 4 * size_t(i))));
        } else if (box.type == fourCC("stsc")) {
            // Records are 12 bytes. The third word, the sample description index, is not read, in
            // keeping with the single format taken from stsd.
            for (uint32_t i = 0; i < count && 8 + 12 * (size_t(i) + 1) <= d.size(); i++)
                track->chunkRuns.emplace_back(readBE32(d.data() + 8 + 12 * size_t(i)), readBE32(d.data() + 12 + 12 * size_t(i)));
        }
    });
}

// Follows only the path mdia, minf, stbl and fills *track on the way. Absent boxes leave their
// defaults, which loadMp4 checks afterwards.
void readTrak(const ByteSource& read, const Box& trak, Mp4Track* track) {
    walkBoxes(read, trak.payload, trak.payload + trak.size, [&](const Box& mdia) {
        if (mdia.type != fourCC("mdia")) return;
        walkBoxes(read, mdia.payload, mdia.payload + mdia.size, [&](const Box& box) {
            // minf is walked below, so it is not loaded here; that would copy all its sample
            // tables a second time.
            const std::vector<unsigned char> d = box.type == fourCC("minf") ? std::vector<unsigned char>() : readBox(read, box);
            if (box.type == fourCC("mdhd") && d.size() >= 24) {
                // Version 1 has 64-bit creation and modification times, which move the timescale
                // from byte 12 to 20 and the duration from 16 to 24.
                const bool wide = d[0] == 1;
                if (wide && d.size() < 36) return;
                track->timescale = readBE32(d.data() + (wide ? 20 : 12));
                track->duration = wide ? int64_t(readBE64(d.data() + 24)) : int64_t(readBE32(d.data() + 16));
            } else if (box.type == fourCC("hdlr") && d.size() >= 12) {
                track->sound = readBE32(d.data() + 8) == fourCC("soun");
            } else if (box.type == fourCC("minf")) {
                walkBoxes(read, box.payload, box.payload + box.size, [&](const Box& stbl) {
                    if (stbl.type == fourCC("stbl")) readSampleTables(read, stbl, track);
                });
            }
        });
    });
}

// Sample offsets from the chunk runs, chunk offsets and sizes.
bool buildPackets(const Mp4Track& t, MediaTrack* out) {
    // Runs on across chunks and runs, because the size list knows no chunk borders.
    size_t sample = 0;
    for (size_t run = 0; run < t.chunkRuns.size(); run++) {
        const uint32_t first = t.chunkRuns[run].first;
        // A run lasts until the next run's first chunk, and the last one through the final chunk.
        // Runs (1,3) and (3,2) over four chunks give 3, 3, 2 and 2 samples.
        const uint32_t last = run + 1 < t.chunkRuns.size() ? t.chunkRuns[run + 1].first : uint32_t(t.chunkOffsets.size() + 1);
        // Chunk numbers start at 1; the range test keeps a 0 or a number past the table from
        // indexing outside chunkOffsets.
        for (uint32_t chunk = first; chunk < last && chunk >= 1 && chunk <= t.chunkOffsets.size(); chunk++) {
            int64_t offset = t.chunkOffsets[chunk - 1];
            // Samples lie back to back inside a chunk, so each offset is the previous one plus the
            // previous size. The walk ends early when the sizes run out.
            for (uint32_t k = 0; k < t.chunkRuns[run].second && sample < t.sizes.size(); k++, sample++) {
                out->packets.emplace_back(offset, t.sizes[sample]);
                offset += t.sizes[sample];
            }
        }
    }
    return !out->packets.empty();
}

// Reads all of length or fails; on failure the destination may be partly written. pread takes its
// own offset, so no file position is shared between calls.
bool readFile(int fd, int64_t offset, void* destination, size_t length) {
    auto* bytes = static_cast<unsigned char*>(destination);
    while (length > 0) {
        const ssize_t got = pread(fd, bytes, length, offset);
        if (got <= 0) return false;
        bytes += got;
        length -= size_t(got);
        offset += got;
    }
    return true;
}

}  // namespace

bool loadMp3(const ByteSource& read, int64_t size, MediaFile* out) {
    unsigned char h[10];
    int64_t offset = 0;
    if (read(0, h, 10) && std::memcmp(h, "ID3", 3) == 0) {
        // The ID3 size has 7 bits per byte and leaves out the 10-byte tag header. Size bytes 00 00
        // 02 01 mean 257, so the frames start at 267.
        offset = 10 + ((int64_t(h[6] & 0x7F) << 21) | ((h[7] & 0x7F) << 14) | ((h[8] & 0x7F) << 7) | (h[9] & 0x7F));
    }
    MediaTrack track;
    // first fixes the format of the whole track; its samplerate of 0 marks that no frame has been
    // seen yet.
    Mp3Header first, header;
    // Frames must follow each other without a gap. The first bytes that are no header, such as a
    // trailing tag, end the stream, and so does a frame cut off by the end of the file.
    while (size - offset >= 4 && read(offset, h, 4) && readMp3Header(h, &header) && header.bytes <= size - offset) {
        // Only the very first frame can be an info frame. After one is skipped packets is still
        // empty, but the rate in first is set, so the test is not repeated.
        if (track.packets.empty() && first.samplerate == 0) {
            first = header;
            if (isInfoFrame(read, offset, header)) {
                offset += header.bytes;
                continue;
            }
        }
        // Packet times are counted at one rate, so a frame with another rate ends the track.
        if (header.samplerate != first.samplerate) break;
        track.packets.emplace_back(offset, uint32_t(header.bytes));
        offset += header.bytes;
    }
    // One header match can be chance, and loadMediaFile tries this parser on anything it did not
    // recognise, so two audio frames are required.
    if (track.packets.size() < 2) return false;
    AudioStreamBasicDescription& f = track.format;
    f.mSampleRate = first.samplerate;
    f.mFormatID = kAudioFormatMPEGLayer3;
    f.mFramesPerPacket = uint32_t(first.framesPerPacket);
    f.mChannelsPerFrame = uint32_t(first.channels);
    track.timescale = first.samplerate;
    // In units of the timescale, which is the sample rate: 100 packets of 1152 make 115200, about
    // 2.6 seconds at 44100 Hz.
    track.durationValue = int64_t(track.packets.size()) * first.framesPerPacket;
    out->tracks.push_back(std::move(track));
    return true;
}

bool loadMp4(const ByteSource& read, int64_t size, MediaFile* out) {
    bool sawMoov = false;
    walkBoxes(read, 0, size, [&](const Box& moov) {
        if (moov.type != fourCC("moov")) return;
        sawMoov = true;
        walkBoxes(read, moov.payload, moov.payload + moov.size, [&](const Box& box) {
            if (box.type == fourCC("trak")) {
                Mp4Track t;
                readTrak(read, box, &t);
                MediaTrack track;
                // Leaves only this visit: a video track or one without usable tables is skipped,
                // and the walk goes on to the next box.
                if (!t.sound || t.format.mFormatID == 0 || t.timescale == 0 || !buildPackets(t, &track)) return;
                track.format = t.format;
                track.magicCookie = t.cookie;
                track.timescale = int32_t(t.timescale);
                track.durationValue = t.duration;
                out->tracks.push_back(std::move(track));
            } else if (box.type == fourCC("udta")) {
                walkBoxes(read, box.payload, box.payload + box.size, [&](const Box& item) {
                    // The payload is kept as raw bytes under its box type, with no parsing here.
                    if (item.type == fourCC("stem")) out->metadata.emplace_back(item.type, readBox(read, item));
                });
            }
        });
    });
    return sawMoov && !out->tracks.empty();
}

// Returns false with *out untouched if the file can't be opened or its status read. From then on
// *out is reset, so a later failure loses its old content.
bool loadMediaFile(const std::string& path, MediaFile* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    // Borrows the descriptor, so it must not be used after the close below; the parsers use it
    // only during their calls.
    const ByteSource read = [fd](int64_t offset, void* destination, size_t length) {
        return readFile(fd, offset, destination, length);
    };
    const int64_t size = info.st_size;
    *out = MediaFile{};
    out->path = path;
    unsigned char head[12] = {};
    bool loaded = false;
    // A file with ftyp at byte 4 is handled as MP4 alone. If that fails, the other parsers are not
    // tried.
    if (read(0, head, 12) && readBE32(head + 4) == fourCC("ftyp")) {
        loaded = loadMp4(read, size, out);
    } else {
        PcmFile pcm;
        // PCM files announce themselves by signature, so they are tried before the looser MP3
        // frame search.
        if (parsePcmFile(read, size, &pcm)) {
            MediaTrack track;
            track.format = pcm.format;
            track.pcmOffset = pcm.dataOffset;
            // Divides evenly, because parsePcmFile has already cut dataBytes to whole frames.
            track.pcmFrames = pcm.dataBytes / pcm.format.mBytesPerFrame;
            track.timescale = int32_t(pcm.format.mSampleRate);
            track.durationValue = track.pcmFrames;
            out->tracks.push_back(std::move(track));
            loaded = true;
        } else {
            loaded = loadMp3(read, size, out);
        }
    }
    ::close(fd);
    return loaded;
}

}  // namespace standin
