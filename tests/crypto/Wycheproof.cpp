/*
 * Turns a JSON test vector file into plain records that own their strings. The loader walks
 * groups, then the tests in each, copying scalar members into string maps through one helper. The
 * accessors read those maps and share one lookup.
 */
#include "Wycheproof.h"

#include <algorithm>

#include "foundation/Json.h"
#include "support/TestData.h"

namespace cryptotest {

namespace {

const std::string& lookup(const std::map<std::string, std::string>& fields, const std::string& key) {
    // Static because callers get a reference: an absent key yields this string, which must outlive
    // the call.
    static const std::string empty;
    auto it = fields.find(key);
    return it == fields.end() ? empty : it->second;
}

// Nested arrays and objects are skipped, so the loader walks "tests" and "flags" itself; a
// repeated key keeps its last value.
void readScalars(Fulgor::json* object, std::map<std::string, std::string>& fields) {
    for (Fulgor::json* m = object->child; m; m = m->next) {
        if (!m->key) continue;
        if (m->type == Fulgor::json::JSON_String && m->stringValue) fields[m->key] = m->stringValue;
        if (m->type == Fulgor::json::JSON_Integer) fields[m->key] = std::to_string(m->intValue);
    }
}

}  // namespace

bool WycheproofTest::hasFlag(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}
const std::string& WycheproofTest::at(const std::string& key) const { return lookup(fields, key); }
const std::string& WycheproofGroup::at(const std::string& key) const { return lookup(fields, key); }

std::vector<WycheproofGroup> loadWycheproof(const std::string& fileName) {
    std::vector<WycheproofGroup> groups;
    const std::string text = fulgortest::readFile(fulgortest::testDataPath("crypto-wycheproof/" + fileName));
    if (text.empty()) return groups;
    Fulgor::json* root = Fulgor::json::parse(text.c_str());
    if (!root) return groups;
    Fulgor::json* list = root->arrayAtKey("testGroups");
    // Without a "testGroups" array the loop does not run and the result is empty.
    for (Fulgor::json* g = list ? list->child : nullptr; g; g = g->next) {
        WycheproofGroup group;
        readScalars(g, group.fields);
        Fulgor::json* tests = g->arrayAtKey("tests");
        for (Fulgor::json* t = tests ? tests->child : nullptr; t; t = t->next) {
            WycheproofTest test;
            readScalars(t, test.fields);
            // An integer tcId of 37 was stored as "37" and is converted back here.
            test.id = std::stoi(test.at("tcId"));
            test.result = test.at("result");
            Fulgor::json* flags = t->arrayAtKey("flags");
            for (Fulgor::json* f = flags ? flags->child : nullptr; f; f = f->next)
                if (f->type == Fulgor::json::JSON_String && f->stringValue) test.flags.emplace_back(f->stringValue);
            group.tests.push_back(std::move(test));
        }
        groups.push_back(std::move(group));
    }
    // Freed only now, because the loops follow pointers into the tree; the records hold copies.
    root->dealloc();
    return groups;
}

}  // namespace cryptotest
