#include "LoggedErrors.h"

#include <cstdio>

#include "tonweave/LogLevels.h"
#include "tonweave/Logger.h"

namespace tonweavehost {

LoggedErrors::LoggedErrors() {
    tonweave::Logger::setHandler(
        [this](const std::string& level, const std::string& message) { keep(level, message); });
}

// The host log calls its handler under its own lock, so once the handler is replaced no call
// into this object is still running.
LoggedErrors::~LoggedErrors() { tonweave::Logger::setHandler({}); }

void LoggedErrors::keep(const std::string& level, const std::string& message) {
    std::fprintf(stderr, "[%s] %s\n", level.c_str(), message.c_str());
    if (level != tonweave::LOG_LEVEL_ERROR) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (any) return;
    firstError = message;
    any = true;
}

bool LoggedErrors::first(std::string& message) const {
    const std::lock_guard<std::mutex> lock(mutex);
    if (any) message = firstError;
    return any;
}

bool StopAtLoggedError::write(const float* const* channels, uint32_t frames, std::string& error) {
    if (errors.first(error)) return false;
    return output.write(channels, frames, error);
}

}  // namespace tonweavehost
