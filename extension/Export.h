#pragma once

// The library builds with hidden visibility and a version script (exports.map); what it
// promises to hosts is marked here and listed there, and nothing else leaves the library.

#include "foundation/Export.h"  // FULGOR_EXPORT: default visibility

// A promised C function (the extension markers, the JNI entry, the flat C interface).
#define FULGOR_EXPORT_C extern "C" FULGOR_EXPORT

// A promised C++ class (DelayNode, AnalyzerNode, FulgorResampler, the RSA keys):
//   class FULGOR_EXPORT_CLASS DelayNode : public ... { ... };
#define FULGOR_EXPORT_CLASS FULGOR_EXPORT
