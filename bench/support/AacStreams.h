#pragma once
// ADTS streams for the AAC and HE-AAC benchmarks, one decoding pass of each peer over them, and
// the benchmark bodies of ours and the peers.
//
// Streams are made on first use in $TMPDIR (ffmpeg encodes the AAC-LC ones; the HE-AAC ones are
// the shared ISO streams rewrapped as ADTS) and kept in memory; a stream `copies` times longer is
// the stream repeated back to back, which an ADTS decoder takes as one stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"

namespace fulgorbench {

// The ADTS bytes made by `ffmpegArguments` (everything between "ffmpeg -v error -y" and the
// output path), cached under `name`; empty when ffmpeg fails.
const std::vector<unsigned char>& adtsStream(const std::string& name, const std::string& ffmpegArguments);

// `stream` repeated `copies` times, cached under `name`.
const std::vector<unsigned char>& repeatedStream(const std::string& name, const std::vector<unsigned char>& stream,
                                                 int copies);

// Duration of an ADTS stream: its frames of 1024 core samples at the core rate.
double adtsSeconds(const std::vector<unsigned char>& stream);

// Seconds of audio a peer pass decoded, and its frames (samples per channel).
struct PeerPass {
    int64_t frames = 0;
    double seconds = 0;
    bool failed = false;
};

// Whether the benchmark was built with each peer.
bool haveLibfaad();
bool haveLibavcodec();

// libfaad over the whole stream, 16-bit output (its default).
PeerPass decodeWithLibfaad(const std::vector<unsigned char>& stream);

// libavcodec's AAC decoder on one thread over the stream's ADTS frames, its native float output.
// Frames are split before the timing starts into packets that refer to one buffer, each frame
// followed by the zero padding the decoder asks for.
class LibavcodecPass {
public:
    explicit LibavcodecPass(const std::vector<unsigned char>& stream);
    ~LibavcodecPass();
    LibavcodecPass(const LibavcodecPass&) = delete;
    LibavcodecPass& operator=(const LibavcodecPass&) = delete;

    bool available() const;
    PeerPass run();

private:
    struct Packets;
    Packets* packets;
};

// Benchmark bodies: every iteration decodes the whole stream; counter "audio_s/s" is seconds of
// audio decoded per second (outputRate: our output's sample rate). Ours runs with the kernels of
// `level` at most (Avx512: the best the processor has).
void benchmarkFulgor(benchmark::State& state, const std::vector<unsigned char>& stream, double outputRate,
                     Fulgor::SimdLevel level = Fulgor::SimdLevel::Avx512);
void benchmarkLibfaad(benchmark::State& state, const std::vector<unsigned char>& stream);
void benchmarkLibavcodec(benchmark::State& state, const std::vector<unsigned char>& stream);

}  // namespace fulgorbench
