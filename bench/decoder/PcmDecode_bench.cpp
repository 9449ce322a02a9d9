// WAV and AIFF decoding to raw interleaved 16-bit stereo, whole programs: `fulgor-decode IN OUT`
// (the decoder front end, the file reader and the sample conversion) against
// `sox -D IN -t raw -b 16 -e signed -c 2 OUT` on the same file in the same run, both writing to
// /dev/null so that the decoding is what is compared. Each side is timed by the CPU time (user +
// system) of its process, reaped with wait4; wall_s and the peak resident memory (peak_MB)
// stand beside it.
// - "wav-16bit-3min", "-15min", "aiff-16bit-3min", "-15min": 16-bit stereo 44.1 kHz (WAV: the
//   samples are what the decoder delivers; AIFF: byte-swapped); audio_s_per_s stays flat when the
//   cost is linear in length.
// - "wav-24bit-3min", "wav-float-3min": converted samples (sox without dither, as ours).
// Inputs are made with sox on first use (in $TMPDIR) and kept there. Repetitions run in random
// interleaving and the report closes with the ratios of the medians (PeerRatio.h).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ProgramRun.h"

namespace {

std::string testFile(int seconds, const std::string& encoding, const std::string& tag, const std::string& type) {
    return fulgorbench::soxTestFile("pcm-" + std::to_string(seconds) + "s-" + tag + "." + type, seconds, encoding);
}

void registerCase(const std::string& name, int seconds, const std::string& input, int iterations) {
    const std::vector<std::string> ours{FULGOR_DECODE_PATH, input, "/dev/null"};
    const std::vector<std::string> sox{"sox", "-D", input, "-t", "raw", "-b", "16", "-e", "signed", "-c", "2", "/dev/null"};
    fulgorbench::registerProgramPair(name, ours, "sox", sox, seconds, iterations);
}

void registerBenchmarks() {
    const std::string int16 = "-b 16 -e signed-integer", int24 = "-b 24 -e signed-integer",
                      float32 = "-b 32 -e floating-point";
    registerCase("wav-16bit-3min", 180, testFile(180, int16, "s16", "wav"), 4);
    registerCase("wav-16bit-15min", 900, testFile(900, int16, "s16", "wav"), 2);
    registerCase("aiff-16bit-3min", 180, testFile(180, int16, "s16", "aiff"), 4);
    registerCase("aiff-16bit-15min", 900, testFile(900, int16, "s16", "aiff"), 2);
    registerCase("wav-24bit-3min", 180, testFile(180, int24, "s24", "wav"), 4);
    registerCase("wav-float-3min", 180, testFile(180, float32, "f32", "wav"), 4);
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    return fulgorbench::runWithPeerRatios(argc, argv);
}
