#pragma once
// The intrinsics header for files compiled for AVX-512 (*Avx512.cpp), and nothing else.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the AVX-512 intrinsics' own "undefined register" idiom (a variable initialised
// from itself) as an uninitialised read wherever they are inlined; the including file's own
// warnings of these two kinds go with them.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
