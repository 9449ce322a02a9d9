#pragma once

// Reads a WAV file's samples a block at a time. open() parses the header; read() converts the
// data chunk forward through a staging buffer sized at open, so memory does not grow with the
// length of the file. The buffer is filled with one read of many blocks (about 256 KiB) whatever
// the block size, and the blocks are served from it.
//
// A regular file is read at offsets, in place. Anything else (a pipe, a terminal) is read whole
// into memory first, since its header may only be found after the data; so is a file that the
// caller asks for whole (a run that overwrites its own input). The header rules and the samples
// are the same either way: the last "fmt " chunk counts, the first "data" chunk is the audio, a
// truncated last chunk yields the whole frames present.

#include <cstdint>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "FrameStream.h"
#include "WavFile.h"

namespace tonweavehost {

class WavReader : public FrameSource {
public:
    // Opens `path` and reads its header; `whole` reads the file into memory first. On failure
    // returns false with a message that names the file and the problem.
    [[nodiscard]] bool open(const std::string& path, std::string& error, bool whole = false);

    // The file's format; frames counts the whole frames of the data chunk.
    const WavFormat& format() const { return wavFormat; }

    // One array per channel of format(). See FrameSource.
    [[nodiscard]] bool read(float* const* channels, uint32_t frames, std::string& error) override;

private:
    [[nodiscard]] bool readWhole(std::string& error);
    [[nodiscard]] bool readAt(uint64_t offset, unsigned char* into, std::size_t bytes);
    [[nodiscard]] bool stageFrom(uint64_t frame);
    [[nodiscard]] bool parseHeader(std::string& error);
    void decode(const unsigned char* bytes, float* const* channels, uint32_t first, uint32_t frames) const;

    std::string path;
    FileDescriptor file;
    std::vector<unsigned char> contents;  // the file, when read whole
    bool inMemory = false;
    uint64_t fileSize = 0;
    WavFormat wavFormat;
    uint32_t bytesPerFrame = 0;
    uint64_t dataOffset = 0;
    uint64_t nextFrame = 0;
    std::vector<unsigned char> staging;  // a whole number of frames
    uint64_t stagedFirst = 0;            // the frames [stagedFirst, stagedEnd) are in staging
    uint64_t stagedEnd = 0;
};

}  // namespace tonweavehost
