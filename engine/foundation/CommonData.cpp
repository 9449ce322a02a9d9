// see CommonData.h
#include "foundation/CommonData.h"

#include <type_traits>

// Stops the build on a target where one of these atomics could need a lock.
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

constinit FulgorCommonDataRecord FulgorCommonData{};
