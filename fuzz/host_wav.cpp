// Arbitrary bytes through the host tool's WAV reader: the header scan, then every frame read in
// blocks into fixed-size output, from a regular file (read at offsets) or read whole. The first
// byte picks the mode and the block size; the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "WavReader.h"

namespace {

constexpr uint32_t kMaxBlock = 4096;
float samples[tonweavehost::kMaxWavChannels][kMaxBlock];

// One memory-backed regular file, rewritten for every input.
int scratchFile() {
    static const int descriptor = memfd_create("host_wav", 0);
    return descriptor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool whole = data[0] & 1;
    const uint32_t block = 1 + (uint32_t(data[0] >> 1) * 33) % kMaxBlock;
    const int descriptor = scratchFile();
    if (descriptor < 0 || ftruncate(descriptor, 0) != 0) return 0;
    if (size > 1 && pwrite(descriptor, data + 1, size - 1, 0) != ssize_t(size - 1)) return 0;

    tonweavehost::WavReader reader;
    std::string error;
    if (!reader.open("/proc/self/fd/" + std::to_string(descriptor), error, whole)) return 0;
    float* channels[tonweavehost::kMaxWavChannels];
    for (uint32_t k = 0; k < tonweavehost::kMaxWavChannels; ++k) channels[k] = samples[k];
    // Past the end too: that must give silence.
    for (uint64_t done = 0; done < reader.format().frames + block; done += block)
        if (!reader.read(channels, block, error)) return 0;
    return 0;
}
