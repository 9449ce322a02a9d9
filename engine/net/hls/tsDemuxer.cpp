// see tsDemuxer.h
#include "net/hls/tsDemuxer.h"

namespace Fulgor {

namespace {

// Packets are routed by PID: table packets set programMapPid_ and then audioPid_, and packets on
// the audio PID pass their PES payload to the sink. Audio therefore flows only after an
// association table and a program map have gone by, and what comes earlier is dropped. Between
// calls the object remembers the two PIDs, the codec and how much of the open PES packet is left.
// Malformed packets are skipped with true, so one bad packet does not end the stream.
constexpr int kAssociationTablePid = 0;
constexpr unsigned char kAssociationTableId = 0x00;
constexpr unsigned char kProgramMapTableId = 0x02;
constexpr unsigned char kStreamTypeMpegAudio = 3;
constexpr unsigned char kStreamTypeAdtsAac = 15;
// The 4 header bytes, the length byte and 182 more make 187, which leaves one byte of payload.
constexpr size_t kLargestAdaptationField = 182;   // with a payload after it
constexpr size_t kSectionHeaderBytes = 3;          // table id and section length
constexpr size_t kCrcBytes = 4;
constexpr size_t kAssociationEntriesAt = 8;
constexpr size_t kProgramInfoAt = 10;
constexpr size_t kStreamLoopAt = 12;
constexpr size_t kPesHeaderBytes = 9;
constexpr unsigned char kFirstAudioStreamId = 0xC0;
constexpr unsigned char kLastAudioStreamId = 0xDF;

// A PID has 13 bits; the top three bits of the high byte are flags. 0x41 0x00 gives 256.
int pidOf(unsigned char high, unsigned char low) { return ((high & 0x1F) << 8) | low; }

// The section's usable end: its length (less the CRC), within the bytes of the packet. 0 when
// the section is cut, not current or not of the expected table.
size_t sectionEnd(const unsigned char* section, size_t available, unsigned char tableId, size_t minimumBytes) {
    // Both callers ask for at least 8 bytes, so the length test also covers the reads of bytes 1,
    // 2 and 5.
    if (available < minimumBytes || section[0] != tableId || (section[5] & 1) == 0) return 0;
    const size_t length = (size_t(section[1] & 0x0F) << 8) | section[2];
    // Keeps the subtraction below from wrapping and ensures that the fixed part is there. An
    // association table with one program has length 13: its end is 3 + 13 - 4 = 12, just one entry
    // from byte 8.
    if (length + kSectionHeaderBytes < minimumBytes + kCrcBytes) return 0;
    const size_t end = kSectionHeaderBytes + length - kCrcBytes;
    return end < available ? end : available;
}

}  // namespace

bool tsDemuxer::pushPacket(const unsigned char* packet) {
    if (packet[0] != kSyncByte || (packet[3] & 0x10) == 0) return true;  // no payload
    const bool unitStart = (packet[1] & 0x40) != 0;
    const int pid = pidOf(packet[1], packet[2]);
    size_t at = 4;
    if ((packet[3] & 0x20) != 0) {
        const size_t adaptation = packet[4];
        if (adaptation > kLargestAdaptationField) return true;
        // The adaptation length does not count its own byte, hence 5 and not 4.
        at = 5 + adaptation;
    }
    if (at >= kPacketBytes) return true;
    if (pid == audioPid_) return readAudio(packet + at, kPacketBytes - at, unitStart);
    if (!unitStart || (pid != kAssociationTablePid && pid != programMapPid_)) return true;
    // A section starts after the pointer field and the bytes it skips.
    const size_t pointer = packet[at];
    // At least one section byte must remain. at is at most 187 here, so the right side cannot wrap
    // below 0.
    if (pointer >= kPacketBytes - at - 1) return true;
    at += 1 + pointer;
    if (pid == kAssociationTablePid) readAssociationTable(packet + at, kPacketBytes - at);
    else readProgramMap(packet + at, kPacketBytes - at);
    return true;
}

void tsDemuxer::readAssociationTable(const unsigned char* section, size_t available) {
    const size_t end = sectionEnd(section, available, kAssociationTableId, kAssociationEntriesAt);
    // A refused section has end 0, so the loop does not run and the PID known so far stays.
    for (size_t entry = kAssociationEntriesAt; entry + 4 <= end; entry += 4) {
        const int program = (section[entry] << 8) | section[entry + 1];
        if (program == 0) continue;  // the network information PID
        programMapPid_ = pidOf(section[entry + 2], section[entry + 3]);
        return;
    }
}

void tsDemuxer::readProgramMap(const unsigned char* section, size_t available) {
    const size_t end = sectionEnd(section, available, kProgramMapTableId, kStreamLoopAt);
    if (end == 0) return;
    const size_t programInfo = (size_t(section[kProgramInfoAt] & 0x0F) << 8) | section[kProgramInfoAt + 1];
    // programInfo can be as large as 4095; one that points past the end simply leaves no entry to
    // read.
    for (size_t entry = kStreamLoopAt + programInfo; entry + 5 <= end;) {
        const unsigned char type = section[entry];
        const int pid = pidOf(section[entry + 1], section[entry + 2]);
        if (type == kStreamTypeMpegAudio || type == kStreamTypeAdtsAac) {
            // Program maps are repeated throughout a stream. The same PID must leave the open PES
            // packet alone, while a new one closes it, as its remaining count belongs to the old
            // PID.
            if (pid != audioPid_) {
                audioPid_ = pid;
                inPes_ = false;
            }
            codec_ = type == kStreamTypeAdtsAac ? streamCodec::aac : streamCodec::mp3;
            return;
        }
        // Moves on by at least 5 bytes, so the loop ends whatever the descriptor length says.
        entry += 5 + ((size_t(section[entry + 3] & 0x0F) << 8) | section[entry + 4]);
    }
}

bool tsDemuxer::readAudio(const unsigned char* payload, size_t available, bool unitStart) {
    if (unitStart) {
        // Closed before the header is checked: when the header is refused, the packets that
        // continue it are dropped too, up to the next unit start.
        inPes_ = false;
        if (available < kPesHeaderBytes || payload[0] != 0 || payload[1] != 0 || payload[2] != 1 ||
            payload[3] < kFirstAudioStreamId || payload[3] > kLastAudioStreamId)
            return true;
        const int64_t pesLength = (payload[4] << 8) | payload[5];
        const size_t headerData = payload[8];
        const size_t start = kPesHeaderBytes + headerData;
        if (start > available) return true;
        pesUnbounded_ = pesLength == 0;
        // The PES length counts from after its own field, so it includes 3 fixed bytes and the
        // header data. Length 400 with 5 header bytes leaves 392 of audio; a first payload of 184
        // bytes brings 170 of them and 222 remain.
        pesRemaining_ = pesLength - 3 - static_cast<int64_t>(headerData);
        if (!pesUnbounded_ && pesRemaining_ < 0) return true;
        inPes_ = true;
        payload += start;
        available -= start;
    }
    if (!inPes_) return true;
    size_t take = available;
    if (!pesUnbounded_) {
        if (int64_t(take) > pesRemaining_) take = static_cast<size_t>(pesRemaining_);
        pesRemaining_ -= static_cast<int64_t>(take);
        if (pesRemaining_ == 0) inPes_ = false;
    }
    return write(payload, take);
}

bool tsDemuxer::write(const unsigned char* bytes, size_t count) {
    if (count == 0) return true;
    // Counted before the sink answers, so the total is exact only while the sink accepts
    // everything.
    written_ += static_cast<int64_t>(count);
    return sink_(context_, bytes, count);
}

}  // namespace Fulgor
