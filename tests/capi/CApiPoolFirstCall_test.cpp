// The flat interface's buffer function as a program's first use of the pool, on an audio thread
// (the real-time guard on, RealtimeGuard.h): it answers null without allocating, mapping memory,
// starting a thread or making any other call the guard watches; once a control thread's New has
// set the pool up, it hands out buffers, still without a watched call. Own process: nothing may
// have set the pool up before the first row.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "RealtimeGuard.h"
#include "capi/Fulgor.h"
#include "foundation/CommonData.h"
#include "player/AudiobufferPool.h"

namespace {

struct guardedCall {
    void* buffer = nullptr;
    int violations = 0;
    std::string first;
};

// FGAudiobufferPoolGetBuffer on a fresh thread marked as an audio thread.
guardedCall getBufferOnAnAudioThread(unsigned int sizeBytes) {
    guardedCall call;
    std::thread([&] {
        realtimeguard::reset();
        {
            const realtimeguard::audioThreadScope audio;
            call.buffer = FGAudiobufferPoolGetBuffer(sizeBytes);
        }
        call.violations = realtimeguard::violations();
        call.first = realtimeguard::firstViolation();
    }).join();
    return call;
}

TEST(CApiPoolFirstCall, FromAnAudioThreadAnswersNullWithoutAWatchedCall) {
    ASSERT_EQ(FulgorCommonData.poolRunning.load(), 0) << "the pool was set up before the test";
    const guardedCall first = getBufferOnAnAudioThread(4096);
    EXPECT_EQ(first.violations, 0) << "first: " << first.first;
    EXPECT_EQ(first.buffer, nullptr);
    EXPECT_EQ(FulgorCommonData.poolRunning.load(), 0) << "the audio thread set the pool up";

    // A control thread's New sets it up; from then on the audio thread gets buffers.
    FGAudiopointerlistElement* element = FGAudiopointerlistElementNew();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(FulgorCommonData.poolRunning.load(), 1);
    const guardedCall later = getBufferOnAnAudioThread(4096);
    EXPECT_EQ(later.violations, 0) << "first: " << later.first;
    EXPECT_NE(later.buffer, nullptr);
    Fulgor::AudiobufferPool::releaseBuffer(later.buffer);
    FGAudiopointerlistElementDelete(&element);
}

}  // namespace
