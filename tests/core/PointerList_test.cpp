// Fulgor::AudiopointerList: the edge cases as a table of scenarios, and random operation
// sequences checked against a simple model that lists every frame of the list by itself
// (element buffers, frame index, source position). Reference counts are read from the buffers'
// pool headers.
#include "player/AudiopointerList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "PoolTestSupport.h"

namespace {

using Fulgor::AudiobufferPool;
using Fulgor::AudiopointerList;
using Fulgor::AudiopointerlistElement;
using pooltest::referenceCount;

// Equals the largest int. The position getters are expected to return it for an empty list, so 0
// stays usable as a real source position.
constexpr int noPosition = 2147483647;

class PointerList : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AudiobufferPool::initialize(); }

    // The fixture keeps the reference that getBuffer hands out, so throughout a test a buffer's
    // count is 1 plus the number of list elements holding it.
    void* newBuffer() {
        void* b = AudiobufferPool::getBuffer(4096 * 8);
        EXPECT_NE(b, nullptr);
        owned_.push_back(b);
        return b;
    }
    // Runs after the test body, when lists local to the test are already destroyed. Only the
    // fixture's own reference may be left by then, and releasing it gives the page back to the
    // pool.
    void TearDown() override {
        for (void* b : owned_) {
            EXPECT_EQ(referenceCount(b), 1) << "a list kept or lost a reference";
            AudiobufferPool::releaseBuffer(b);
        }
    }
    // Fills only the first buffer slot. A lengthSamples of 0 means the source position advances
    // one for one with the frames.
    static AudiopointerlistElement element(void* buffer, int first, int last, int position, float lengthSamples = 0) {
        return AudiopointerlistElement{{buffer, nullptr, nullptr, nullptr}, first, last, position, lengthSamples};
    }

    std::vector<void*> owned_;
};

TEST_F(PointerList, EmptyAndInvertedElementsAreIgnored) {
    // The first argument is the size of a frame in bytes: with 4, the slice tests below expect
    // frame 1000 at byte 4000.
    AudiopointerList list(4, 16);
    void* b = newBuffer();
    // In order: no frames, last before first, frames but no buffer in any slot, and no frames
    // again with bounds near the lowest int.
    const AudiopointerlistElement rejected[] = {
        element(b, 100, 100, 0), element(b, 200, 100, 0), element(nullptr, 0, 100, 0),
        element(b, -2147483647, -2147483647, 0),
    };
    for (AudiopointerlistElement e : rejected) {
        list.append(&e);
        list.insert(&e);
    }
    list.append(nullptr);
    EXPECT_EQ(list.getLengthFrames(), 0);
    // An ignored element must not retain its buffer either, so only the fixture's reference is
    // counted.
    EXPECT_EQ(referenceCount(b), 1);
    EXPECT_EQ(list.getPositionFrames(), noPosition);
    EXPECT_EQ(list.getNextPositionFrames(), noPosition);
    EXPECT_EQ(list.getSlicePositionFrames(), noPosition);
    // An empty list has no frame 0, so even the shortest slice fails.
    EXPECT_FALSE(list.makeSlice(0, 1));
    // A buffer in a later slot is enough.
    AudiopointerlistElement stems{{nullptr, nullptr, b, nullptr}, 0, 10, 0, 0};
    list.append(&stems);
    EXPECT_EQ(list.getLengthFrames(), 10);
    EXPECT_EQ(referenceCount(b), 2);
}

TEST_F(PointerList, SliceAcrossElements) {
    AudiopointerList list(4, 4);
    void* a = newBuffer();
    void* b = newBuffer();
    void* c = newBuffer();
    AudiopointerlistElement e1 = element(a, 0, 1024, 0);
    AudiopointerlistElement e2 = element(b, 0, 1024, 1024);
    AudiopointerlistElement e3 = element(c, 0, 512, 2048);
    // The elements now start at list frames 0, 1024 and 2048, and the list is 2560 frames long.
    list.append(&e1);
    list.append(&e2);
    list.append(&e3);

    // Covers list frames 1000 to 1099: the last 24 frames of a, then the first 76 of b. c lies
    // outside and must not turn up.
    ASSERT_TRUE(list.makeSlice(1000, 100));
    // The slice position is the source position of the element the slice starts in, not of the
    // slice's first frame: 0 here, although the slice starts at frame 1000.
    EXPECT_EQ(list.getSlicePositionFrames(), 0);
    int frames = -1;
    EXPECT_EQ(list.nextSliceItem(&frames), static_cast<char*>(a) + 1000 * 4);
    EXPECT_EQ(frames, 24);
    EXPECT_EQ(list.nextSliceItem(&frames), b);
    EXPECT_EQ(frames, 76);
    EXPECT_EQ(list.nextSliceItem(&frames), nullptr);  // after the last portion: null, length 0
    EXPECT_EQ(frames, 0);

    // Backward from the end, then before the first portion: null, length untouched.
    EXPECT_EQ(list.prevSliceItem(&frames), b);
    EXPECT_EQ(frames, 76);
    EXPECT_EQ(list.prevSliceItem(&frames), static_cast<char*>(a) + 4000);
    EXPECT_EQ(frames, 24);
    // An arbitrary marker that shows prevSliceItem leaves the length alone when it runs out,
    // whereas nextSliceItem writes 0.
    frames = 12345;
    EXPECT_EQ(list.prevSliceItem(&frames), nullptr);
    EXPECT_EQ(frames, 12345);

    // Sets the cursor just before the last portion, so the next forward read returns b;
    // rewindSlice sets it before the first again.
    list.forwardToLastSliceBuffer();
    EXPECT_EQ(list.nextSliceItem(&frames), b);
    list.rewindSlice();
    EXPECT_EQ(list.nextSliceItem(&frames), static_cast<char*>(a) + 4000);

    // A range running past the end fails and leaves the slice start at element 0.
    EXPECT_FALSE(list.makeSlice(2000, 600));
    EXPECT_EQ(list.getSlicePositionFrames(), 0);
    EXPECT_TRUE(list.makeSlice(2000, 560));  // exactly to the end
    // List frame 2000 lies in the second element, which covers 1024 to 2047, so its position is
    // reported.
    EXPECT_EQ(list.getSlicePositionFrames(), 1024);
    EXPECT_FALSE(list.makeSlice(2560, 1));
    EXPECT_FALSE(list.makeSlice(-1, 10));
    EXPECT_FALSE(list.makeSlice(0, 0));
    // Other buffer slots of a plain stereo element are null: no address, but the frame count.
    ASSERT_TRUE(list.makeSlice(10, 10));
    // A null address alone therefore does not mark the end of a slice when a slot other than the
    // first is read; the frame count tells the two apart.
    EXPECT_EQ(list.nextSliceItem(&frames, nullptr, 1), nullptr);
    EXPECT_EQ(frames, 10);
}

TEST_F(PointerList, SliceLengthSamples) {
    AudiopointerList list(8, 4);
    void* a = newBuffer();
    void* b = newBuffer();
    void* c = newBuffer();
    AudiopointerlistElement e1 = element(a, 0, 100, 0, 200.0f);
    AudiopointerlistElement e2 = element(b, 0, 100, 200, 300.0f);
    AudiopointerlistElement e3 = element(c, 0, 100, 500, 50.0f);
    list.append(&e1);
    list.append(&e2);
    list.append(&e3);
    // Frames 75 to 224 take 25 frames of the first element, all 100 of the second and 25 of the
    // third. Each portion gets its element's lengthSamples in proportion to its frames.
    ASSERT_TRUE(list.makeSlice(75, 150));
    int frames = 0;
    float samples = 0;
    list.nextSliceItem(&frames, &samples);
    EXPECT_EQ(frames, 25);
    EXPECT_FLOAT_EQ(samples, 50.0f);  // a quarter of the first element
    list.nextSliceItem(&frames, &samples);
    EXPECT_FLOAT_EQ(samples, 300.0f);  // the whole middle element
    list.nextSliceItem(&frames, &samples);
    EXPECT_EQ(frames, 25);
    // 25 of 100 frames, so a quarter of 50.
    EXPECT_FLOAT_EQ(samples, 12.5f);
}

TEST_F(PointerList, RemoveFromStartAdjustsPositions) {
    // Each case removes 300 of 1000 frames from an element at position 5000. With length 0 the
    // position moves by the frames, to 5300. With 2000 it moves by 2000 * 300 / 1000 = 600, to
    // 5600, and 1400 samples remain. An infinite length leaves the position where it was.
    struct Case {
        float lengthSamples;
        int expectedPosition;
        float expectedLengthSamples;
    } cases[] = {
        {0.0f, 5300, 0.0f},
        {2000.0f, 5600, 1400.0f},
        {std::numeric_limits<float>::infinity(), 5000, std::numeric_limits<float>::infinity()},
        {1e30f, std::numeric_limits<int>::max(), 7e29f},  // saturates instead of overflowing
    };
    for (const Case& c : cases) {
        AudiopointerList list(4, 4);
        void* b = newBuffer();
        AudiopointerlistElement e = element(b, 0, 1000, 5000, c.lengthSamples);
        list.append(&e);
        list.removeFromStart(300);
        EXPECT_EQ(list.getLengthFrames(), 700);
        EXPECT_EQ(list.getPositionFrames(), c.expectedPosition) << c.lengthSamples;
        ASSERT_TRUE(list.makeSlice(0, 700));
        int frames = 0;
        float samples = 0;
        EXPECT_EQ(list.nextSliceItem(&frames, &samples), static_cast<char*>(b) + 1200);  // firstFrame 300
        // For the infinite length only the frames, address and position are checked.
        if (std::isfinite(c.expectedLengthSamples)) {
            EXPECT_FLOAT_EQ(samples, c.expectedLengthSamples) << c.lengthSamples;
        }
    }
}

TEST_F(PointerList, RemoveFromEndDropsWholeElements) {
    AudiopointerList list(4, 4);
    void* a = newBuffer();
    void* b = newBuffer();
    AudiopointerlistElement e1 = element(a, 0, 600, 100);
    // 400 frames starting at buffer frame 50, standing for 800 samples, so each frame counts for
    // two.
    AudiopointerlistElement e2 = element(b, 50, 450, 700, 800.0f);
    list.append(&e1);
    list.append(&e2);
    list.removeFromEnd(100);  // trims the last element: lengthSamples scales, position stays
    EXPECT_EQ(list.getLengthFrames(), 900);
    // The next position is the last element's position plus its remaining frames, even though its
    // lengthSamples is now 600.
    EXPECT_EQ(list.getNextPositionFrames(), 700 + 300);
    ASSERT_TRUE(list.makeSlice(600, 300));
    int frames = 0;
    float samples = 0;
    list.nextSliceItem(&frames, &samples);
    EXPECT_EQ(frames, 300);
    EXPECT_FLOAT_EQ(samples, 600.0f);
    // Trimming keeps the element, so its reference stays until the last of its frames is gone.
    EXPECT_EQ(referenceCount(b), 2);
    list.removeFromEnd(300);  // exactly the last element: dropped, its buffer released
    EXPECT_EQ(referenceCount(b), 1);
    EXPECT_EQ(list.getLengthFrames(), 600);
    EXPECT_EQ(list.getPositionFrames(), 100);
    EXPECT_EQ(list.getNextPositionFrames(), 700);
    // Zero and negative counts change nothing.
    list.removeFromEnd(0);
    list.removeFromStart(-5);
    EXPECT_EQ(list.getLengthFrames(), 600);
    list.removeFromEnd(600);
    EXPECT_EQ(list.getLengthFrames(), 0);
    EXPECT_EQ(referenceCount(a), 1);
}

TEST_F(PointerList, SharedElementsAndReferenceCounts) {
    void* buffers[4] = {newBuffer(), newBuffer(), newBuffer(), newBuffer()};
    AudiopointerlistElement stems{{buffers[0], buffers[1], buffers[2], buffers[3]}, 0, 256, 0, 0};
    {
        AudiopointerList first(8, 1);
        AudiopointerList second(8, 1);
        first.append(&stems);
        second.append(&stems);
        // One reference from the fixture and one from each list, for every slot of the element.
        for (void* b : buffers) EXPECT_EQ(referenceCount(b), 3);
        first.copyAllBuffersTo(&second);
        first.copyAllBuffersTo(&first);  // into itself: doubles once, does not loop
        EXPECT_EQ(first.getLengthFrames(), 512);
        EXPECT_EQ(second.getLengthFrames(), 512);
        // The fixture's reference, two elements in first and two in second make 5.
        for (void* b : buffers) EXPECT_EQ(referenceCount(b), 5);
        second.clear();
        for (void* b : buffers) EXPECT_EQ(referenceCount(b), 3);
    }
    for (void* b : buffers) EXPECT_EQ(referenceCount(b), 1);  // destroying both gives them back
}

TEST_F(PointerList, GrowsPastItsTypicalSize) {
    // Starts with a typical size of 0, so the list has to grow while elements arrive at both ends.
    AudiopointerList list(4, 0);
    void* b = newBuffer();
    for (int i = 0; i < 100; i++) {
        AudiopointerlistElement e = element(b, i, i + 1, i);
        // Even numbers go to the back and odd ones to the front, which gives the order 99, 97, ...
        // 1, 0, 2, ... 98.
        if (i % 2 == 0) {
            list.append(&e);
        } else {
            list.insert(&e);
        }
    }
    EXPECT_EQ(list.getLengthFrames(), 100);
    EXPECT_EQ(referenceCount(b), 101);
    EXPECT_EQ(list.getPositionFrames(), 99);       // the last insert is first
    EXPECT_EQ(list.getNextPositionFrames(), 99);   // the last append (98) ends at 99
}

// The model: plain elements, trimmed one frame at a time.
struct ModelElement {
    void* buffer;
    int first;
    int last;
    // There is no lengthSamples here, so the model covers only elements whose position moves one
    // per frame.
    int position;
};

int modelFrames(const std::deque<ModelElement>& model) {
    int total = 0;
    for (const ModelElement& e : model) total += e.last - e.first;
    return total;
}

// An element is popped as soon as its last frame goes, so the model holds no empty ones. A
// negative count does nothing, and one beyond the total stops at an empty model.
void dropFromStart(std::deque<ModelElement>& model, int frames) {
    while (frames-- > 0 && !model.empty()) {
        model.front().first++;
        model.front().position++;
        if (model.front().first == model.front().last) model.pop_front();
    }
}

// Unlike a cut at the start, this leaves the position alone.
void dropFromEnd(std::deque<ModelElement>& model, int frames) {
    while (frames-- > 0 && !model.empty()) {
        if (--model.back().last == model.back().first) model.pop_back();
    }
}

// The portions a slice must yield: the part of each element inside [from, from + length).
std::vector<std::pair<void*, int>> modelPortions(const std::deque<ModelElement>& model, int from, int length) {
    std::vector<std::pair<void*, int>> portions;
    // List frame at which the current element begins. With elements a (0 to 100) and b (50 to
    // 150), from 90 and length 20 give 10 frames at byte 360 of a, then 10 at byte 200 of b.
    int start = 0;
    for (const ModelElement& e : model) {
        const int d = e.last - e.first;
        const int begin = std::max(from, start);
        const int end = std::min(from + length, start + d);
        // The factor 4 must match the frame size given to the list in the random test.
        if (begin < end) portions.push_back({static_cast<char*>(e.buffer) + (e.first + begin - start) * 4, end - begin});
        start += d;
    }
    return portions;
}

TEST_F(PointerList, RandomOperationsMatchTheModel) {
    // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
    std::mt19937 rng(99);
    std::vector<void*> buffers;
    // Few buffers for many elements, so that one buffer is often held several times at once.
    for (int i = 0; i < 6; i++) buffers.push_back(newBuffer());

    for (int round = 0; round < 40; round++) {
        AudiopointerList list(4, static_cast<unsigned int>(rng() % 4));
        std::deque<ModelElement> model;

        for (int step = 0; step < 200; step++) {
            // 0 and 1 append, 2 and 3 insert, 4 cuts the start, 5 cuts the end, and 6 clears one
            // time in eight. The rest reads a slice.
            const unsigned int op = rng() % 10;
            if (op < 4) {
                void* b = buffers[rng() % buffers.size()];
                const int first = static_cast<int>(rng() % 4000);
                const int length = static_cast<int>(rng() % 100);  // 0 is ignored
                const int position = static_cast<int>(rng() % 100000) - 1000;
                AudiopointerlistElement e = element(b, first, first + length, position);
                if (op < 2) {
                    list.append(&e);
                    if (length > 0) model.push_back({b, first, first + length, position});
                } else {
                    list.insert(&e);
                    if (length > 0) model.push_front({b, first, first + length, position});
                }
            } else if (op < 6) {
                // From -10 to 139: some counts do nothing, while others exceed the longest element
                // (99 frames) and so cut across several.
                const int frames = static_cast<int>(rng() % 150) - 10;
                if (op == 4) {
                    list.removeFromStart(frames);
                    dropFromStart(model, frames);
                } else {
                    list.removeFromEnd(frames);
                    dropFromEnd(model, frames);
                }
            } else if (op == 6 && rng() % 8 == 0) {
                list.clear();
                model.clear();
            } else {
                // A slice, read forward and backward.
                const int total = modelFrames(model);
                // Starts from -5 to total + 14, so ranges before, inside and past the list all
                // occur. The added 20 also keeps the modulus above zero for an empty list.
                const int from = static_cast<int>(rng() % static_cast<unsigned int>(total + 20)) - 5;
                const int length = static_cast<int>(rng() % 300) - 5;
                const bool valid = from >= 0 && length > 0 && from < total && from + length <= total;
                ASSERT_EQ(list.makeSlice(from, length), valid) << from << " " << length << " of " << total;
                if (valid) {
                    std::vector<std::pair<void*, int>> forward;
                    int frames = 0;
                    while (void* portion = list.nextSliceItem(&frames)) forward.push_back({portion, frames});
                    EXPECT_EQ(frames, 0);
                    EXPECT_EQ(forward, modelPortions(model, from, length));
                    // Goes on from where the forward loop left the cursor, past the last portion,
                    // so no rewind is needed. The portions arrive last first and are reversed
                    // before the comparison.
                    std::vector<std::pair<void*, int>> backward;
                    while (void* portion = list.prevSliceItem(&frames)) backward.push_back({portion, frames});
                    std::reverse(backward.begin(), backward.end());
                    EXPECT_EQ(backward, forward);
                }
            }
            // Checked after every step, so a mismatch shows up at the operation that caused it.
            ASSERT_EQ(list.getLengthFrames(), modelFrames(model));
            EXPECT_EQ(list.getPositionFrames(), model.empty() ? noPosition : model.front().position);
            EXPECT_EQ(list.getNextPositionFrames(),
                      model.empty() ? noPosition : model.back().position + model.back().last - model.back().first);
            for (void* b : buffers) {
                // Starts at 1 for the fixture's own reference, then adds one for each model
                // element that uses the buffer.
                int holders = 1;
                for (const ModelElement& e : model) holders += e.buffer == b;
                ASSERT_EQ(referenceCount(b), holders);
            }
        }
    }
}

}  // namespace
