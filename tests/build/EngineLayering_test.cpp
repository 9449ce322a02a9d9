#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestData.h"

// The folders depend one way: the byte-reader interface and the status codes (engine/io/) sit
// under both the decoder and the networking layer, the decoder opens network paths through
// engine/net/, and the extension layer (entry points, factory) builds on the nodes. A folder that
// includes one above it brings back an include cycle.
// The streaming readers of engine/net (the progressive download reader, the HLS reader) read
// through the decoder's local-file reader and frame decoders, so their sources include decoder/;
// the headers the decoder includes from engine/net never do, and the protocol layers below them
// (HTTP, TLS, cryptography) include nothing of the decoder. Nothing of engine/net includes the
// player: the temporary folder that downloads write to is read through foundation's common data.
namespace {

struct ForbiddenInclude {
    const char* folder;  // under the source root
    const char* prefix;  // include path it must not use
    bool headersHere = false;  // only the folder's own headers, not its subfolders
};

constexpr ForbiddenInclude kRules[] = {
    {"engine/io", "decoder/"},
    {"engine/io", "net/"},
    {"engine/net", "decoder/", true},
    {"engine/net", "player/"},
    {"engine/net/http", "decoder/"},
    {"engine/net/tls", "decoder/"},
    {"engine/net/crypto", "decoder/"},
    {"nodes", "extension/"},
};

std::string firstOffendingFile(const ForbiddenInclude& rule) {
    const std::filesystem::path folder = fulgortest::sourceDir() + "/" + rule.folder;
    const std::string needle = std::string("#include \"") + rule.prefix;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        if (rule.headersHere && (entry.path().parent_path() != folder || entry.path().extension() != ".h")) continue;
        if (fulgortest::readFile(entry.path().string()).find(needle) != std::string::npos)
            return entry.path().string();
    }
    return {};
}

}  // namespace

TEST(EngineLayering, LowerFoldersIncludeNothingAboveThem) {
    for (const auto& rule : kRules) {
        ASSERT_TRUE(std::filesystem::is_directory(fulgortest::sourceDir() + "/" + rule.folder));
        EXPECT_EQ(firstOffendingFile(rule), "") << rule.folder << " includes " << rule.prefix;
    }
}
