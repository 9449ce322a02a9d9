#pragma once
// Turns a downloaded HLS segment into a file the decoding thread reads frame by frame: decrypts
// it (AES-128 CBC, PKCS#7 padding checked and removed), unpacks an MPEG-2 transport stream into
// its audio elementary stream or skips a leading ID3v2 tag, indexes the codec frames and finds
// out whether AAC carries SBR.
//
// IMPLEMENTATION NOTES
// - Every file made here is created with O_EXCL in the temporary folder (createTemporaryFile);
//   each intermediate file is removed as soon as the next one is written, and only when this
//   system created it: a segment served from the caller's own file ("file://") is read, never
//   removed.
// - Any failure (a file that cannot be written, a cipher text that is not whole blocks, a bad
//   padding, no frames) gives null: the caller counts it as a failed download.
// Thread: the downloader thread. Allocates, does file I/O.
#include <memory>
#include <string>

#include "net/hls/M3U8.h"

namespace Fulgor {

class aacDecoder;

struct hlsDownloadedFile {
    std::string path;
    bool ownsFile = false;
};

// key: 16 bytes, or null for a clear segment. probeBuffer holds kHlsProbeBytes bytes.
[[nodiscard]] std::shared_ptr<M3U8SegmentFile> hlsPrepareSegment(const hlsDownloadedFile& download,
                                                                  const unsigned char* key, const unsigned char* iv,
                                                                  const char* folder, aacDecoder& probe,
                                                                  unsigned char* probeBuffer);

// The IV of a segment without one: its sequence number as a 16-byte big-endian integer.
void hlsSequenceIV(int64_t sequenceNumber, unsigned char iv[16]);

}  // namespace Fulgor
