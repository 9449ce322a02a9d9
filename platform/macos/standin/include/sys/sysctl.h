// Stand-in platform layer: the one system-information call of the macOS build.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// "hw.ncpu": the processor count as a 4-byte integer. Returns 0, or -1 for unknown names.
int sysctlbyname(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength);

#ifdef __cplusplus
}
#endif
