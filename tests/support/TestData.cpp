#include "support/TestData.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fulgortest {

std::string sharedDir() {
    if (const char* env = std::getenv("FULGOR_SHARED_DIR"); env && *env) return env;
    return FULGOR_DEFAULT_SHARED_DIR;
}

std::string testDataPath(const std::string& relative) { return sharedDir() + "/testdata/" + relative; }

std::string sourceDir() { return FULGOR_SOURCE_DIR; }

std::string makeTempDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fulgor-" + tag + "-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data())) return {};
    return buffer;
}

int runCommand(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const std::string& name) {
    return runCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace fulgortest
