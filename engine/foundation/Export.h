#pragma once
// Symbols the shared library promises to its callers. Everything else stays hidden
// (the whole build compiles with -fvisibility=hidden).
#define FULGOR_EXPORT __attribute__((visibility("default")))
