/*
 * Filters messages by severity and passes them to the installed handler, or to stderr without one.
 * Levels are indexes into levelNames, where a higher number means more detail, and one mutex
 * guards threshold and handler.
 */
#include "tonweave/Logger.h"

#include <cstdio>
#include <mutex>

#include "tonweave/LogLevels.h"

namespace tonweave {

namespace {

struct LoggerState {
    std::mutex mutex;
    int threshold = 2;  // warning
    Logger::Handler handler;
};

LoggerState& state() {
    static LoggerState* instance = new LoggerState();  // outlives every static destructor
    return *instance;
}

const std::string* const levelNames[] = {&LOG_LEVEL_NONE, &LOG_LEVEL_ERROR, &LOG_LEVEL_WARNING,
                                         &LOG_LEVEL_INFO, &LOG_LEVEL_DEBUG, &LOG_LEVEL_TRACE};

void write(int level, const std::string& message) {
    LoggerState& logger = state();
    std::lock_guard<std::mutex> lock(logger.mutex);
    // With the default threshold of 2, warnings (2) pass and info (3) is dropped; threshold 0
    // silences all four logging methods.
    if (level > logger.threshold) return;
    const std::string& name = *levelNames[level];
    if (logger.handler) {
        // Runs under the lock, so calls are serialized; a handler must not call Logger itself, as
        // the mutex is not recursive.
        logger.handler(name, message);
    } else {
        std::fprintf(stderr, "[%s] %s\n", name.c_str(), message.c_str());
    }
}

}  // namespace

void Logger::error(const std::string& message) { write(1, message); }
void Logger::warning(const std::string& message) { write(2, message); }
void Logger::info(const std::string& message) { write(3, message); }
void Logger::debug(const std::string& message) { write(4, message); }

// An unknown name matches no entry and leaves the threshold unchanged.
void Logger::setLevel(const std::string& level) {
    for (int i = 0; i < 6; ++i) {
        if (*levelNames[i] == level) {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().threshold = i;
        }
    }
}

void Logger::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().handler = std::move(handler);
}

}  // namespace tonweave
