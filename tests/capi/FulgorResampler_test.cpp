// FulgorResampler: the exported resampler wrapper over the C interface's resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capi/FulgorResampler.h"
#include "foundation/Resampler.h"

using tonweave::extensions::fulgor::FulgorResampler;

namespace {

// The tests take their sizes from this limit: one frame above it must be refused by the
// five-argument form, and a multiple of it plus a remainder must be split.
constexpr unsigned kPortion = FulgorResampler::maxFramesPerPortion;

// The two channels differ in frequency, level and sign, so swapped channels or a misplaced portion
// cannot go unnoticed.
std::vector<short> stereoSweep(unsigned frames) {
    std::vector<short> pcm(2 * std::size_t(frames));
    double phase = 0;
    for (unsigned i = 0; i < frames; ++i) {
        // Adding up the phase step by step keeps the wave continuous while its frequency climbs
        // from 50 Hz towards 8050 Hz, passing 4050 Hz halfway.
        phase += 2 * M_PI * (50.0 + 8000.0 * i / frames) / 44100.0;
        pcm[2 * i] = static_cast<short>(20000 * std::sin(phase));
        pcm[2 * i + 1] = static_cast<short>(-15000 * std::sin(phase * 0.5));
    }
    return pcm;
}

bool channelsEqual(const std::vector<float>& stereo, unsigned frames) {
    for (unsigned i = 0; i < frames; ++i)
        if (stereo[2 * i] != stereo[2 * i + 1]) return false;
    return true;
}

TEST(FulgorResampler, MonoInputGivesTwoEqualChannels) {
    const unsigned frames = 3000;
    std::vector<short> mono16(frames);
    std::vector<float> monoFloat(frames);
    for (unsigned i = 0; i < frames; ++i) {
        mono16[i] = static_cast<short>(30000 * std::sin(i * 0.05));
        monoFloat[i] = 0.9f * static_cast<float>(std::sin(i * 0.07));
    }
    // Room for 4000 frames; the longer result is about 3000 * 48000 / 44100 = 3265.
    std::vector<float> out(2 * 4000);
    // Separate objects, so the second conversion does not start from state left by the first.
    FulgorResampler a, b;
    const unsigned fromShort = a.process(mono16.data(), out.data(), 44100, 48000, frames, 1);
    EXPECT_NEAR(fromShort, frames * 48000.0 / 44100.0, 2);
    EXPECT_TRUE(channelsEqual(out, fromShort));
    // Silence would also have equal channels, so one sample well inside the block must be nonzero.
    EXPECT_GT(std::fabs(out[2 * 100]), 0.0f);
    const unsigned fromFloat = b.process(monoFloat.data(), out.data(), 48000, 32000, frames, 1);
    EXPECT_NEAR(fromFloat, frames * 32000.0 / 48000.0, 2);
    EXPECT_TRUE(channelsEqual(out, fromFloat));
}

// Mono float input resamples exactly as the same channel given on both sides of stereo input,
// values beyond full scale included.
TEST(FulgorResampler, MonoFloatMatchesItsStereoDuplicateBitForBit) {
    const unsigned frames = 5000;  // more than one portion
    std::vector<float> mono(frames), stereo(2 * frames);
    for (unsigned i = 0; i < frames; ++i) {
        // An amplitude of 1.3 goes past full scale, so both paths have to clamp in the same way to
        // stay equal.
        mono[i] = 1.3f * static_cast<float>(std::sin(i * 0.031));
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    }
    for (const unsigned destinationRate : {44100u, 48000u}) {
        SCOPED_TRACE(destinationRate);
        std::vector<float> fromMono(2 * 6000), fromStereo(2 * 6000);
        FulgorResampler a, b;
        const unsigned n = a.process(mono.data(), fromMono.data(), 44100, destinationRate, frames, 1);
        // The lengths must agree before the samples are compared, and the check after it keeps the
        // loop from passing on an empty result.
        ASSERT_EQ(b.process(stereo.data(), fromStereo.data(), 44100, destinationRate, frames, 2), n);
        ASSERT_GT(n, 0u);
        for (unsigned i = 0; i < 2 * n; ++i) ASSERT_EQ(fromMono[i], fromStereo[i]) << i;
    }
}

TEST(FulgorResampler, EqualRatesConvertOneToOne) {
    const std::vector<short> pcm = stereoSweep(1000);
    std::vector<float> out(2 * 1000);
    FulgorResampler resampler;
    // The short overload takes a non-const pointer, hence the cast on the const sweep.
    ASSERT_EQ(resampler.process(const_cast<short*>(pcm.data()), out.data(), 44100, 44100, 1000, 2), 1000u);
    // Multiplying by the reciprocal instead of dividing by 32767 can round differently in float,
    // and the comparison is exact, so the expression has to keep this form.
    for (unsigned i = 0; i < 2000; ++i) ASSERT_EQ(out[i], pcm[i] * (1.0f / 32767.0f)) << i;
}

TEST(FulgorResampler, FloatInputIsClampedTo16Bits) {
    std::vector<float> in = {1.5f, -1.5f, 0.5f, -0.25f};
    std::vector<float> out(4);
    FulgorResampler resampler;
    ASSERT_EQ(resampler.process(in.data(), out.data(), 22050, 22050, 2, 2), 2u);
    EXPECT_EQ(out[0], 1.0f);   // 32767 / 32767
    EXPECT_EQ(out[1], -1.0f);  // -32767 / 32767
    EXPECT_EQ(out[2], 16383 * (1.0f / 32767.0f));
    EXPECT_EQ(out[3], -8191 * (1.0f / 32767.0f));
}

TEST(FulgorResampler, FiveArgumentFormResamplesTheScratchBuffer) {
    // The output is filled with ones, so the zeros checked below must have been written by the
    // call.
    std::vector<float> out(2 * 600, 1.0f);
    FulgorResampler fresh;
    EXPECT_EQ(fresh.process(static_cast<short*>(nullptr), out.data(), 44100, 44100, 512), 512u);
    for (unsigned i = 0; i < 2 * 512; ++i) ASSERT_EQ(out[i], 0.0f) << i;  // silence before any input
    EXPECT_EQ(fresh.process(static_cast<short*>(nullptr), out.data(), 44100, 44100, kPortion + 1), 0u);
}

// Calls longer than the 4096-frame scratch go in portions that continue one another exactly as one
// call of the engine resampler over the whole block.
TEST(FulgorResampler, LongBlocksGoInPortionsThatJoinLikeOneCall) {
    // Three full portions and a shorter last one, 3 * 4096 + 1234 = 13522 frames, so both kinds of
    // join are covered.
    const unsigned frames = 3 * kPortion + 1234;
    const std::vector<short> pcm = stereoSweep(frames);
    for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{8000u, 44100u}}) {
        // Two floats for each expected frame plus 16 spare frames: from 8000 to 44100 that is
        // 13522 * 44100 / 8000 = 74540, plus 16.
        const std::size_t capacity = 2 * (std::size_t(frames) * to / from + 16);
        std::vector<float> portions(capacity), whole(capacity);
        FulgorResampler wrapper;
        const unsigned written = wrapper.process(const_cast<short*>(pcm.data()), portions.data(), from, to, frames, 2);
        Fulgor::Resampler engine;
        // The engine's rate is source over destination, the input frames used up per output frame,
        // so 48000 to 44100 gives about 1.088.
        engine.rate = static_cast<float>(from) / static_cast<float>(to);
        const int expected = engine.process(pcm.data(), whole.data(), static_cast<int>(frames), false, false, 0.0f);
        ASSERT_EQ(written, static_cast<unsigned>(expected)) << from << " -> " << to;
        // Equality to the last bit shows that the read position and the filter's past samples
        // carry over from one portion to the next.
        for (unsigned i = 0; i < 2 * written; ++i) ASSERT_EQ(portions[i], whole[i]) << from << " -> " << to << " at " << i;
    }
}

TEST(FulgorResampler, RefusesWhatItCannotConvert) {
    std::vector<short> pcm(2 * 64, 1000);
    // The float input really holds three channels of 64 frames. The 7.0 in the output is a
    // sentinel that shows any write by a refused call.
    std::vector<float> in(3 * 64, 0.5f), out(2 * 200, 7.0f);
    FulgorResampler resampler;
    EXPECT_EQ(resampler.process(pcm.data(), out.data(), 44100, 48000, 64, 3), 0u);
    EXPECT_EQ(resampler.process(in.data(), out.data(), 44100, 48000, 64, 3), 0u);
    EXPECT_EQ(resampler.process(pcm.data(), out.data(), 0, 48000, 64, 2), 0u);
    EXPECT_EQ(resampler.process(pcm.data(), out.data(), 44100, 0, 64, 2), 0u);
    EXPECT_EQ(resampler.process(static_cast<short*>(nullptr), out.data(), 44100, 48000, 64, 2), 0u);
    EXPECT_EQ(resampler.process(in.data(), nullptr, 44100, 48000, 64, 2), 0u);
    for (float v : out) ASSERT_EQ(v, 7.0f);
    // No channel count is stereo.
    EXPECT_EQ(resampler.process(pcm.data(), out.data(), 44100, 44100, 64, 0), 64u);
    // The sample was converted and the sentinel replaced, so the refusals before it left the
    // resampler usable.
    EXPECT_EQ(out[0], 1000 * (1.0f / 32767.0f));
}

}  // namespace
