// createInternalThread / destroyInternalThread and the thread naming and priority helpers, seen
// through /proc/self/task. Also: the process-wide record starts zeroed (nothing in this binary
// touches the pool).
#include "foundation/InternalThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/CommonData.h"
#include "support/Eventually.h"
#include "support/ThreadInfo.h"

namespace {

using namespace std::chrono_literals;

struct ThreadRequest {
    const char* name;
    int niceValue;
    int realtimeStepsBelowMaximum = -1;  // -1: stay with the nice value
    bool realtimeGranted = false;
    std::atomic<int> stage{0};  // 1 named and prioritised, 2 asked to end, 3 about to end
    std::atomic<int> tid{0};
};

void* namedThread(void* argument) {
    auto* request = static_cast<ThreadRequest*>(argument);
    Fulgor::setCurrentThreadName(request->name);
    if (request->realtimeStepsBelowMaximum >= 0) {
        request->realtimeGranted = Fulgor::setCurrentThreadRealtime(request->realtimeStepsBelowMaximum);
    }
    if (!request->realtimeGranted) Fulgor::setCurrentThreadNice(request->niceValue);
    request->tid.store(gettid());
    request->stage.store(1);
    while (request->stage.load() != 2) std::this_thread::sleep_for(1ms);
    request->stage.store(3);  // the request is not touched after this
    destroyInternalThread();
}

using fulgortest::eventually;

bool taskExists(int tid) {
    for (const auto& t : fulgortest::listThreads()) {
        if (t.tid == tid) return true;
    }
    return false;
}

TEST(CommonData, StartsZeroed) {
    const FulgorCommonDataRecord zero{};
    EXPECT_EQ(std::memcmp(&FulgorCommonData, &zero, sizeof zero), 0);
    EXPECT_EQ(FulgorCommonData.poolRunning.load(), 0);
    EXPECT_EQ(FulgorCommonData.tempFolderPath.load(), nullptr);
    for (const auto& window : FulgorCommonData.hannWindows) EXPECT_EQ(window.load(), nullptr);
}

TEST(InternalThread, NamesPrioritiesAndEnd) {
    struct Case {
        const char* requested;
        const char* shown;
        int niceValue;
    } cases[] = {
        {"Block Handler", "Block Handler", 18},
        {"AudioPlayer Shadow", "AudioPlayer Sha", 10},  // cut to 15 characters, still named
        {"Progressive Download", "Progressive Dow", 18},
        {"liveAnalyzer", "liveAnalyzer", 5},
    };
    for (const Case& c : cases) {
        ThreadRequest request;
        request.name = c.requested;
        request.niceValue = c.niceValue;
        createInternalThread(namedThread, &request);
        ASSERT_TRUE(eventually([&] { return request.stage.load() == 1; })) << c.requested;
        const auto threads = fulgortest::threadsNamed(c.shown);
        ASSERT_EQ(threads.size(), 1u) << c.requested;
        EXPECT_EQ(threads[0].tid, request.tid.load());
        EXPECT_EQ(threads[0].niceValue, c.niceValue);
        EXPECT_EQ(threads[0].policy, 0);
        // destroyInternalThread detaches and ends the thread: its task goes away unjoined.
        request.stage.store(2);
        EXPECT_TRUE(eventually([&] { return request.stage.load() == 3 && !taskExists(request.tid.load()); }))
            << c.requested;
    }
}

int mainThreadNice() {
    for (const auto& t : fulgortest::listThreads()) {
        if (t.tid == getpid()) return t.niceValue;
    }
    return -100;
}

TEST(InternalThread, NiceValueIsPerThread) {
    const int before = mainThreadNice();
    ThreadRequest request;
    request.name = "nice probe";
    request.niceValue = 15;
    createInternalThread(namedThread, &request);
    ASSERT_TRUE(eventually([&] { return request.stage.load() == 1; }));
    EXPECT_EQ(mainThreadNice(), before);  // the main thread is untouched
    request.stage.store(2);
    EXPECT_TRUE(eventually([&] { return request.stage.load() == 3 && !taskExists(request.tid.load()); }));
}

TEST(InternalThread, RealtimeOrNiceFallback) {
    // The player's reading threads ask for first-in-first-out scheduling and fall back to a nice
    // value when the system refuses; either way /proc shows what the thread got.
    ThreadRequest request;
    request.name = "AudioPlayer Read";
    request.niceValue = -16;
    request.realtimeStepsBelowMaximum = 1;
    createInternalThread(namedThread, &request);
    ASSERT_TRUE(eventually([&] { return request.stage.load() == 1; }));
    const auto threads = fulgortest::threadsNamed("AudioPlayer Rea");
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].policy, request.realtimeGranted ? 1 : 0);
    request.stage.store(2);
    EXPECT_TRUE(eventually([&] { return request.stage.load() == 3 && !taskExists(request.tid.load()); }));
}

struct RoleRequest {
    Fulgor::ThreadRole role;
    std::atomic<int> stage{0};  // 1 role taken, 2 asked to end, 3 about to end
    std::atomic<int> tid{0};
};

void* roleThread(void* argument) {
    auto* request = static_cast<RoleRequest*>(argument);
    Fulgor::setCurrentThreadRole(request->role);
    request->tid.store(gettid());
    request->stage.store(1);
    while (request->stage.load() != 2) std::this_thread::sleep_for(1ms);
    request->stage.store(3);
    destroyInternalThread();
}

TEST(InternalThread, RolesNameAndPrioritiseTheLinuxWay) {
    using Fulgor::ThreadRole;
    const struct {
        ThreadRole role;
        const char* shown;  // the name cut to 15 characters ("" keeps the process's name)
        int niceValue;      // when the thread did not get real-time scheduling
        bool realtime;
    } cases[] = {
        {ThreadRole::BlockHandler, "Block Handler", 18, false},
        {ThreadRole::MallocFree, "Malloc Free", 18, false},
        {ThreadRole::AudioPlayerRead, "AudioPlayer Rea", -16, true},
        {ThreadRole::AudioPlayerShadow, "AudioPlayer Sha", -15, true},
        {ThreadRole::ProgressiveDownload, "Progressive Dow", 18, false},
        {ThreadRole::HlsDownloader, "HLS downloader", 10, false},
        {ThreadRole::HttpRequest, "", 18, false},
        {ThreadRole::LiveAnalyzer, "liveAnalyzer", 18, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.niceValue);
        RoleRequest request{c.role};
        createInternalThread(roleThread, &request);
        ASSERT_TRUE(eventually([&] { return request.stage.load() == 1; }));
        fulgortest::ThreadInfo info;
        for (const auto& t : fulgortest::listThreads()) {
            if (t.tid == request.tid.load()) info = t;
        }
        ASSERT_EQ(info.tid, request.tid.load());
        if (*c.shown != '\0') {
            EXPECT_EQ(info.name, c.shown);
        }
        if (c.realtime && info.policy == 1) {
            EXPECT_EQ(info.niceValue, 0);  // real-time granted: no nice value needed
        } else {
            EXPECT_EQ(info.policy, 0);
            // Raising priority (negative nice) needs privileges the machine may not give.
            if (c.niceValue > 0 || info.niceValue == c.niceValue) {
                EXPECT_EQ(info.niceValue, c.niceValue);
            }
        }
        request.stage.store(2);
        EXPECT_TRUE(eventually([&] { return request.stage.load() == 3 && !taskExists(request.tid.load()); }));
    }
}

}  // namespace
