#pragma once

#include <functional>
#include <string>

#include "tonweave/Visibility.h"

namespace tonweave {

// The host's log. Lines go to standard error as "[level] message" unless a handler is set.
// Levels, from quiet to verbose: "none", "error", "warning", "info", "debug", "trace"; the
// default is "warning". Any thread; writing a line allocates and takes a lock.
class TONWEAVE_API Logger {
public:
    using Handler = std::function<void(const std::string& level, const std::string& message)>;

    static void error(const std::string& message);
    static void warning(const std::string& message);
    static void info(const std::string& message);
    static void debug(const std::string& message);

    // An unknown level name is ignored.
    static void setLevel(const std::string& level);
    // An empty handler restores standard error.
    static void setHandler(Handler handler);
};

}  // namespace tonweave
