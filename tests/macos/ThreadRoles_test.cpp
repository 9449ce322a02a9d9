// The macOS build's thread priorities and names, as the stand-in records what each engine thread
// asks for: the role table for every kind of thread, and the threads the engine starts itself
// (the buffer pool's, the player's reading threads and the live analyzer's).
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "StandinControl.h"
#include "analysis/LiveAnalyzer.h"
#include "support/Eventually.h"
#include "foundation/InternalThread.h"
#include "player/AudiobufferPool.h"
#include "player/threadedPcmProvider.h"

namespace {

using namespace std::chrono_literals;
using Fulgor::ThreadRole;
namespace control = standin::control;

using fulgortest::eventually;

// Takes the first record whose name matches exactly and copies it into `out`. Without a match
// `out` keeps what it held, so a caller that polls can pass the same variable again.
bool findRecord(const std::string& name, control::ThreadRecord* out) {
    for (const control::ThreadRecord& r : control::threadRecords()) {
        if (r.name == name) {
            *out = r;
            return true;
        }
    }
    return false;
}

// Shared between recordOfRole, on whose stack it lives, and the thread it starts. `done` is atomic
// because one thread sets it while the other polls it.
struct RoleThread {
    ThreadRole role;
    std::atomic<bool> done{false};
};

void* roleThread(void* argument) {
    auto* request = static_cast<RoleThread*>(argument);
    Fulgor::setCurrentThreadRole(request->role);
    // Set only after the role call has returned, so whoever sees `done` can read the finished
    // record. The request belongs to the waiting caller's stack, so the thread must not touch it
    // from here on.
    request->done.store(true);
    destroyInternalThread();
}

// The one record a thread of that role leaves.
control::ThreadRecord recordOfRole(ThreadRole role) {
    // Drops what earlier threads left, so that the count of one below speaks for this thread
    // alone.
    control::clearThreadRecords();
    RoleThread request{role};
    createInternalThread(roleThread, &request);
    EXPECT_TRUE(eventually([&] { return request.done.load(); }));
    const std::vector<control::ThreadRecord> records = control::threadRecords();
    EXPECT_EQ(records.size(), 1u);
    // The size check above does not stop the test, so an empty list must not be indexed here.
    return records.empty() ? control::ThreadRecord{} : records[0];
}

TEST(MacThreadRoles, EachRoleSetsItsSchedulingAndName) {
    const int low = control::priorityMinimum(), high = control::priorityMaximum();
    // The HLS downloader rows probe both edges of a processor range: 3 and 4096 expect the highest
    // priority, 2 and 4097 the lowest.
    const struct {
        ThreadRole role;
        int processors;
        const char* name;
        int policy;
        int priority;
        bool namedFirst;
    } cases[] = {
        {ThreadRole::BlockHandler, 8, "Block Handler", SCHED_OTHER, low, false},
        {ThreadRole::MallocFree, 8, "Malloc Free", SCHED_OTHER, low, false},
        {ThreadRole::AudioPlayerRead, 8, "AudioPlayer Read", SCHED_FIFO, high - 1, false},
        {ThreadRole::AudioPlayerShadow, 8, "AudioPlayer Shadow", SCHED_FIFO, high - 2, false},
        {ThreadRole::ProgressiveDownload, 8, "Progressive Download", SCHED_OTHER, low, false},
        {ThreadRole::HttpRequest, 8, "", SCHED_OTHER, low, false},
        {ThreadRole::LiveAnalyzer, 8, "liveAnalyzer", SCHED_OTHER, low, true},
        {ThreadRole::HlsDownloader, 8, "HLS downloader", SCHED_OTHER, high, false},
        {ThreadRole::HlsDownloader, 3, "HLS downloader", SCHED_OTHER, high, false},
        {ThreadRole::HlsDownloader, 4096, "HLS downloader", SCHED_OTHER, high, false},
        {ThreadRole::HlsDownloader, 2, "HLS downloader", SCHED_OTHER, low, false},
        {ThreadRole::HlsDownloader, 4097, "HLS downloader", SCHED_OTHER, low, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.processors) + " processors");
        // Must come before the thread starts, since the HLS downloader's priority depends on the
        // count at the time it takes its role.
        control::setProcessorCount(c.processors);
        const control::ThreadRecord r = recordOfRole(c.role);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.policy, c.policy);
        EXPECT_EQ(r.priority, c.priority);
        EXPECT_EQ(r.namedFirst, c.namedFirst);
    }
    // Keeps the last row's 4097 from carrying over into later tests.
    control::setProcessorCount(0);
}

TEST(MacThreadRoles, EngineThreadsTakeTheirRoles) {
    // The searches below go by name, so a record left by an earlier thread of the same name would
    // otherwise pass for an engine thread's.
    control::clearThreadRecords();
    ASSERT_TRUE(Fulgor::AudiobufferPool::initialize());
    auto* pair = new Fulgor::threadedPcmProviderPair(false);
    control::ThreadRecord blockHandler, mallocFree, reading, shadow, analyzer;
    {
        Fulgor::LiveAnalyzer liveAnalyzer(48000);
        // The analyzer sets its name before its scheduling, so its record can be found while the
        // policy is still negative; the extra condition waits for both. The other four are named
        // last, so finding the name is enough.
        ASSERT_TRUE(eventually([&] {
            return findRecord("Block Handler", &blockHandler) && findRecord("Malloc Free", &mallocFree) &&
                   findRecord("AudioPlayer Read", &reading) && findRecord("AudioPlayer Shadow", &shadow) &&
                   findRecord("liveAnalyzer", &analyzer) && analyzer.policy >= 0;
        }));
    }
    // The records were copied out, so the checks below still hold once the threads' owners are
    // gone.
    pair->retire();
    const int low = control::priorityMinimum(), high = control::priorityMaximum();
    EXPECT_EQ(blockHandler.policy, SCHED_OTHER);
    EXPECT_EQ(blockHandler.priority, low);
    EXPECT_EQ(mallocFree.policy, SCHED_OTHER);
    EXPECT_EQ(mallocFree.priority, low);
    EXPECT_EQ(reading.policy, SCHED_FIFO);
    EXPECT_EQ(reading.priority, high - 1);
    EXPECT_EQ(shadow.policy, SCHED_FIFO);
    EXPECT_EQ(shadow.priority, high - 2);
    EXPECT_EQ(analyzer.policy, SCHED_OTHER);
    EXPECT_EQ(analyzer.priority, low);
    EXPECT_TRUE(analyzer.namedFirst);
    for (const auto* r : {&blockHandler, &mallocFree, &reading, &shadow}) EXPECT_FALSE(r->namedFirst);
}

}  // namespace
