#pragma once
// Symbols the shared library promises to its callers. The whole build compiles with
// -fvisibility=hidden and links with a version script (extension/exports.map): the library's
// interface is marked here and listed there, and nothing else leaves the library. A public
// header declares only what is exported; where an engine header holds more, the exported part
// has a header of its own that the engine header includes.

// Default visibility: a free function of the interface.
#define FULGOR_EXPORT __attribute__((visibility("default")))

// A C function of the library's interface (the extension markers, the JNI entry, the flat C
// interface).
#define FULGOR_EXPORT_C extern "C" FULGOR_EXPORT

// A C++ class that callers use directly:
//   class FULGOR_EXPORT_CLASS DelayNode : public ... { ... };
// Only the members that the version script lists leave the library (private helpers stay inside).
#define FULGOR_EXPORT_CLASS FULGOR_EXPORT
