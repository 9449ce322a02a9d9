#pragma once

// Node namespace and categories. Each constant has internal linkage: every unit that
// includes this header builds its own copy at load time, and all copies hold the same text.

#include <string>

namespace tonweave {

// Node namespace
static const std::string TONWEAVE_NODE_NAMESPACE = "Tonweave";

// Node categories
static const std::string NODE_CATEGORY_AUDIO_PROCESSING = "Audio Processing";
static const std::string NODE_CATEGORY_MIXING = "Mixing";
static const std::string NODE_CATEGORY_MUSIC = "Music";
static const std::string NODE_CATEGORY_VOICE = "Voice";
static const std::string NODE_CATEGORY_GENERATION = "Generation";
static const std::string NODE_CATEGORY_ANALYSIS = "Analysis";
static const std::string NODE_CATEGORY_EFFECTS = "Effects";
static const std::string NODE_CATEGORY_UTILITY = "Utility";
static const std::string NODE_CATEGORY_AI = "AI";
static const std::string NODE_CATEGORY_RTC = "RTC";

}  // namespace tonweave
