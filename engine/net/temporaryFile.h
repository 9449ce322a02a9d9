#pragma once
// New files in the player's temporary folder, for downloads and the files made from them.
//
// Names are "<folder>/file<n>XXXXXX": a process-wide counter and a unique suffix that mkstemp
// picks and creates exclusively (O_EXCL), so neither a server nor another process chooses or
// takes over the file; the file is private to this user (mode 0600).
// Thread: any. Not for the audio thread (a system call).
#include <string>

namespace Fulgor {

// Creates a new empty file in folder and returns its open descriptor (close-on-exec), with its
// name in *path; -1 when it cannot be created (*path is then empty).
[[nodiscard]] int createTemporaryFile(const char* folder, std::string* path);

}  // namespace Fulgor
