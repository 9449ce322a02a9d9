// `tonweave-host process IN.wav OUT.wav` with an empty chain, the tool's own cost per file
// (loading the library, reading, converting and writing a block at a time), against
// `sox IN.wav OUT.wav` on the same file in the same run. Both are whole programs, started with
// posix_spawn and reaped with wait4, and timed by their CPU time (user + system), which other
// work on a loaded machine disturbs far less than the elapsed time (wall_s beside it); wait4
// also gives their peak resident memory (peak_MB, the largest of the iterations).
// - "copy-16bit-30s", "-3min", "-15min": 16-bit stereo 44.1 kHz; also the scaling run
//   (audio_s_per_s stays flat when the cost is linear in length; peak_MB stays flat when memory
//   does not grow with the file).
// - "copy-float-3min": 32-bit float stereo.
// Inputs are made with sox on first use (in $TMPDIR) and kept there; the outputs go beside them
// and are removed at the end. Repetitions run in random interleaving and the report closes with
// the ratios of the medians (PeerRatio.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ProgramRun.h"

namespace {

std::string testFile(int seconds, const std::string& encoding, const std::string& tag) {
    return fulgorbench::soxTestFile("host-" + std::to_string(seconds) + "s-" + tag + ".wav", seconds, encoding);
}

std::string outputFile(const std::string& side) {
    return fulgorbench::temporaryFolder() + "/fulgor-bench-host-out-" + side + ".wav";
}

void registerCase(const std::string& name, int seconds, const std::string& input, int iterations) {
    const std::vector<std::string> ours{TONWEAVE_HOST_PATH, "process", input, outputFile("ours")};
    const std::vector<std::string> sox{"sox", input, outputFile("sox")};
    fulgorbench::registerProgramPair(name, ours, "sox", sox, seconds, iterations);
}

void registerBenchmarks() {
    const std::string int16 = "-b 16 -e signed-integer", float32 = "-b 32 -e floating-point";
    registerCase("copy-16bit-30s", 30, testFile(30, int16, "s16"), 10);
    registerCase("copy-16bit-3min", 180, testFile(180, int16, "s16"), 4);
    registerCase("copy-16bit-15min", 900, testFile(900, int16, "s16"), 2);
    registerCase("copy-float-3min", 180, testFile(180, float32, "f32"), 4);
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    const int status = fulgorbench::runWithPeerRatios(argc, argv);
    for (const char* side : {"ours", "sox"}) std::remove(outputFile(side).c_str());
    return status;
}
