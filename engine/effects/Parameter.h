// A public engine parameter that control threads write while the audio thread reads it.
//
// Implementation notes
// - Every access is a relaxed atomic load or store of the whole value, so a reader never sees a
//   torn float and the sanitizers see no data race. No ordering with other fields is promised:
//   two fields written together may reach the audio thread one block apart.
// - The engine clamps a value at its next block and writes the clamped value back. `writeBack`
//   does so only when the field still holds the value that the block read, so a newer value that
//   a control thread stored in between is never lost; it is picked up at the next block.
// - Values convert implicitly to and from T so that `effect->frequency = 440.0f;` and
//   `float f = effect->frequency;` read as they would for a plain field.
#pragma once

#include <atomic>

namespace Fulgor {

template <typename T>
class Parameter {
public:
    static_assert(std::atomic<T>::is_always_lock_free, "parameters must be lock-free");

    constexpr Parameter(T initial = T{}) noexcept : value(initial) {}
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // Any thread; never blocks.
    T load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(T newValue) noexcept { value.store(newValue, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }
    Parameter& operator=(T newValue) noexcept {
        store(newValue);
        return *this;
    }

    // Audio thread: replaces `seen` (the value this block read) by `clamped`, unless a control
    // thread stored something else since. Bitwise comparison, so a NaN that was read is replaced.
    void writeBack(T seen, T clamped) noexcept {
        value.compare_exchange_strong(seen, clamped, std::memory_order_relaxed,
                                      std::memory_order_relaxed);
    }

private:
    std::atomic<T> value;
};

} // namespace Fulgor
