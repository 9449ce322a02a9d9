#pragma once
// Symbols the shared library promises to its callers. The whole build compiles with
// -fvisibility=hidden and links with a version script (extension/exports.map): the library's
// interface is marked here and listed there, and nothing else leaves the library.

// Default visibility.
#define FULGOR_EXPORT __attribute__((visibility("default")))

// A C function of the library's interface (the extension markers, the JNI entry, the flat C
// interface).
#define FULGOR_EXPORT_C extern "C" FULGOR_EXPORT

// A C++ class that callers use directly (DelayNode, AnalyzerNode, FulgorResampler, the RSA keys):
//   class FULGOR_EXPORT_CLASS DelayNode : public ... { ... };
#define FULGOR_EXPORT_CLASS FULGOR_EXPORT
