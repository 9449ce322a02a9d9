#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/TestData.h"

// The folders depend one way: the byte-reader interface and the status codes (engine/bytesource/) sit
// under both the decoder and the networking layer, the decoder opens network paths through
// engine/net/, and the extension layer (entry points, factory) builds on the nodes. A folder that
// includes one above it brings back an include cycle.
// The streaming readers of engine/net (the progressive download reader, the HLS reader) read
// through the decoder's local-file reader and frame decoders, so their sources include decoder/;
// the headers the decoder includes from engine/net never do, and the protocol layers below them
// (HTTP, TLS, cryptography) include nothing of the decoder. Nothing of engine/net includes the
// player: the temporary folder that downloads write to is read through foundation's common data.
// Inside engine/net the layers run one way down: the HLS reader over the HTTP client, over TLS,
// over the certificate reader, over the cryptography; the sockets and the text coding at net's
// top sit under all of them (the progressive download reader beside them sits over HTTP).
namespace {

struct ForbiddenInclude {
    const char* folder;  // under the source root
    const char* prefix;  // include path it must not use
    bool headersHere = false;  // only the folder's own headers, not its subfolders
};

constexpr ForbiddenInclude kRules[] = {
    {"engine/bytesource", "decoder/"},
    {"engine/bytesource", "net/"},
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

// engine/net's layers from the top down: each includes nothing of the layers above it.
struct NetLayer {
    const char* folder;  // under the source root
    const char* includePrefix;
};

constexpr NetLayer kNetLayers[] = {
    {"engine/net/hls", "net/hls/"},   {"engine/net/http", "net/http/"},
    {"engine/net/tls", "net/tls/"},   {"engine/net/x509", "net/x509/"},
    {"engine/net/crypto", "net/crypto/"},
};

// The bottom: the files at net's top whose names start so (sockets, URL and ASCII coding, the
// temporary files).
constexpr const char* kNetBottomStems[] = {"net", "url", "ascii", "temporaryFile"};

bool includesAny(const std::string& text, const NetLayer* layers, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (text.find(std::string("#include \"") + layers[i].includePrefix) != std::string::npos) return true;
    return false;
}

bool isNetBottomFile(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    for (const char* stem : kNetBottomStems)
        if (name.rfind(stem, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(EngineLayering, LowerFoldersIncludeNothingAboveThem) {
    for (const auto& rule : kRules) {
        ASSERT_TRUE(std::filesystem::is_directory(fulgortest::sourceDir() + "/" + rule.folder));
        EXPECT_EQ(firstOffendingFile(rule), "") << rule.folder << " includes " << rule.prefix;
    }
}

TEST(EngineLayering, NetLayersIncludeOnlyDownward) {
    constexpr size_t numLayers = std::size(kNetLayers);
    for (size_t layer = 0; layer < numLayers; ++layer) {
        const std::filesystem::path folder = fulgortest::sourceDir() + "/" + kNetLayers[layer].folder;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_FALSE(includesAny(fulgortest::readFile(entry.path().string()), kNetLayers, layer))
                << entry.path() << " includes a layer above " << kNetLayers[layer].folder;
        }
    }
    const std::filesystem::path top = fulgortest::sourceDir() + "/engine/net";
    int bottomFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(top)) {
        if (!entry.is_regular_file() || !isNetBottomFile(entry.path())) continue;
        ++bottomFiles;
        EXPECT_FALSE(includesAny(fulgortest::readFile(entry.path().string()), kNetLayers, numLayers))
            << entry.path() << " sits under every layer of engine/net but includes one";
    }
    EXPECT_GT(bottomFiles, 0);
}
