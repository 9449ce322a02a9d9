// Buffer pool under load: 8 threads take buffers of random sizes, stamp them, hand some to a
// neighbour with an extra reference, verify every stamp before each release and release from
// whichever thread holds the last reference. Any overlapping grant or early page return shows up
// as a broken stamp. Afterwards the pool must come back to rest: every claim and use entry zero
// and the Block Handler settling with 16 to 32 MiB free. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PoolTestSupport.h"

namespace {

using Fulgor::AudiobufferPool;
using namespace pooltest;

constexpr int threadCount = 8;
constexpr int iterationsPerThread = 10000;
constexpr size_t stampStride = 4096;
constexpr int32_t MiB = 1048576;

struct Held {
    void* buffer;
    unsigned int size;
    uint64_t stamp;
};

// One word every stampStride bytes and one at the end (unless it would overlap the last stride
// word). Two overlapping pages share a 32 KiB aligned region in which both buffers' stride
// positions coincide.
bool hasEndStamp(const Held& h) {
    const size_t end = h.size - sizeof(uint64_t);
    return end % stampStride == 0 || end % stampStride >= sizeof(uint64_t);
}

void writeStamp(const Held& h) {
    auto* bytes = static_cast<unsigned char*>(h.buffer);
    if (h.size < sizeof(uint64_t)) return;
    for (size_t offset = 0; offset + sizeof(uint64_t) <= h.size; offset += stampStride) {
        std::memcpy(bytes + offset, &h.stamp, sizeof h.stamp);
    }
    if (hasEndStamp(h)) std::memcpy(bytes + h.size - sizeof h.stamp, &h.stamp, sizeof h.stamp);
}

bool stampIntact(const Held& h) {
    const auto* bytes = static_cast<const unsigned char*>(h.buffer);
    if (h.size < sizeof(uint64_t)) return true;
    uint64_t word;
    for (size_t offset = 0; offset + sizeof(uint64_t) <= h.size; offset += stampStride) {
        std::memcpy(&word, bytes + offset, sizeof word);
        if (word != h.stamp) return false;
    }
    if (!hasEndStamp(h)) return true;
    std::memcpy(&word, bytes + h.size - sizeof word, sizeof word);
    return word == h.stamp;
}

int expectedLevel(unsigned int size) {
    int level = AudiobufferPool::numLevels - 1;
    while (level > 0 && static_cast<uint32_t>(AudiobufferPool::pageSizeBytesInLevel[level]) < size + 32u) level--;
    return level;
}

class Failures {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.size() < 10) messages_.push_back(what);
        count_++;
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::string first() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.empty() ? "" : messages_[0];
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    int count_ = 0;
};

// Single-slot mailbox per thread: a neighbour drops a shared buffer in, the owner takes it out.
struct Mailbox {
    std::atomic<Held*> slot{nullptr};
};

unsigned int randomSize(std::mt19937& rng) {
    const unsigned int kind = rng() % 100;
    if (kind < 60) return rng() % 32737;             // one 32 KiB page
    if (kind < 90) return rng() % 262144;            // up to 256 KiB
    if (kind < 99) return rng() % 4194304;           // up to 4 MiB
    return AudiobufferPool::largestPayloadBytes;     // a whole chunk
}

void worker(int id, Mailbox* mailboxes, Failures* failures, std::atomic<int64_t>* grants,
            std::atomic<int64_t>* refusals) {
    std::mt19937 rng(static_cast<unsigned int>(1234 + id));
    std::vector<Held> held;
    uint64_t serial = 0;
    auto verifyAndRelease = [&](const Held& h) {
        if (!stampIntact(h)) failures->add("stamp broken in a buffer of " + std::to_string(h.size) + " bytes");
        AudiobufferPool::releaseBuffer(h.buffer);
    };

    for (int i = 0; i < iterationsPerThread; i++) {
        if (Held* shared = mailboxes[id].slot.exchange(nullptr)) {
            verifyAndRelease(*shared);
            delete shared;
        }
        const unsigned int action = rng() % 10;
        if (action < 5 || held.empty()) {
            const unsigned int size = randomSize(rng);
            void* buffer = AudiobufferPool::getBuffer(size);
            if (buffer == nullptr) {
                refusals->fetch_add(1);
                continue;
            }
            grants->fetch_add(1);
            if (levelOf(buffer) != expectedLevel(size)) failures->add("wrong level for " + std::to_string(size));
            if (referenceCount(buffer) != 1) failures->add("reference count not 1");
            if (chunkOf(buffer) < 0) failures->add("buffer outside every chunk");
            Held h{buffer, size, (static_cast<uint64_t>(id) << 48) | ++serial};
            writeStamp(h);
            held.push_back(h);
            if (held.size() > 12) {
                verifyAndRelease(held.front());
                held.erase(held.begin());
            }
        } else if (action < 8) {
            const size_t pick = rng() % held.size();
            verifyAndRelease(held[pick]);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
        } else {
            // Share with the next thread: it gets its own reference and may release last.
            const size_t pick = rng() % held.size();
            AudiobufferPool::retainBuffer(held[pick].buffer);
            auto* shared = new Held(held[pick]);
            Held* expected = nullptr;
            if (!mailboxes[(id + 1) % threadCount].slot.compare_exchange_strong(expected, shared)) {
                AudiobufferPool::releaseBuffer(shared->buffer);
                delete shared;
            }
        }
    }
    for (const Held& h : held) verifyAndRelease(h);
}

TEST(PoolStress, EightThreadsRandomSizes) {
    AudiobufferPool::initialize();
    Mailbox mailboxes[threadCount];
    Failures failures;
    std::atomic<int64_t> grants{0};
    std::atomic<int64_t> refusals{0};
    std::vector<std::thread> threads;
    for (int id = 0; id < threadCount; id++) {
        threads.emplace_back(worker, id, mailboxes, &failures, &grants, &refusals);
    }
    for (auto& t : threads) t.join();
    for (auto& m : mailboxes) {
        if (Held* shared = m.slot.exchange(nullptr)) {
            if (!stampIntact(*shared)) failures.add("stamp broken in a mailbox buffer");
            AudiobufferPool::releaseBuffer(shared->buffer);
            delete shared;
        }
    }
    EXPECT_EQ(failures.count(), 0) << failures.first();
    // Refusals depend on how soon the Block Handler (nice 18) gets to run on a busy machine, so
    // only check that the load really ran.
    EXPECT_GT(grants.load(), threadCount * 100);
    std::printf("grants %lld, refusals %lld, capacity at the end of the load %d MiB\n",
                static_cast<long long>(grants.load()), static_cast<long long>(refusals.load()),
                capacity() / MiB);

    // At rest: every claim back to zero, and the Block Handler settles between the bounds.
    constexpr auto busyMachine = std::chrono::milliseconds(60000);
    EXPECT_TRUE(eventually([] { return idleProblem().empty(); }, busyMachine)) << idleProblem();
    EXPECT_TRUE(eventually([] { return capacity() >= 16 * MiB && capacity() <= 32 * MiB; }, busyMachine))
        << capacity() / MiB << " MiB";
    EXPECT_TRUE(chunkPresent(0));
}

// Every level at once: 4 threads take pages of all ten levels, few at a time, so that large and
// small claims keep racing for the same regions of the first chunks. Each page is stamped at the
// start of every 32 KiB in it: of two overlapping pages, the smaller one's start is such a place
// in the larger one, so an overlap breaks a stamp. A whole chunk (level 0) is granted only from a
// chunk the Block Handler (nice 18) added: on a busy machine it may not run within the 400 ms, so
// the workers go on until a level-0 page was granted too, for a minute at most.
void everyLevelWorker(int id, std::chrono::steady_clock::time_point end, std::chrono::steady_clock::time_point last,
                      Failures* failures, std::atomic<int64_t>* grantsByLevel) {
    constexpr int levelWeights[AudiobufferPool::numLevels] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 49};
    constexpr size_t unit = 32768;
    std::mt19937 rng(static_cast<unsigned int>(99 + id));
    std::vector<Held> held;
    auto stampsIntact = [](const Held& h) {
        for (size_t offset = 0; offset < h.size + 32; offset += unit) {
            uint64_t word;
            std::memcpy(&word, static_cast<unsigned char*>(h.buffer) + offset, sizeof word);
            if (word != h.stamp) return false;
        }
        return true;
    };
    uint64_t serial = 0;
    auto running = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < end || (grantsByLevel[0].load() == 0 && now < last);
    };
    while (running()) {
        if (held.size() >= 3 || (!held.empty() && rng() % 2 == 0)) {
            const size_t pick = rng() % held.size();
            if (!stampsIntact(held[pick])) failures->add("overlapping pages");
            AudiobufferPool::releaseBuffer(held[pick].buffer);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
            continue;
        }
        int level = 0;
        for (int r = static_cast<int>(rng() % 100); r >= levelWeights[level]; r -= levelWeights[level]) level++;
        const unsigned int size = static_cast<unsigned int>(AudiobufferPool::pageSizeBytesInLevel[level]) - 32;
        void* buffer = AudiobufferPool::getBuffer(size);
        if (buffer == nullptr) continue;
        grantsByLevel[level].fetch_add(1);
        Held h{buffer, size, (static_cast<uint64_t>(id) << 48) | ++serial};
        for (size_t offset = 0; offset < size + 32; offset += unit) {
            std::memcpy(static_cast<unsigned char*>(buffer) + offset, &h.stamp, sizeof h.stamp);
        }
        held.push_back(h);
    }
    for (const Held& h : held) {
        if (!stampsIntact(h)) failures->add("overlapping pages");
        AudiobufferPool::releaseBuffer(h.buffer);
    }
}

TEST(PoolStress, EveryLevelAtOnce) {
    AudiobufferPool::initialize();
    Failures failures;
    std::atomic<int64_t> grantsByLevel[AudiobufferPool::numLevels] = {};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(400), last = start + std::chrono::milliseconds(60000);
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; id++) threads.emplace_back(everyLevelWorker, id, end, last, &failures, grantsByLevel);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.count(), 0) << failures.first();
    for (int level = 0; level < AudiobufferPool::numLevels; level++) {
        std::printf("level %d: %lld grants\n", level, static_cast<long long>(grantsByLevel[level].load()));
    }
    EXPECT_GT(grantsByLevel[9].load(), 100);
    EXPECT_GT(grantsByLevel[0].load(), 0);
    EXPECT_TRUE(eventually([] { return idleProblem().empty(); }, std::chrono::milliseconds(60000))) << idleProblem();
}

}  // namespace
