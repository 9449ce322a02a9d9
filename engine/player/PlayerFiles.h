#pragma once
// The player's two free file functions. Nothing in the library calls them; they are exported for
// callers. Thread: any; both block on the file system.
#include "foundation/Export.h"

namespace Fulgor {

// Copies source into destination (created or truncated, readable and writable by this user
// only). False when either file cannot be opened or a read or write fails.
FULGOR_EXPORT bool copyfile(const char* source, const char* destination);
// Renames source to destination; across file systems copies it instead (leaving the source).
FULGOR_EXPORT void movefile(const char* source, const char* destination);

}  // namespace Fulgor
