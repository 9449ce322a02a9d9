// see ToolThreads.h
#include "support/ToolThreads.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "support/TaskFiles.h"

// Runs a command as a child process and samples it until it ends, so that waits for a processor
// can be split afterwards between the machine and the tool. Passes with 2 ms of sleep between them
// fold the kernel's figures into one map by thread id, which keeps threads that have ended, and
// store a mark with the processors' reading and the output file's size. Figures of serving
// programs are cumulative, so a baseline taken at the start is subtracted from them. The run's
// totals are filled in after the child is reaped; the queries over a window read the marks.
extern char** environ;

namespace fulgortest {

namespace {

struct taskFigures {
    bool serving = false;
    int64_t runningNs = 0;
    int64_t waitingNs = 0;
    int64_t majorFaults = 0;
    std::string name;  // as last read: a thread names itself once it has started
};

// The latest figures of every thread of `pid` (kept for threads that have ended since).
void readTasks(pid_t pid, std::map<int, taskFigures>& seen, bool serving = false) {
    // Merges one pass into seen without removing anything. Taking the larger value keeps a figure
    // from falling between passes, and a pid without a task directory changes nothing.
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int tid = std::atoi(entry->d_name);
        const std::string task = taskDirectory(pid, tid);
        char text[2048];
        schedstatLine line;
        // A thread may end between the listing and this read. It is then passed over before
        // seen[tid] could make an empty entry for it.
        if (!readSmallFile((task + "schedstat").c_str(), text, sizeof text) || !parseSchedstat(text, &line)) continue;
        taskFigures& f = seen[tid];
        f.serving = serving;
        f.runningNs = std::max(f.runningNs, line.runningNs);
        f.waitingNs = std::max(f.waitingNs, line.waitingNs);
        if (readSmallFile((task + "stat").c_str(), text, sizeof text))
            f.majorFaults = std::max(f.majorFaults, statNumber(text, statFields::majorFaults));
        if (readSmallFile((task + "comm").c_str(), text, sizeof text)) f.name.assign(text, std::strcspn(text, "\n"));
    }
    closedir(dir);
}

// "name W ms, ..." for the threads that waited a millisecond or more, the longest wait first.
std::string waitsByThread(const std::map<int, taskFigures>& seen) {
    std::vector<const taskFigures*> waited;
    for (const auto& [tid, f] : seen)
        if (f.waitingNs >= 1000000) waited.push_back(&f);
    std::sort(waited.begin(), waited.end(), [](const taskFigures* a, const taskFigures* b) { return a->waitingNs > b->waitingNs; });
    std::string text;
    for (const taskFigures* f : waited) {
        char one[64];
        std::snprintf(one, sizeof one, "%s%s%s %.0f ms", text.empty() ? "" : ", ", f->serving ? "server's " : "",
                      f->name.c_str(), double(f->waitingNs) / 1e6);
        text += one;
    }
    return text;
}

double msOf(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

int64_t fileBytes(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// A pass's figures: each thread's from the run's start (a serving program's less its figures then).
watchMark markOf(const processorReading& processors, const std::map<int, taskFigures>& seen,
                 const std::map<int, taskFigures>& servingAtStart, int64_t outputBytes) {
    watchMark m{processors, {}, outputBytes};
    for (const auto& [tid, f] : seen) {
        int64_t runningNs = f.runningNs, waitingNs = f.waitingNs;
        // A thread missing from the baseline, one of the tool's or a server's that started later,
        // counts from zero.
        if (const auto atStart = servingAtStart.find(tid); atStart != servingAtStart.end()) {
            runningNs -= atStart->second.runningNs;
            waitingNs -= atStart->second.waitingNs;
        }
        m.threads[tid] = {f.name, double(waitingNs) / 1e6, double(runningNs) / 1e6, f.serving};
    }
    return m;
}

// A server's thread counts whatever its name, so names need list the tool's threads only.
bool onPath(const watchedThread& t, const std::vector<std::string>& names) {
    return t.serving || std::find(names.begin(), names.end(), t.name) != names.end();
}

}  // namespace

std::string watchedRun::describe() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d threads of the tool waited up to %.1f ms for a processor (%.1f ms of it other programs' or "
                  "stalls'), ran %.0f ms, %lld page faults read storage, in %.0f ms",
                  threads, longestWaitMs, machineWaitMs(), processorMs, (long long)majorFaults, wallMs);
    const auto servingThreads = std::count_if(seen.begin(), seen.end(), [](const watchedThread& t) { return t.serving; });
    return std::string(text) + ", " + std::to_string(servingThreads) + " threads of the server watched (waits: " + waits + ")";
}

double watchedRun::machineWaitOfMs(const std::vector<std::string>& names) const {
    double ms = 0;
    for (const watchedThread& t : seen)
        if (onPath(t, names)) ms += machine.ofWait(t.waitingMs, t.runningMs);
    return ms;
}

double watchedRun::machineWaitOfMs(const std::vector<std::string>& names, std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::time_point to) const {
    if (marks.empty()) return machineWaitOfMs(names);
    // The marks around the window: the last at or before its start, the first at or after its end.
    size_t first = 0, last = marks.size() - 1;
    // For marks at 0, 2, 4 and 6 ms, a window from 3 to 5 ms takes those at 2 and 6. A window that
    // reaches beyond the run is held to its first and last marks.
    for (size_t i = 0; i < marks.size(); i++) {
        if (marks[i].processors.at <= from) first = i;
        if (marks[i].processors.at >= to) {
            last = i;
            break;
        }
    }
    const watchMark &a = marks[first], &b = marks[last];
    double toolNs = 0;
    for (const auto& [tid, t] : b.threads) {
        const auto before = a.threads.find(tid);
        // A thread that the earlier mark lacks is taken as started inside the window, so all it
        // has run belongs there. Server threads are left out of the tool's own time.
        if (!t.serving) toolNs += 1e6 * (t.runningMs - (before != a.threads.end() ? before->second.runningMs : 0.0));
    }
    const machineTime window = machineBetween(a.processors, b.processors, nullptr, int64_t(toolNs));
    double ms = 0;
    for (const auto& [tid, t] : b.threads) {
        if (!onPath(t, names)) continue;
        const auto before = a.threads.find(tid);
        const bool known = before != a.threads.end();
        ms += window.ofWait(t.waitingMs - (known ? before->second.waitingMs : 0.0),
                            t.runningMs - (known ? before->second.runningMs : 0.0));
    }
    return ms;
}

std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> watchedRun::whenWritten(
    int64_t offset) const {
    std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> span;
    if (marks.empty()) return span;
    size_t held = 0;  // the first mark whose file held the byte
    while (held < marks.size() && marks[held].outputBytes <= offset) held++;
    if (held == marks.size()) return {marks.front().processors.at, marks.back().processors.at};
    // The file grows a staged portion at a time: the byte was made after the portion before it was
    // written, which the marks saw between the last one before the file reached that size and the first at it.
    size_t before = held > 0 ? held - 1 : 0;
    while (before > 0 && marks[before - 1].outputBytes == marks[held > 0 ? held - 1 : 0].outputBytes) before--;
    // With sizes 0, 0, 100, 100, 200 and offset 150, held is mark 4 and before goes back from 3 to
    // 2, the first mark at 100 bytes. The span then starts one mark earlier, at 1, because the
    // portion before was written somewhere between marks 1 and 2.
    return {marks[before > 0 ? before - 1 : 0].processors.at, marks[held].processors.at};
}

watchedRun runWatched(const std::string& command, const std::vector<int>& serving, const std::string& output) {
    watchedRun run;
    // Empties this process's stdio buffers first, so that text already printed comes out ahead of
    // the child's on a shared stream.
    std::fflush(nullptr);
    const std::string line = "exec " + command;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const processorUse processors;
    const processorReading before = processors.read();
    pid_t pid = 0;
    // On failure the caller gets exit code -1 and no marks.
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return run;
    std::map<int, taskFigures> seen;
    // A serving program's figures count from here: its threads' earlier running and waits are not the run's.
    std::map<int, taskFigures> servingAtStart;
    for (int server : serving) readTasks(server, servingAtStart, true);
    int status = 0;
    rusage usage{};
    for (;;) {
        // The threads are read before wait4 may reap the child, because reaping removes its /proc
        // entry. A thread that lives and ends between two passes is not seen.
        readTasks(pid, seen);
        for (int server : serving) readTasks(server, seen, true);
        run.marks.push_back(markOf(processors.read(), seen, servingAtStart, fileBytes(output)));
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return run;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const processorReading after = processors.read();
    // One more mark after the end records the final file size, so bytes written since the last
    // pass are held by a mark too.
    run.marks.push_back(markOf(after, seen, servingAtStart, fileBytes(output)));
    run.wallMs = std::chrono::duration<double, std::milli>(after.at - before.at).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.threads = int(std::count_if(seen.begin(), seen.end(), [](const auto& entry) { return !entry.second.serving; }));
    run.processorMs = msOf(usage.ru_utime) + msOf(usage.ru_stime);
    // The processor time comes from wait4 rather than from the sampled threads, so short-lived
    // threads that no pass saw are included.
    run.machine = machineBetween(before, after, nullptr, int64_t(run.processorMs * 1e6));
    for (auto& [tid, f] : seen) {
        // Subtracting in place matters: waitsByThread reads the same map below and has to find the
        // run's own figures.
        if (const auto atStart = servingAtStart.find(tid); atStart != servingAtStart.end()) {
            f.runningNs -= atStart->second.runningNs;
            f.waitingNs -= atStart->second.waitingNs;
            f.majorFaults -= atStart->second.majorFaults;
        }
        run.seen.push_back({f.name, double(f.waitingNs) / 1e6, double(f.runningNs) / 1e6, f.serving});
        // From here on the figures are the tool's alone; a server's wait must not become the
        // longest one.
        if (f.serving) continue;
        if (double(f.waitingNs) / 1e6 > run.longestWaitMs) {
            run.longestWaitMs = double(f.waitingNs) / 1e6;
            run.longestWaiterRanMs = double(f.runningNs) / 1e6;
        }
        run.majorFaults += f.majorFaults;
    }
    run.waits = waitsByThread(seen);
    return run;
}

}  // namespace fulgortest
