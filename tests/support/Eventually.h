#pragma once
// Waiting for another thread's work in tests, without timing assertions.
#include <chrono>
#include <thread>

namespace fulgortest {

// Polls until the condition holds or a generous deadline passes (the deadline only bounds a
// failing run).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace fulgortest
