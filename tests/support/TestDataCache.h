#pragma once
// Generated test data (loops, rooms, click tracks, encoded media), made once per build tree and
// shared by every test program and every build stage that asks for the same file.
//
// A file is named by what it is and keyed by its recipe: everything that decides its content
// (the parameters, and the generator's own text or version), so a changed recipe makes a new
// file instead of reusing a stale one. Programs that ask for the same file at once wait for the
// first one to make it (a lock file per entry); a file appears under its final name only whole.
#include <functional>
#include <string>

namespace fulgortest {

// The cache folder: $FULGOR_TEST_DATA_DIR, else the folder the build was configured with.
std::string testDataCacheDir();

// The path of the cached file `name` made by `recipe`. When it is not there yet, `make` writes it
// to the path it is given (a temporary name in the cache folder) and returns true on success; it
// may also make a folder of files there. Returns an empty string when `make` fails (nothing is
// cached then).
std::string cachedTestFile(const std::string& name, const std::string& recipe,
                           const std::function<bool(const std::string& path)>& make);

// A short stable digest of a text (for recipes that include a generator's source).
std::string textDigest(const std::string& text);

}  // namespace fulgortest
