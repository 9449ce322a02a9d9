// The decoders' vector paths against their plain forms, sample for sample: AAC-LC (with PNS and
// short blocks), HE-AAC, parametric stereo and a multichannel stream decoded here are hashed. The
// vector build writes the hashes; the plain build (FULGOR_NO_SIMD, with its own copies of the
// vectorised sources) decodes the same and must find the same hashes. In the vector build, every
// kernel level the processor runs (baseline SSE2, AVX2, AVX-512) gives the same hashes too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Mp4Decode.h"
#include "foundation/CpuFeatures.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace fulgortest;

namespace {

constexpr const char* streams[] = {
    "al04_44.mp4",           // AAC-LC stereo
    "al18_44.mp4",           // AAC-LC mono, KBD, every band noise
    "al05_44.mp4",           // AAC-LC with short blocks
    "al_sbr_cm_48_2.mp4",    // HE-AAC stereo
    "al_sbr_ps_04_new.mp4",  // HE-AAC v2
    "al_sbr_ps_06_new.mp4",  // HE-AAC v2
    "al_sbr_cm_48_5.1.mp4",  // HE-AAC 5.1, folded down
};

constexpr size_t maxFrames = 20 * 48000;  // the first 20 s or so

uint64_t hashPcm(const std::vector<int16_t>& pcm) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (int16_t s : pcm) {
        for (int byte = 0; byte < 2; ++byte) {
            h ^= (static_cast<uint16_t>(s) >> (8 * byte)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// In the build folder (ctest says where), else in the system's temporary folder.
std::string hashFile() {
    const char* dir = std::getenv("FULGOR_BUILD_DIR");
    return (dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) / "decoder_vector_path_hashes.txt";
}

std::map<std::string, uint64_t> decodeAll() {
    std::map<std::string, uint64_t> hashes;
    for (const char* name : streams) {
        unsigned rate = 0;
        const auto pcm = decodeMp4(testDataPath(std::string("aac-iso/") + name), &rate, maxFrames);
        EXPECT_FALSE(pcm.empty()) << name;
        hashes[name] = hashPcm(pcm);
    }
    return hashes;
}

}  // namespace

#ifndef FULGOR_NO_SIMD
TEST(DecoderVectorPaths, EveryKernelLevelGivesTheSameSamples) {
    using Fulgor::SimdLevel;
    Fulgor::limitSimdLevel(SimdLevel::Avx512);
    const int best = static_cast<int>(Fulgor::simdLevel());
    if (best == 0) FULGOR_SKIP_FOR_MACHINE(fulgortest::MachineLimit::NoAvx2);
    Fulgor::limitSimdLevel(SimdLevel::Baseline);
    const auto baseline = decodeAll();
    for (int level = 1; level <= best; ++level) {
        Fulgor::limitSimdLevel(static_cast<SimdLevel>(level));
        EXPECT_EQ(baseline, decodeAll()) << "kernel level " << level;
    }
    Fulgor::limitSimdLevel(SimdLevel::Avx512);
}

TEST(DecoderVectorPaths, VectorBuildWritesItsHashes) {
    const auto hashes = decodeAll();
    std::ofstream out(hashFile());
    for (const auto& [name, h] : hashes) out << name << ' ' << h << '\n';
    ASSERT_TRUE(out.good());
}
#else
TEST(DecoderVectorPaths, PlainBuildGivesTheVectorBuildsSamples) {
    std::ifstream in(hashFile());
    FULGOR_REQUIRE(static_cast<bool>(in), "hashes from the vector build (decoder_vector_paths_test runs first)");
    std::map<std::string, uint64_t> expected;
    std::string name;
    uint64_t h = 0;
    while (in >> name >> h) expected[name] = h;
    const auto hashes = decodeAll();
    for (const auto& [stream, value] : hashes) {
        ASSERT_TRUE(expected.count(stream)) << stream;
        EXPECT_EQ(expected[stream], value) << stream;
    }
}
#endif
