#pragma once

// The library builds with hidden visibility and a version script (exports.map); what it
// promises to hosts is marked here and listed there, and nothing else leaves the library.

// A promised C function (the extension markers, the JNI entry, the flat C interface).
#define FULGOR_EXPORT extern "C" __attribute__((visibility("default")))

// A promised C++ class (DelayNode, AnalyzerNode, FulgorResampler, the RSA keys):
//   class FULGOR_EXPORT_CLASS DelayNode : public ... { ... };
#define FULGOR_EXPORT_CLASS __attribute__((visibility("default")))
