// see ToolThreads.h
#include "support/ToolThreads.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace fulgortest {

namespace {

struct taskFigures {
    int64_t waitingNs = 0;
    int64_t majorFaults = 0;
};

// Field 12 (majflt) of a stat line, counted after the name's closing parenthesis.
int64_t majorFaultsOf(const std::string& stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int f = 3; f <= 12 && rest >> field; f++)
        if (f == 12) return std::strtoll(field.c_str(), nullptr, 10);
    return 0;
}

// The latest figures of every thread of `pid` (kept for threads that have ended since).
void readTasks(pid_t pid, std::map<int, taskFigures>& seen) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string task = base + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        int64_t running = 0, waiting = 0;
        if (!(schedstat >> running >> waiting)) continue;
        std::ifstream statFile(task + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        taskFigures& f = seen[std::atoi(entry->d_name)];
        f.waitingNs = std::max(f.waitingNs, waiting);
        f.majorFaults = std::max(f.majorFaults, majorFaultsOf(stat));
    }
    closedir(dir);
}

}  // namespace

std::string watchedRun::describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "%d threads of the tool waited up to %.1f ms for a processor, %lld page faults read storage, in %.0f ms",
                  threads, longestWaitMs, (long long)majorFaults, wallMs);
    return text;
}

watchedRun runWatched(const std::string& command) {
    watchedRun run;
    std::fflush(nullptr);
    const std::string line = "exec " + command;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return run;
    std::map<int, taskFigures> seen;
    int status = 0;
    for (;;) {
        readTasks(pid, seen);
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return run;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.threads = int(seen.size());
    for (const auto& [tid, f] : seen) {
        run.longestWaitMs = std::max(run.longestWaitMs, double(f.waitingNs) / 1e6);
        run.majorFaults += f.majorFaults;
    }
    return run;
}

}  // namespace fulgortest
