#pragma once

// The host's log while the tool runs a chain: every line still goes to standard error as the
// host writes it ("[level] message"), and the first error line is kept, so that a run stops with
// it. Nodes may log from any thread (a player node logs a source that does not open from its
// reading thread).

#include <mutex>
#include <string>

#include "FrameStream.h"

namespace tonweavehost {

class LoggedErrors {
public:
    // Takes the host log's handler; the destructor gives standard error back.
    LoggedErrors();
    ~LoggedErrors();
    LoggedErrors(const LoggedErrors&) = delete;
    LoggedErrors& operator=(const LoggedErrors&) = delete;

    // The first error line logged since construction, into `message`; false when none was.
    bool first(std::string& message) const;

private:
    void keep(const std::string& level, const std::string& message);

    mutable std::mutex mutex;
    std::string firstError;
    bool any = false;
};

// The output of a run that stops before the next block once a node has logged an error: the
// write fails with the logged line.
class StopAtLoggedError : public FrameSink {
public:
    StopAtLoggedError(FrameSink& to, const LoggedErrors& watched) : output(to), errors(watched) {}
    [[nodiscard]] bool write(const float* const* channels, uint32_t frames, std::string& error) override;

private:
    FrameSink& output;
    const LoggedErrors& errors;
};

}  // namespace tonweavehost
