// Buffer pool against the system allocator (the peer: glibc malloc/free), from 1 and 4 threads.
// Each iteration takes a batch of 16 buffers and releases them again; besides the mean, the
// median and the 99th and 99.9th percentile of the batch time are reported per operation
// (get or release), since the real-time path cares about the tail. The report closes with
// malloc's time over ours, with both sides' percentiles (PeerRatio.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "PeerRatio.h"
#include "player/AudiobufferPool.h"

namespace {

constexpr int batch = 16;

struct PoolAllocator {
    static void* get(unsigned int size) { return Fulgor::AudiobufferPool::getBuffer(size); }
    static void put(void* p) { Fulgor::AudiobufferPool::releaseBuffer(p); }
};

struct SystemAllocator {
    static void* get(unsigned int size) { return std::malloc(size); }
    static void put(void* p) { std::free(p); }
};

template <typename Allocator>
void getAndRelease(benchmark::State& state) {
    Fulgor::AudiobufferPool::initialize();
    const auto size = static_cast<unsigned int>(state.range(0));
    std::vector<double> nanosecondsPerOperation;
    nanosecondsPerOperation.reserve(1 << 20);
    void* buffers[batch];
    int64_t refused = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (void*& b : buffers) {
            b = Allocator::get(size);
            benchmark::DoNotOptimize(b);
        }
        for (void* b : buffers) Allocator::put(b);
        const auto end = std::chrono::steady_clock::now();
        for (void* b : buffers) refused += b == nullptr;
        if (nanosecondsPerOperation.size() < nanosecondsPerOperation.capacity()) {
            nanosecondsPerOperation.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                                              (2 * batch));
        }
    }
    std::sort(nanosecondsPerOperation.begin(), nanosecondsPerOperation.end());
    auto percentile = [&](double p) {
        if (nanosecondsPerOperation.empty()) return 0.0;
        const auto index = static_cast<size_t>(p * static_cast<double>(nanosecondsPerOperation.size() - 1));
        return nanosecondsPerOperation[index];
    };
    using benchmark::Counter;
    state.counters["p50_ns"] = Counter(percentile(0.5), Counter::kAvgThreads);
    state.counters["p99_ns"] = Counter(percentile(0.99), Counter::kAvgThreads);
    state.counters["p999_ns"] = Counter(percentile(0.999), Counter::kAvgThreads);
    state.counters["refused"] = Counter(static_cast<double>(refused), Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations() * 2 * batch);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(4096)->Arg(65536)->Threads(1)->Threads(4)->UseRealTime();
}

BENCHMARK_TEMPLATE(getAndRelease, PoolAllocator)->Name("ours/get-release")->Apply(sizes);
BENCHMARK_TEMPLATE(getAndRelease, SystemAllocator)->Name("peer[malloc]/get-release")->Apply(sizes);

}  // namespace

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
