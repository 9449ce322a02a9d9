#pragma once
#include <string>

namespace fulgortest {

// ../shared beside the project, or $FULGOR_SHARED_DIR when set.
std::string sharedDir();
// sharedDir() + "/testdata/" + relative
std::string testDataPath(const std::string& relative);
// The project's source tree (for fixtures under tests/).
std::string sourceDir();
// A fresh private directory under $TMPDIR, removed with everything in it when the test program
// ends (kept with FULGOR_KEEP_TEST_FILES=1).
std::string makeTempDir(const std::string& tag);
// Runs a shell command, returns its exit status (-1 when it could not run).
int runCommand(const std::string& command);
// True when an executable of that name is on PATH.
bool haveTool(const std::string& name);
// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace fulgortest
