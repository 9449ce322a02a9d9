#pragma once
// "file://" URLs served through the HTTP client's interface: the local path after the scheme.
// With a temporary folder nothing is copied (filePath is the local path itself); without one the
// file is read into `data`, followed by a terminating zero byte as every memory-mode body is.
// Only regular files are served: a directory, a FIFO or a device gives status 2 (a FIFO without
// a writer would otherwise block the open).
// Thread: the sending thread. Blocks on the file system; allocates.
#include "net/http/httpRequest.h"

namespace Fulgor::detail {

// Whether url starts with "file://" (ASCII case ignored).
[[nodiscard]] bool isFileUrl(const char* url);

// Fills the response: status 200 and the three sizes, or httpStatus::FileError / OutOfMemory.
void serveLocalFile(const httpRequest& request, httpResponse* response, const char* temporaryFolder);

}  // namespace Fulgor::detail
