#pragma once
// Unpacks the audio elementary stream (MP3 or ADTS AAC) of an MPEG-2 transport stream
// (ISO/IEC 13818-1), packet by packet, into a byte sink.
//
// IMPLEMENTATION NOTES
// - Packets are 188 bytes; only those with the sync byte 0x47 and a payload are read. The
//   payload starts after the 4-byte header and the adaptation field (a length above 182 skips
//   the packet).
// - PID 0 is the program association table: its first program (number above 0) gives the PID of
//   the program map table. The program map table's elementary streams give the audio PID: the
//   first of stream type 3 (MPEG-1 audio: MP3) or 15 (ADTS AAC). Sections are read from the
//   packet that starts them (after the pointer field) and never past it, nor past their own
//   length.
// - On the audio PID, a payload that starts a unit with 00 00 01 and a stream id 0xC0 ... 0xDF
//   opens a PES packet; its payload (after the PES header) is written up to the PES length, which
//   the following packets continue. A PES length of 0 (unbounded) runs to the next PES packet.
// - Every length read from the stream is checked against the bytes left in the packet.
// Thread: one object per stream, one thread at a time. Does not allocate.
#include <cstddef>
#include <cstdint>

namespace Fulgor {

class tsDemuxer {
public:
    static constexpr size_t kPacketBytes = 188;
    static constexpr unsigned char kSyncByte = 0x47;

    enum class streamCodec { unknown, mp3, aac };

    // Receives audio bytes; false ends the demultiplexing (a write failure).
    typedef bool (*byteSink)(void* context, const unsigned char* bytes, size_t count);

    tsDemuxer(byteSink sink, void* context) : sink_(sink), context_(context) {}

    // Reads one packet of kPacketBytes bytes. False only when the sink refused bytes.
    [[nodiscard]] bool pushPacket(const unsigned char* packet);

    [[nodiscard]] streamCodec codec() const { return codec_; }
    [[nodiscard]] int64_t bytesWritten() const { return written_; }

private:
    void readAssociationTable(const unsigned char* section, size_t available);
    void readProgramMap(const unsigned char* section, size_t available);
    [[nodiscard]] bool readAudio(const unsigned char* payload, size_t available, bool unitStart);
    [[nodiscard]] bool write(const unsigned char* bytes, size_t count);

    byteSink sink_;
    void* context_;
    int programMapPid_ = -1;
    int audioPid_ = -1;
    streamCodec codec_ = streamCodec::unknown;
    bool inPes_ = false;
    bool pesUnbounded_ = false;
    int64_t pesRemaining_ = 0;
    int64_t written_ = 0;
};

}  // namespace Fulgor
