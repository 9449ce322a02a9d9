#pragma once

// The library builds with hidden visibility and a version script (exports.map); the few
// functions it promises to hosts are marked here and listed there.
#define FULGOR_EXPORT extern "C" __attribute__((visibility("default")))
