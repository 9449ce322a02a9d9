#pragma once

// Log level names. Each constant has internal linkage: every unit that
// includes this header builds its own copy at load time, and all copies hold the same text.

#include <string>

namespace tonweave {

// Log levels
static const std::string LOG_LEVEL_NONE = "none";
static const std::string LOG_LEVEL_ERROR = "error";
static const std::string LOG_LEVEL_WARNING = "warning";
static const std::string LOG_LEVEL_INFO = "info";
static const std::string LOG_LEVEL_DEBUG = "debug";
static const std::string LOG_LEVEL_TRACE = "trace";

}  // namespace tonweave
