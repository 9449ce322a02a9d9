#pragma once
#include <string>

namespace tonweavehost {

// `tonweave-host analyze FILE`: decodes the file with the engine's decoder, feeds it block by block
// through an AnalyzerNode constructed directly (the exported class, as a host program uses it) and
// prints the node's result text. Returns the exit status; errors go to `error`.
int analyzeFile(const std::string& path, std::string& error);

}  // namespace tonweavehost
