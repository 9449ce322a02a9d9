// Fulgor::json against Python's json module: random valid documents are parsed and printed by us
// (compact and formatted), and Python checks that both printouts hold the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/Json.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using Fulgor::json;

namespace {

constexpr int documentCount = 400;

bool writeFile(const std::string& path, const char* text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

TEST(JsonReference, PrintoutsMatchPythonJson) {
    FULGOR_REQUIRE(fulgortest::runCommand("/usr/bin/python3 -c 'import json' 2>/dev/null") == 0,
                   "/usr/bin/python3 with its json module");
    const std::string dir = fulgortest::makeTempDir("json-reference");
    ASSERT_FALSE(dir.empty());
    const std::string script = fulgortest::sourceDir() + "/tests/core/json_reference.py";
    ASSERT_EQ(fulgortest::runCommand("/usr/bin/python3 '" + script + "' generate '" + dir + "' " +
                                     std::to_string(documentCount) + " 20261214"),
              0);

    for (int i = 0; i < documentCount; i++) {
        const std::string base = dir + "/doc_" + std::to_string(i);
        const std::string text = fulgortest::readFile(base + ".json");
        json* tree = json::parse(text.c_str(), nullptr, true);
        ASSERT_NE(tree, nullptr) << base << ".json: " << text;
        char* compact = tree->print(false);
        char* pretty = tree->print(true);
        ASSERT_NE(compact, nullptr);
        ASSERT_NE(pretty, nullptr);
        ASSERT_TRUE(writeFile(base + ".compact", compact));
        ASSERT_TRUE(writeFile(base + ".pretty", pretty));
        // Minifying the formatted printout gives back the compact one (the printer adds white
        // space only between tokens).
        std::string minified = pretty;
        json::minify(minified.data());
        EXPECT_STREQ(minified.c_str(), compact) << base;
        std::free(compact);
        std::free(pretty);
        tree->dealloc();
    }
    EXPECT_EQ(fulgortest::runCommand("/usr/bin/python3 '" + script + "' check '" + dir + "' " +
                                     std::to_string(documentCount)),
              0);
    fulgortest::runCommand("rm -rf '" + dir + "'");
}

}  // namespace
