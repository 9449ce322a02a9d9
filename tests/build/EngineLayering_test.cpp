#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestData.h"

// The engine folders depend one way: the byte-reader interface and the status codes (io/) sit
// under both the decoder and the networking layer, and the decoder opens network paths through
// net/. A folder that includes one above it brings back an include cycle.
namespace {

struct ForbiddenInclude {
    const char* folder;  // under engine/
    const char* prefix;  // include path it must not use
};

constexpr ForbiddenInclude kRules[] = {
    {"io", "decoder/"},
    {"io", "net/"},
    {"net", "decoder/"},
};

std::string firstOffendingFile(const ForbiddenInclude& rule) {
    const std::filesystem::path folder = fulgortest::sourceDir() + "/engine/" + rule.folder;
    const std::string needle = std::string("#include \"") + rule.prefix;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        if (fulgortest::readFile(entry.path().string()).find(needle) != std::string::npos)
            return entry.path().string();
    }
    return {};
}

}  // namespace

TEST(EngineLayering, LowerFoldersIncludeNothingAboveThem) {
    for (const auto& rule : kRules) {
        ASSERT_TRUE(std::filesystem::is_directory(fulgortest::sourceDir() + "/engine/" + rule.folder));
        EXPECT_EQ(firstOffendingFile(rule), "") << "engine/" << rule.folder << " includes " << rule.prefix;
    }
}
