#pragma once
// Reads a Project Wycheproof vector file (../shared/testdata/crypto-wycheproof) into plain
// records: every string and integer member of a group and of a test, and each test's flags.
#include <map>
#include <string>
#include <vector>

namespace cryptotest {

struct WycheproofTest {
    int id = 0;
    std::string result;  // "valid", "invalid" or "acceptable"
    std::vector<std::string> flags;
    std::map<std::string, std::string> fields;  // strings as they stand, integers in decimal
    bool hasFlag(const std::string& flag) const;
    const std::string& at(const std::string& key) const;
};

struct WycheproofGroup {
    std::map<std::string, std::string> fields;
    std::vector<WycheproofTest> tests;
    const std::string& at(const std::string& key) const;
};

// Groups of a file under crypto-wycheproof/; empty when it cannot be read.
std::vector<WycheproofGroup> loadWycheproof(const std::string& fileName);

}  // namespace cryptotest
