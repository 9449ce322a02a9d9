#pragma once
// Counts the heap allocations, frees and lock acquisitions that the calling thread makes while a
// probe is alive. The test binary that links AllocationProbe.cpp replaces malloc and its family
// (in a sanitizer build it installs the sanitizer's allocation hooks instead) and
// pthread_mutex_lock, pthread_mutex_trylock and the rwlock locks, forwarding each to the real one.
// Other threads are not counted: the buffer pool's own threads allocate by design.

namespace nodetest {

struct ProbeCounts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;

    bool none() const { return allocations == 0 && frees == 0 && locks == 0; }
};

class AllocationProbe {
public:
    AllocationProbe();   // starts counting on this thread
    ~AllocationProbe();  // stops
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    ProbeCounts counts() const;
};

}  // namespace nodetest
