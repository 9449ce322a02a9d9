#include "support/TestData.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fulgortest {
namespace {

// The scratch folders a test program made, removed when it ends so that repeated runs do not
// fill the disk (some hold hundreds of megabytes of generated audio). Only the process that made
// them removes them: a forked child that exits must not pull them from under its parent.
// FULGOR_KEEP_TEST_FILES=1 keeps them for a look after a failure.
class ScratchFolders {
public:
    void add(const std::string& folder) {
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.push_back(folder);
    }

    ~ScratchFolders() {
        const char* keep = std::getenv("FULGOR_KEEP_TEST_FILES");
        if (getpid() != owner_ || (keep && *keep && *keep != '0')) return;
        for (const std::string& folder : folders_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> folders_;
    const pid_t owner_ = getpid();
};

ScratchFolders& scratchFolders() {
    static ScratchFolders folders;
    return folders;
}

}  // namespace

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
    scratchFolders().add(buffer);
    return buffer;
}

int runCommand(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const std::string& name) {
    // Searched here rather than by a shell: tests ask for their tools case by case.
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) return false;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        std::error_code error;
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, error)) return true;
    }
    return false;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace fulgortest
