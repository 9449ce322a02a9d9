/*
 * Checks the path from interleaved stereo floats to windowed spectra and back by overlap-add.
 * Input is queued in inputList, an analysis call reads the oldest N frames without consuming them,
 * a synthesis call adds one frame to those still sounding and outputs one hop, and advance() then
 * drops input. The drive loops end because advance() follows the synthesis, and with several
 * stereo pairs it may come only after each pair has been analysed and synthesised, since the pairs
 * share one queue. The frames still sounding are kept in slots per pair, so output depends on
 * earlier calls until their tails have run out. Both directions of a round trip get the same float
 * argument and the same complex flag; with the flag set, the magnitude and phase arrays carry real
 * and imaginary parts instead.
 */
#include "stretch/FrequencyDomain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/CommonData.h"
#include "foundation/FFT.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"

namespace {

using Fulgor::AudiobufferPool;
using Fulgor::AudiopointerlistElement;
using Fulgor::FrequencyDomain;

// Holds n / 2 bins per channel for a transform of n frames, so callers pass the FFT size and not
// the bin count. All values start at zero, which lets a fresh Spectrum serve as a silent frame.
struct Spectrum {
    explicit Spectrum(int n)
        : magnitudeLeft(static_cast<size_t>(n / 2)), magnitudeRight(magnitudeLeft), phaseLeft(magnitudeLeft),
          phaseRight(magnitudeLeft) {}
    // magnitudeLeft has to stay the first member: members are initialised in declaration order,
    // and the other three are copies of it.
    std::vector<float> magnitudeLeft, magnitudeRight, phaseLeft, phaseRight;
};

// The left channel is a sine and the right a cosine, a quarter cycle ahead, so swapped channels or
// wrong phases show up. A frequency of k / N puts the tone exactly on bin k of an N-point
// transform: 5.0 / 512.0 lands on bin 5. A fractional k, such as 11.3, spreads it over
// neighbouring bins.
std::vector<float> stereoSine(int frames, double cyclesPerFrame, float gain = 0.5f) {
    std::vector<float> x(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        x[2 * static_cast<size_t>(i)] = gain * static_cast<float>(std::sin(2.0 * M_PI * cyclesPerFrame * i));
        x[2 * static_cast<size_t>(i) + 1] = gain * static_cast<float>(std::cos(2.0 * M_PI * cyclesPerFrame * i));
    }
    return x;
}

TEST(FrequencyDomain, SizesAndOverlapAreNormalised) {
    struct Case { unsigned log2Size, maxOverlap; int fftSize, slots; };
    // Sizes 7 and 14 are refused and replaced by 2048 frames (2^11), while 8 and 13 are taken as
    // they are. The overlap is limited as well: 100 comes back as 64 slots at 256 frames, and 0 as
    // one slot.
    for (const Case c : {Case{7, 4, 2048, 4}, Case{14, 4, 2048, 4}, Case{8, 100, 256, 64}, Case{13, 1, 8192, 1},
                         Case{10, 0, 1024, 1}}) {
        FrequencyDomain fd(c.log2Size, c.maxOverlap);
        EXPECT_EQ(fd.getFftSize(), c.fftSize);
        EXPECT_EQ(fd.getMaxOverlap(), c.slots);
        // With nothing queued, a whole transform's worth of frames is missing.
        EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), c.fftSize);
    }
}

TEST(FrequencyDomain, WindowIsSharedPeriodicHannWithItsNormaliser) {
    FrequencyDomain a(10, 4), b(10, 8);
    // Compares pointers, not contents: two objects of the same size but different overlap must use
    // one table, the one kept in FulgorCommonData at index log2 of the size.
    EXPECT_EQ(a.getWindow(), b.getWindow());
    EXPECT_EQ(FulgorCommonData.hannWindows[10].load(), a.getWindow());
    const float* w = a.getWindow();
    double sum = 0.0;
    for (int i = 0; i < 1024; ++i) {
        const double expected = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / 1024.0));
        EXPECT_NEAR(w[i], expected, 1e-7) << i;
        // Only the rising half is summed, without the peak at 512. For a periodic Hann window of
        // 1024 that gives 255.5, so the normaliser expected below is (3 x 255.5 + 1.5) / 1024 =
        // 0.75.
        if (i < 512) sum += static_cast<double>(w[i]);
    }
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[512], 1.0f);
    // Exact equality: the falling half must mirror the rising one bit for bit, not just closely.
    // Index 0 has no partner because the window is periodic.
    for (int i = 1; i < 512; ++i) ASSERT_EQ(w[1024 - i], w[i]);
    EXPECT_FLOAT_EQ(a.getWindowNormaliser(), static_cast<float>((3.0 * sum + 1.5) / 1024.0));
    EXPECT_EQ(FulgorCommonData.windowNormalisers[10].load(), a.getWindowNormaliser());
}

TEST(FrequencyDomain, StereoPairCountIsClamped) {
    FrequencyDomain fd(9, 4);
    struct Case { unsigned asked; int pairs; };
    // Asking for none still gives one pair, and asking for nine gives four. The values run up and
    // down on one object, so shrinking and growing again are covered too.
    for (const Case c : {Case{0, 1}, Case{9, 4}, Case{4, 4}, Case{2, 2}, Case{3, 3}}) {
        fd.setStereoPairs(c.asked, false);
        EXPECT_EQ(fd.getStereoPairs(), c.pairs);
    }
    fd.setStereoPairs(1, true);  // keeps the slots of three pairs
    fd.setStereoPairs(4, false);
    // A position of -1 marks a free slot. After shrinking to one pair and growing back to four,
    // each pair must have four readable slots, none of them still in use.
    for (int p = 0; p < 4; ++p)
        for (int s = 0; s < 4; ++s) EXPECT_EQ(fd.getSlotPositions(p)[s], -1);
}

TEST(FrequencyDomain, FramesNeededCountsMonoOrStereo) {
    FrequencyDomain fd(10, 4);
    EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 1024);
    std::vector<float> input(2 * 300, 0.25f);
    fd.addInput(input.data(), 300);
    // 300 stereo frames count as 600 samples here, hence 1024 - 600 = 424.
    EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 424);  // starts in mono mode: two samples a frame
    Spectrum s(1024);
    // Fails because only 300 of the 1024 frames are there, yet the call matters: it switches the
    // counting to stereo frames, on which the numbers below rely.
    EXPECT_FALSE(fd.timeDomainToFrequencyDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                                s.phaseRight.data(), 0.5f, false, 0));
    // Adding zero frames must leave the queue alone; the 44 frames left below (300 - 256) would
    // show any change.
    fd.addInput(input.data(), 0);
    fd.advance(-5);  // N/4 = 256 dropped
    EXPECT_EQ(fd.inputList->getLengthFrames(), 44);
    fd.addInput(input.data(), 256);
    // The queue is back at 44 + 256 = 300 frames. In mono counting the answer would still be 424,
    // so this also proves the switch to stereo.
    EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 1024 - 300);
    fd.reset();
    EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 1024);
    EXPECT_EQ(fd.inputList->getLengthFrames(), 0);
}

TEST(FrequencyDomain, MarkedElementGoesFirst) {
    FrequencyDomain fd(8, 4);
    std::vector<float> input(2 * 100, 1.0f);
    fd.addInput(input.data(), 100);
    // Eight bytes a frame, two floats each: 50 frames hold the 100 samples filled in below.
    void* buffer = AudiobufferPool::getBuffer(50 * 8);
    ASSERT_NE(buffer, nullptr);
    // The queued frames are +1 and these are -1, so the sign of the first sample tells which
    // element leads the list.
    for (int i = 0; i < 100; ++i) static_cast<float*>(buffer)[i] = -1.0f;
    AudiopointerlistElement element{};
    element.buffers[0] = buffer;
    // With this negative firstFrame the element is put ahead of the 100 frames already queued
    // instead of behind them, and the value itself is not used as an offset.
    element.firstFrame = -1995;
    element.lastFrame = 50;
    element.positionFrames = 77;
    fd.addAudiopointerlistElement(&element);  // hands its reference over
    EXPECT_EQ(fd.inputList->getLengthFrames(), 150);
    // The list's position is that of its first element, so it now follows the one put in front.
    EXPECT_EQ(fd.inputList->getPositionFrames(), 77);
    ASSERT_TRUE(fd.inputList->makeSlice(0, 1));
    int frames = 0;
    const float* first = static_cast<const float*>(fd.inputList->nextSliceItem(&frames, nullptr, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, static_cast<float*>(buffer));  // firstFrame became 0
    EXPECT_EQ(first[0], -1.0f);
}

TEST(FrequencyDomain, StereoAnalysisNeedsNFramesAndLeavesTheInput) {
    FrequencyDomain fd(9, 4);
    const std::vector<float> input = stereoSine(512, 5.0 / 512.0);
    // One frame short of N, to pin the exact threshold: 511 frames must fail and the single frame
    // added next must be enough.
    fd.addInput(input.data(), 511);
    Spectrum s(512);
    EXPECT_FALSE(fd.timeDomainToFrequencyDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                                s.phaseRight.data(), 0.5f, false, 0));
    fd.addInput(input.data() + 2 * 511, 1);
    EXPECT_TRUE(fd.timeDomainToFrequencyDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                               s.phaseRight.data(), 0.5f, false, 0));
    // Analysis leaves all 512 frames queued, which is what lets several pairs, or a later
    // synthesis from the input, read the same frames.
    EXPECT_EQ(fd.inputList->getLengthFrames(), 512);
    // Polar form: a bin-centred sine peaks at its bin with 2 |X| = 2 x 0.5 x sum(w)/2.
    EXPECT_NEAR(s.magnitudeLeft[5], 0.5 * 256.0, 0.5);
    EXPECT_NEAR(s.magnitudeRight[5], 0.5 * 256.0, 0.5);
    // Rotated by N/2, so phases (in cycles) are those at the window centre, frame 256, where bin 5
    // has turned 2.5 cycles: cos is at half a cycle, sin a quarter cycle behind it.
    EXPECT_NEAR(std::fabs(s.phaseRight[5]), 0.5f, 0.003f);
    // The right phase above is compared without its sign because half a cycle forward and half a
    // cycle back are the same angle. A quarter cycle has no such ambiguity.
    EXPECT_NEAR(s.phaseLeft[5], 0.25f, 0.003f);
    // Bin 0 is exactly zero in polar form, so a constant offset in the input does not survive a
    // polar round trip.
    EXPECT_EQ(s.magnitudeLeft[0], 0.0f);
}

TEST(FrequencyDomain, MonoAnalysisTakesSamplesInOrderWithoutRotation) {
    FrequencyDomain fd(8, 4);
    std::vector<float> samples(256);
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>(std::sin(0.3 * static_cast<double>(k)) + 0.1 * static_cast<double>(k % 7));
    fd.addInput(samples.data(), 128);  // 128 stereo frames hold the 256 samples in order
    EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 0);
    std::vector<float> magnitude(128), phase(128), re(128), im(128);
    // The last argument asks for real and imaginary parts, so magnitude receives the real parts
    // and phase the imaginary ones.
    ASSERT_TRUE(fd.timeDomainToFrequencyDomainMono(magnitude.data(), phase.data(), 0.0f, true));
    const float* w = fd.getWindow();
    for (int k = 0; k < 256; ++k) {
        // Builds the reference as 128 complex values from 256 real samples: even samples go to the
        // real parts, odd ones to the imaginary parts, each already windowed. Running the same
        // FFTReal over them allows the exact comparison below.
        std::vector<float>& half = k % 2 == 0 ? re : im;
        half[static_cast<size_t>(k / 2)] = samples[static_cast<size_t>(k)] * w[k];
    }
    Fulgor::FFTReal(re.data(), im.data(), 8, true);
    for (size_t k = 0; k < 128; ++k) {
        EXPECT_EQ(magnitude[k], re[k]) << k;
        EXPECT_EQ(phase[k], im[k]) << k;
    }
    fd.advance(100);  // mono mode: 50 stereo frames
    EXPECT_EQ(fd.inputList->getLengthFrames(), 78);
}

TEST(FrequencyDomain, ZeroSpectrumOutputsOnlyThePendingTails) {
    const int n = 256, hop = 64;
    FrequencyDomain fd(8, 4);
    const std::vector<float> input = stereoSine(n, 3.0 / n);
    fd.addInput(input.data(), n);
    Spectrum s(n);
    ASSERT_TRUE(fd.timeDomainToFrequencyDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                               s.phaseRight.data(), 0.0f, true, 0));
    std::vector<float> first(2 * hop), second(2 * hop);
    // The first hop still contains the window's fade-in and is not checked; the call is needed to
    // leave the frame's remaining three hops pending.
    fd.frequencyDomainToTimeDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                   s.phaseRight.data(), first.data(), 0.0f, hop, true, 0);
    Spectrum zero(n);
    fd.frequencyDomainToTimeDomain(zero.magnitudeLeft.data(), zero.magnitudeRight.data(), zero.phaseLeft.data(),
                                   zero.phaseRight.data(), second.data(), 0.0f, hop, true, 0);
    // The second hop is the first frame's frames hop..2hop-1, windowed and scaled.
    const float* w = fd.getWindow();
    // Comes to 4 x 64 / (3 x 256 x 256) x 2 x 256 = 2/3. Four squared Hann windows a quarter of a
    // frame apart add up to 1.5, so this scale brings a full overlap back to unity.
    const float scale = static_cast<float>(4.0 * hop / (3.0 * n * n)) * 2.0f * n;
    for (int j = 0; j < hop; ++j) {
        const int frame = hop + j;
        // The window enters twice, once in the analysis and once in the synthesis.
        const float expected = input[2 * static_cast<size_t>(frame)] * w[frame] * w[frame] * scale;
        EXPECT_NEAR(second[2 * static_cast<size_t>(j)], expected, 1e-5f) << j;
    }
}

TEST(FrequencyDomain, SlotsCycleAtQuarterHop) {
    const int n = 512;
    FrequencyDomain fd(9, 4);
    Spectrum s(n);
    std::vector<float> out(2 * n / 4);
    for (int call = 0; call < 12; ++call) {
        // Slots are read before the call that fills one. Each frame sounds for four hops, so from
        // call 3 on three earlier frames are in flight and the fourth slot must be free.
        const int32_t* positions = fd.getSlotPositions(0);
        int free = 0;
        for (int k = 0; k < 4; ++k) free += positions[k] == -1;
        if (call >= 3) {
            EXPECT_EQ(free, 1) << call;  // exactly one slot comes free each call
        }
        // A hop of 0 stands for a quarter of the transform, 128 frames, which is what out is sized
        // for.
        fd.frequencyDomainToTimeDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                       s.phaseRight.data(), out.data(), 0.5f, 0, false, 0);
    }
}

TEST(FrequencyDomain, ComplexRoundTripReturnsTheInputAfterTheFadeIn) {
    for (unsigned log2Size : {8u, 11u}) {
        const int n = 1 << log2Size, hop = n / 4, k = 7;
        FrequencyDomain fd(log2Size, 4);
        const std::vector<float> input = stereoSine(6 * n, static_cast<double>(k) / n);
        Spectrum s(n);
        std::vector<float> output, block(2 * static_cast<size_t>(hop));
        for (int pos = 0; pos + hop <= 6 * n; pos += hop) {
            fd.addInput(input.data() + 2 * pos, hop);
            while (fd.timeDomainToFrequencyDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                                  s.phaseRight.data(), 0.0f, true, 0)) {
                fd.frequencyDomainToTimeDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                               s.phaseRight.data(), block.data(), 0.0f, hop, true, 0);
                output.insert(output.end(), block.begin(), block.end());
                fd.advance(hop);
            }
        }
        // The 24 hops fed in give 21 frames, as the first needs four hops, so the output is 5.25 N
        // frames long. Without this guard a short output would leave the loop below with nothing
        // to compare, and the test would pass.
        ASSERT_GT(output.size(), 2u * static_cast<size_t>(2 * n));
        // Output frame j is input frame j: no delay once N - N/4 frames are out.
        float worst = 0.0f;
        for (size_t j = static_cast<size_t>(n - hop); j < output.size() / 2; ++j)
            worst = std::max(worst, std::fabs(output[2 * j] - input[2 * j]) + std::fabs(output[2 * j + 1] - input[2 * j + 1]));
        EXPECT_LT(worst, 1e-5f) << n;
        EXPECT_LT(std::fabs(output[0]) + std::fabs(output[1]), 1e-6f);  // fades in from the window's zero
    }
}

TEST(FrequencyDomain, PolarRoundTripIsCloseAndPairsShareOneSlice) {
    const int n = 1024, hop = 256;
    FrequencyDomain fd(10, 4);
    fd.setStereoPairs(2, false);
    const std::vector<float> a = stereoSine(8 * n, 11.3 / n), b = stereoSine(8 * n, 31.7 / n, 0.25f);
    Spectrum s0(n), s1(n);
    std::vector<float> out0, out1, block0(2 * hop), block1(2 * hop);
    for (int pos = 0; pos + hop <= 8 * n; pos += hop) {
        AudiopointerlistElement element{};
        for (int p = 0; p < 2; ++p) {
            float* buffer = static_cast<float*>(AudiobufferPool::getBuffer(hop * 8));
            ASSERT_NE(buffer, nullptr);
            std::copy_n((p == 0 ? a : b).begin() + 2 * pos, 2 * hop, buffer);
            // Each pair has its own buffer within a single element, so one lastFrame and one queue
            // length apply to both.
            element.buffers[p] = buffer;
        }
        element.lastFrame = hop;
        fd.addAudiopointerlistElement(&element);
        while (fd.timeDomainToFrequencyDomain(s0.magnitudeLeft.data(), s0.magnitudeRight.data(), s0.phaseLeft.data(),
                                              s0.phaseRight.data(), 1.0f, false, 0)) {
            // Must succeed whenever pair 0 did, because pair 0's analysis consumed nothing. An
            // advance() between the two would have pair 1 read audio one hop later.
            ASSERT_TRUE(fd.timeDomainToFrequencyDomain(s1.magnitudeLeft.data(), s1.magnitudeRight.data(),
                                                       s1.phaseLeft.data(), s1.phaseRight.data(), 1.0f, false, 1));
            fd.frequencyDomainToTimeDomain(s0.magnitudeLeft.data(), s0.magnitudeRight.data(), s0.phaseLeft.data(),
                                           s0.phaseRight.data(), block0.data(), 1.0f, hop, false, 0);
            fd.frequencyDomainToTimeDomain(s1.magnitudeLeft.data(), s1.magnitudeRight.data(), s1.phaseLeft.data(),
                                           s1.phaseRight.data(), block1.data(), 1.0f, hop, false, 1);
            out0.insert(out0.end(), block0.begin(), block0.end());
            out1.insert(out1.end(), block1.begin(), block1.end());
            fd.advance(hop);
        }
    }
    // The polar approximations (angles within 0.0102 rad, sines within 0.0011) bound the error.
    for (size_t j = static_cast<size_t>(n); j < out0.size() / 2; ++j) {
        // Pair 0 is checked on its left channel and pair 1 on its right. The second tolerance is
        // half the first because that tone has half the gain; both allow 2 percent of the
        // amplitude.
        ASSERT_NEAR(out0[2 * j], a[2 * j], 0.01f) << j;
        ASSERT_NEAR(out1[2 * j + 1], b[2 * j + 1], 0.005f) << j;
    }
}

// Frames synthesised from their input slices (what a spectrum at its analysis phases stands for)
// take over from spectra; once every frame that overlaps an output frame is of that kind, the
// output is the input itself, without the polar form's approximations and with its DC.
TEST(FrequencyDomain, InputFramesAnAnalysisHopApartOutputTheInput) {
    const int n = 2048, hop = n / 4, spectraFrames = 8;
    FrequencyDomain fd(11, 4);
    std::vector<float> input = stereoSine(8 * n, 37.3 / n, 0.4f);
    // The constant offset tells the two kinds of synthesis apart: spectra in polar form lose it,
    // frames taken from the input keep it.
    for (float& v : input) v += 0.25f;
    Spectrum s(n);
    std::vector<float> output, block(2 * static_cast<size_t>(hop));
    int frame = 0;
    for (int pos = 0; pos + hop <= 8 * n; pos += hop) {
        fd.addInput(input.data() + 2 * pos, hop);
        while (fd.timeDomainToFrequencyDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                              s.phaseRight.data(), 0.5f, false, 0)) {
            if (frame < spectraFrames)
                fd.frequencyDomainToTimeDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                               s.phaseRight.data(), block.data(), 0.5f, hop, false, 0);
            else
                fd.inputToTimeDomain(block.data(), hop, 0);
            output.insert(output.end(), block.begin(), block.end());
            fd.advance(hop);
            ++frame;
        }
    }
    // Feeding 32 hops gives 29 frames, more than the 16 asked for, so the stretch compared below
    // is not empty.
    ASSERT_GT(frame, spectraFrames + 2 * n / hop);
    // Returns the largest error of either channel over output frames from up to, but not
    // including, to.
    auto worstBetween = [&](size_t from, size_t to) {
        float worst = 0.0f;
        for (size_t j = from; j < to; ++j)
            worst = std::max({worst, std::fabs(output[2 * j] - input[2 * j]), std::fabs(output[2 * j + 1] - input[2 * j + 1])});
        return worst;
    };
    // Output frame j is input frame j.
    const size_t exactFrom = static_cast<size_t>(spectraFrames + n / hop - 1) * hop;
    EXPECT_LT(worstBetween(exactFrom, output.size() / 2), 2e-7f);
    // The counter-check, over output made from spectra alone: the missing 0.25 must show, which
    // proves the tight bound above really depends on inputToTimeDomain.
    EXPECT_GT(worstBetween(static_cast<size_t>(n), static_cast<size_t>(spectraFrames * hop)), 0.1f);  // DC dropped
}

// A hop synthesised from input that is not there (fewer than N frames buffered) is a silent
// frame: its output is the pending tails of the frames before it, as if the missing input were
// silence, and never what the output buffer or the frame's slot held before. Each row drops the
// input while tails are pending or after a reset, beside a twin fed zeros, for one and two pairs;
// the output buffers start full of a marker.
TEST(FrequencyDomain, InputFrameWithoutInputIsSilentNeverStale) {
    const int n = 1024, hop = n / 4;
    struct Row {
        const char* name;
        bool reset;  // drop the pending tails too
        int pairs;
    };
    for (const Row row : {Row{"tails pending", false, 1}, Row{"after a reset", true, 1}, Row{"two pairs", false, 2}}) {
        SCOPED_TRACE(row.name);
        FrequencyDomain dropped(10, 4), zeros(10, 4);
        const std::vector<float> loud = stereoSine(4 * n, 21.7 / n, 0.8f);
        // Queues the same audio for each pair of the row, in separate buffers, since every pair's
        // entry in the element needs its own.
        auto feed = [&](FrequencyDomain& fd, const float* frames, int count) {
            AudiopointerlistElement element{};
            for (int p = 0; p < row.pairs; ++p) {
                element.buffers[p] = AudiobufferPool::getBuffer(static_cast<unsigned>(count) * 8);
                ASSERT_NE(element.buffers[p], nullptr);
                std::copy(frames, frames + 2 * count, static_cast<float*>(element.buffers[p]));
            }
            element.lastFrame = count;
            fd.addAudiopointerlistElement(&element);
        };
        std::vector<float> a(2 * static_cast<size_t>(hop)), b(a);
        auto synthesise = [&](FrequencyDomain& fd, std::vector<float>& out, int pair) {
            // Refilled before each call, so any sample the synthesis leaves unwritten shows up as
            // 7.
            std::fill(out.begin(), out.end(), 7.0f);
            fd.inputToTimeDomain(out.data(), hop, pair);
        };
        // Both objects go through the same loud history, so the only later difference is that one
        // queue is empty and the other holds zeros.
        for (FrequencyDomain* fd : {&dropped, &zeros}) {
            fd->setStereoPairs(static_cast<unsigned>(row.pairs), false);
            feed(*fd, loud.data(), 4 * n);
            // Every slot holds a loud frame.
            for (int i = 0; i < 8; ++i) {
                for (int p = 0; p < row.pairs; ++p) synthesise(*fd, a, p);
                fd->advance(hop);
            }
            if (row.reset) fd->reset();
            // Empties the input only; without a reset the loud frames' tails stay pending in their
            // slots.
            fd->inputList->clear();
        }
        const std::vector<float> silence(2 * static_cast<size_t>(n), 0.0f);
        // Gives the twin the full N frames it needs for a real frame of silence; the hop fed at
        // the end of each round keeps it there.
        feed(zeros, silence.data(), n);
        for (int i = 0; i < 6; ++i) {
            for (int p = 0; p < row.pairs; ++p) {
                synthesise(dropped, a, p);
                synthesise(zeros, b, p);
                for (size_t j = 0; j < a.size(); ++j) {
                    ASSERT_EQ(a[j], b[j]) << "hop " << i << " pair " << p << " sample " << j;
                }
                // Without a reset, the loud tails may sound at first, so only equality with the
                // twin is asked. From hop 4 on no loud frame can reach the output, and it must be
                // exactly zero. After a reset that holds from hop 0.
                if (!row.reset && i < n / hop) continue;  // tails still pending
                for (float v : a) {
                    ASSERT_EQ(v, 0.0f) << "hop " << i << " pair " << p;
                }
            }
            dropped.advance(hop);
            zeros.advance(hop);
            feed(zeros, silence.data(), hop);
        }
    }
}

TEST(FrequencyDomain, OverlongHopOutputsSilenceAfterTheFrame) {
    FrequencyDomain fd(8, 2);
    Spectrum s(256);
    std::vector<float> out(2 * 400, 9.0f);
    fd.frequencyDomainToTimeDomain(s.magnitudeLeft.data(), s.magnitudeRight.data(), s.phaseLeft.data(),
                                   s.phaseRight.data(), out.data(), 0.5f, 400, false, 0);
    // The hop of 400 frames is longer than the 256-frame transform. Frames 256 to 399 lie beyond
    // anything the frame can fill, so they must be written as zeros and not keep the 9 they
    // started with.
    for (size_t i = 2 * 256; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
}

}  // namespace
