// In-memory audio appended on one thread while a decoder reads it on another: every frame
// arrives once, in order, and the reader sees the completion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "decoder/AudioInMemory.h"
#include "decoder/Decoder.h"

using namespace Fulgor;

TEST(InMemoryThreads, AppendsWhileADecoderReads) {
    constexpr int Items = 200;
    constexpr int FramesPerItem = 517;
    // The object is created incomplete with its final size of 200 * 517 = 103400 frames announced.
    // Until complete() is called, running out of data therefore means waiting and not the end.
    void* pcm = AudioInMemory::create(0, 44100, Items * FramesPerItem, false);
    Decoder decoder;
    ASSERT_EQ(decoder.openMemory(pcm), 0);

    std::thread producer([pcm] {
        for (int item = 0; item < Items; ++item) {
            auto* data = static_cast<int16_t*>(std::malloc(FramesPerItem * 4));
            // Each sample holds its own index in the whole stream, cut to 16 bits. Lost, repeated
            // or reordered items therefore break the comparison at the end.
            for (int i = 0; i < FramesPerItem * 2; ++i) data[i] = int16_t(item * FramesPerItem * 2 + i);
            // The block is filled before it is handed over, because the reader may use it as soon
            // as it is appended.
            AudioInMemory::append(pcm, data, FramesPerItem);
            if (item % 16 == 0) std::this_thread::yield();
        }
        AudioInMemory::complete(pcm);
    });

    std::vector<int16_t> got;
    std::vector<int16_t> buffer(2 * (1000 + 4096));
    // The bound turns a completion that never arrives into a failed size check instead of a hang.
    for (long spins = 0; spins < 100000000; ++spins) {
        const int result = decoder.decodeAudio(buffer.data(), 1000);
        if (result == 0) break;
        // -1 means no data yet, so the reader yields and tries again. Only 0 is the end.
        if (result == -1) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_GT(result, 0);
        got.insert(got.end(), buffer.begin(), buffer.begin() + 2 * result);
    }
    producer.join();
    ASSERT_EQ(got.size(), size_t(Items) * FramesPerItem * 2);
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != int16_t(i)) FAIL() << "sample " << i << " is " << got[i];
    EXPECT_EQ(decoder.getBufferedEndPercent(), 1.0f);
}
