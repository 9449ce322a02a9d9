#pragma once

// The host SDK is a shared library with default visibility; extensions build with hidden
// visibility. Every polymorphic host class is marked so that an extension refers to the host's
// one vtable and typeinfo (dynamic_cast and exceptions across the boundary) instead of making
// hidden copies of its own.
#define TONWEAVE_API __attribute__((visibility("default")))
