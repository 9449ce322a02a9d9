// Fulgor::json: parsing rules, printing, minify, lookups and editing.
#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using Fulgor::json;

namespace {

// A Tree owns its node and, through dealloc, the children and the siblings that follow it. Wrap a
// root or a detached node; one still linked into another tree would be released twice.
struct TreeDeleter {
    void operator()(json* node) const {
        if (node != nullptr) node->dealloc();
    }
};
using Tree = std::unique_ptr<json, TreeDeleter>;

// print hands back a heap block that the caller must free, so the text is copied into a string
// before std::free. The marker for a null result lets a comparison fail with a readable message
// instead of building a string from null.
std::string printed(json* node, bool formatted = false) {
    char* text = node->print(formatted);
    if (text == nullptr) return "<print failed>";
    std::string result(text);
    std::free(text);
    return result;
}

// Compact rendering of a parse, or "<null>" when the parse fails.
std::string parsedAndPrinted(const std::string& text, bool requireEnd) {
    // The Tree keeps the node alive while it is printed and releases it on return. A null result
    // skips printing, since there is no node to call print on.
    Tree tree(json::parse(text.c_str(), nullptr, requireEnd));
    return tree ? printed(tree.get()) : "<null>";
}

// One row of the table below. With requireEnd set, anything but white space after the value makes
// the parse fail: "0123" gives 0 without it, because the integer stops after the leading zero, and
// "<null>" with it.
struct ParseCase {
    const char* name;
    const char* text;
    bool requireEnd;
    const char* expected;  // compact print of the result, or "<null>" for a failed parse
};

// Integer nodes print with %lld and double nodes with %f/%e, so the expected text also pins down
// the node types.
const ParseCase parseCases[] = {
    {"number rules", "[1, 2.5, -0, 1.0, 2e3, 1e-18]", true, "[1,2.500000,0,1,2000,0.000000e+00]"},
    {"1e-17 is the last place that counts", "1e-17", true, "1.000000e-17"},
    {"fraction zeros make an integer", "2.50e1", true, "25"},
    {"exponent past the digits", "1.5e2", true, "150"},
    {"negative zero double", "-0.0", true, "0"},
    {"negative fraction without integer digits", "-.5", true, "-0.500000"},
    {"lone minus is zero", "-", true, "0"},
    {"minus and point is zero", "-.", true, "0"},
    {"point without digits", "1.", true, "1"},
    {"exponent letter without digits", "7e", true, "7"},
    {"exponent sign without digits", "7e+", true, "7"},
    {"leading point fails", ".5", true, "<null>"},
    {"leading plus fails", "+1", true, "<null>"},
    {"leading zero ends the integer", "0123", false, "0"},
    {"leading zero with require end", "0123", true, "<null>"},
    {"44 digits saturate", "12345678901234567890123456789012345678901234", true, "9223372036854775807"},
    {"44 digits negative", "-12345678901234567890123456789012345678901234", true,
     "-9223372036854775808"},
    {"44 digits leave the fraction", "12345678901234567890123456789012345678901234.5", true, "<null>"},
    {"too many fraction digits", "1.123456789012345678901234567890123456789012345", true,
     "1.797693e+308"},
    {"20 digits saturate instead of wrapping", "99999999999999999999", true, "9223372036854775807"},
    {"smallest integer is exact", "-9223372036854775808", true, "-9223372036854775808"},
    {"one past the smallest saturates", "-9223372036854775809", true, "-9223372036854775808"},
    {"huge exponent saturates", "3e99999999999999", true, "9223372036854775807"},
    {"zero with huge exponent", "0e99999999999999", true, "0"},
    {"huge negative exponent", "5e-99999999999999", true, "0.000000e+00"},
    {"integer part beyond 64 bits with a fraction", "123456789012345678901234.5", true,
     "1.234568e+23"},
    {"first member with a key wins", "{\"a\":1,\"A\":2}", true, "{\"a\":1}"},
    {"trailing comma in array", "[1,]", true, "<null>"},
    {"trailing comma in object", "{\"a\":1,}", true, "<null>"},
    {"unquoted key", "{a:1}", true, "<null>"},
    {"missing colon", "{\"a\" 1}", true, "<null>"},
    {"missing comma", "[1 2]", true, "<null>"},
    {"unclosed array", "[1,2", true, "<null>"},
    {"literal prefix", "nullx", false, "null"},
    {"literal prefix with require end", "nullx", true, "<null>"},
    {"literals", "[true,false,null]", true, "[true,false,null]"},
    {"control bytes are white space", "\x01[\x1f" "1\x02,\x7f]", true, "<null>"},
    {"control bytes are white space 2", "\x01[\x1f" "1\x02,\x20" "2]\x0b", true, "[1,2]"},
    {"empty text", "", false, "<null>"},
    {"only white space", " \n\t", false, "<null>"},
    {"empty containers", "[{},[],\"\"]", true, "[{},[],\"\"]"},
    {"unterminated string runs to the end", "\"abc", true, "\"abc\""},
    {"escaped quote", "\"a\\\"b\"", true, "\"a\\\"b\""},
    {"escaped slash and unknown escape", "\"\\/\\q\"", true, "\"/q\""},
    {"backslash at the very end", "\"ab\\", true, "\"ab\""},
    {"simple escapes", "\"\\b\\f\\n\\r\\t\"", true, "\"\\b\\f\\n\\r\\t\""},
    {"surrogate pair", "\"\\uD83D\\uDE00\"", true, "\"\xF0\x9F\x98\x80\""},
    {"lower-case hex", "\"\\ud83d\\ude00\"", true, "\"\xF0\x9F\x98\x80\""},
    {"code point zero adds nothing", "\"a\\u0000b\"", true, "\"ab\""},
    {"two-byte code point", "\"\\u00e9\"", true, "\"\xC3\xA9\""},
    {"three-byte code point", "\"\\u20AC\"", true, "\"\xE2\x82\xAC\""},
    {"lone low surrogate", "\"x\\uDC00y\"", true, "\"xy\""},
    {"high surrogate alone", "\"x\\uD800y\"", true, "\"xy\""},
    {"high surrogate then no low surrogate", "\"x\\uD800\\u0041y\"", true, "\"xy\""},
    {"high surrogate then bad hex", "\"x\\uD800\\uZZZZy\"", true, "\"xy\""},
    {"bad hex is skipped", "\"x\\uZZZZy\"", true, "\"xy\""},
    {"short unicode escape at the end", "\"x\\u12", true, "\"x\""},
    {"unicode escape cut by the closing quote", "\"\\u1\"abcdefgh\"", false, "\"\""},
    {"unicode escape swallowing an escaped quote", "[\"\\u12\\\"ab\",1]", true, "[\"ab\",1]"},
};

class JsonParseTable : public ::testing::TestWithParam<ParseCase> {};

// Parse and print are checked together, so a row fails if either goes wrong. For the surrogate
// pair D83D DE00 the parser must join 0x3D and 0x200 as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// which is F0 9F 98 80 in UTF-8.
TEST_P(JsonParseTable, ParsesAndPrints) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parsedAndPrinted(c.text, c.requireEnd), c.expected) << c.name << ": " << c.text;
}

// The rows are copied in as parameters, so adding a row to parseCases adds a test.
INSTANTIATE_TEST_SUITE_P(Cases, JsonParseTable, ::testing::ValuesIn(parseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& caseInfo) {
                             // Test names may hold only letters, digits and underscores, which the
                             // row names break with their spaces and hyphens. The index counts
                             // from zero, so inserting a row renumbers those after it; the failure
                             // message still shows the row's own name.
                             return "case" + std::to_string(caseInfo.index);
                         });

TEST(Json, NumberNodeTypesAndValues) {
    Tree tree(json::parse("[1, 2.5, -0, 1.0, 2e3, 1e-18]", nullptr, true));
    ASSERT_TRUE(tree);
    // The type follows the value, not the spelling: 1.0 and 2e3 have no fraction left and become
    // integers. 1e-18 needs an 18th decimal place, one more than counts, so its value drops to
    // zero while the node stays a double.
    const json::jtype types[] = {json::JSON_Integer, json::JSON_Double,  json::JSON_Integer,
                                 json::JSON_Integer, json::JSON_Integer, json::JSON_Double};
    ASSERT_EQ(tree->getArraySize(), 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(tree->atIndex(i)->type, types[i]) << i;
    EXPECT_EQ(tree->atIndex(4)->intValue, 2000);
    EXPECT_EQ(tree->atIndex(5)->doubleValue, 0.0);
    EXPECT_EQ(tree->atIndex(1)->doubleValue, 2.5);
}

// The first text has 20 fraction digits. Cutting it after the 17th leaves exactly the second text,
// so both must give the same double.
TEST(Json, OnlySeventeenFractionDigitsCount) {
    Tree longer(json::parse("0.12345678901234567891", nullptr, true));
    Tree cut(json::parse("0.12345678901234567", nullptr, true));
    Tree different(json::parse("0.12345678901234568", nullptr, true));
    ASSERT_TRUE(longer && cut && different);
    EXPECT_EQ(longer->type, json::JSON_Double);
    EXPECT_EQ(longer->doubleValue, cut->doubleValue);
    // A tolerance is used here because the parser's arithmetic may round differently from the
    // compiler's conversion of the literal.
    EXPECT_NEAR(longer->doubleValue, 0.12345678901234567, 1e-16);
    // These two differ in the 17th place, the last one that counts, so the digit must not be lost.
    EXPECT_NE(different->doubleValue, cut->doubleValue);
}

TEST(Json, ParseEndPositions) {
    const char* text = "nullx";
    const char* end = nullptr;
    Tree tree(json::parse(text, &end, false));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->type, json::JSON_Null);
    // The literal takes four characters, so the end points at the x that was left unread.
    EXPECT_EQ(end, text + 4);

    const char* untouched = text;
    // The same text now fails, because the x stands where the text should end.
    EXPECT_EQ(json::parse(text, &untouched, true), nullptr);
    EXPECT_EQ(untouched, text);  // unchanged on failure

    const char* spaced = " [1] \n ";
    Tree withEnd(json::parse(spaced, &end, true));
    ASSERT_TRUE(withEnd);
    // With requireEnd the white space after the value is consumed too, so the end is the
    // terminator, 7 characters in.
    EXPECT_EQ(end, spaced + std::strlen(spaced));
    Tree withoutEnd(json::parse(spaced, &end, false));
    // Without requireEnd the parse stops right behind the closing bracket: one space plus the
    // three characters of [1] make 4.
    EXPECT_EQ(end, spaced + 4);

    // The integer part has 44 digits, at which point reading stops before the fraction. The parse
    // still succeeds because requireEnd is off; with it on, the rest of the text would make it
    // fail, as a row of the table shows.
    const char* digits = "12345678901234567890123456789012345678901234.5e3";
    Tree saturated(json::parse(digits, &end, false));
    ASSERT_TRUE(saturated);
    EXPECT_STREQ(end, ".5e3");  // the number ends after the integer digits
}

TEST(Json, NullTextFails) { EXPECT_EQ(json::parse(nullptr, nullptr, false), nullptr); }

TEST(Json, NestingLimitFailsCleanly) {
    // Builds balanced arrays, so nested(2) is "[[]]". Being well formed, such a text can fail only
    // because of its depth.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit is inclusive: maxParseDepth levels parse and one more does not.
    EXPECT_NE(parsedAndPrinted(nested(json::maxParseDepth), true), "<null>");
    EXPECT_EQ(parsedAndPrinted(nested(json::maxParseDepth + 1), true), "<null>");
    // Far deeper than any stack would survive without the limit.
    EXPECT_EQ(parsedAndPrinted(std::string(200000, '['), false), "<null>");
    // Objects must count toward the limit as arrays do. These 100000 levels are never closed, so
    // the text is invalid anyway; what matters is that the parser returns instead of exhausting
    // the stack.
    std::string objects;
    for (int i = 0; i < 100000; i++) objects += "{\"a\":";
    EXPECT_EQ(parsedAndPrinted(objects, false), "<null>");
}

TEST(Json, PrintsFormattedExample) {
    Tree tree(json::parse("{\"x\":1,\"y\":[1,2],\"z\":{\"w\":null}}", nullptr, true));
    ASSERT_TRUE(tree);
    // Members go on lines of their own with one tab per level, while an array holding just scalars
    // stays on one line with spaces inside its brackets.
    EXPECT_EQ(printed(tree.get(), true),
              "{\n\t\"x\": 1,\n\t\"y\": [ 1, 2 ],\n\t\"z\": {\n\t\t\"w\": null\n\t}\n}");
    EXPECT_EQ(printed(tree.get(), false), "{\"x\":1,\"y\":[1,2],\"z\":{\"w\":null}}");
}

TEST(Json, PrintsFormattedArraysOfContainers) {
    // Mixing an object, a scalar and an array shows that one container among the elements is
    // enough to spread the whole array over several lines.
    Tree tree(json::parse("[{\"a\":[]},2,[3]]", nullptr, true));
    ASSERT_TRUE(tree);
    // Container elements indent themselves, scalar elements are written without indentation.
    EXPECT_EQ(printed(tree.get(), true), "[\n\t{\n\t\t\"a\": []\n\t},\n2,\n\t[ 3 ]\n]");
    Tree empty(json::parse("{\"a\":{},\"b\":[]}", nullptr, true));
    // Empty containers stay closed up as {} and [] even in formatted output.
    EXPECT_EQ(printed(empty.get(), true), "{\n\t\"a\": {},\n\t\"b\": []\n}");
}

// The notation depends on magnitude, ignoring the sign. 1e-6 and 1e9 still print in plain form,
// while 9.9e-7 and -2e9 lie outside that range and get an exponent. Zero also takes the exponent
// form when it is stored as a double.
TEST(Json, PrintsNumbers) {
    struct {
        double value;
        const char* text;
    } cases[] = {{0.0, "0.000000e+00"}, {2.5, "2.500000"},          {1e9, "1000000000.000000"},
                 {1e-6, "0.000001"},    {9.9e-7, "9.900000e-07"},   {-2e9, "-2.000000e+09"},
                 {-0.25, "-0.250000"},  {1e300, "1.000000e+300"}};
    for (const auto& c : cases) {
        Tree node(json::createDouble(c.value));
        EXPECT_EQ(printed(node.get()), c.text) << c.value;
    }
    // The smallest value has no positive counterpart in long long, so printing it by negating
    // first would overflow.
    Tree smallest(json::createInteger(std::numeric_limits<long long>::min()));
    EXPECT_EQ(printed(smallest.get()), "-9223372036854775808");
}

TEST(Json, PrintsStringEscapes) {
    Tree node(json::createString("q\"b\\/\x01\x1f\x7f\b\t\n\f\r"));
    EXPECT_EQ(printed(node.get()), "\"q\\\"b\\\\/\\u0001\\u001f\x7f\\b\\t\\n\\f\\r\"");
    // Well-formed UTF-8 is copied; stray bytes become the two-byte form of their value.
    Tree utf8(json::createString("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(printed(utf8.get()), "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
    // FF becomes C3 BF, the UTF-8 form of U+00FF. The cut sequence E2 82 is treated byte by byte,
    // giving C3 A2 and C2 82. The literal is split because a following b or c would be read as
    // another hex digit.
    Tree stray(json::createString("a\xFF" "b\xC3" "c\xE2\x82"));
    EXPECT_EQ(printed(stray.get()), "\"a\xC3\xBF" "b\xC3\x83" "c\xC3\xA2\xC2\x82\"");
    // A null text still yields a string node, which prints as null without quotes. The same holds
    // for an object member, whose key is escaped like any string.
    Tree nullText(json::createString(nullptr));
    ASSERT_TRUE(nullText);
    EXPECT_EQ(printed(nullText.get()), "null");
    Tree object(json::createObject());
    object->addToObject("k\"ey", json::createString(nullptr));
    EXPECT_EQ(printed(object.get()), "{\"k\\\"ey\":null}");
}

TEST(Json, PrintGrowsPastTheFirstBlock) {
    std::string big(10000, 'x');
    Tree array(json::createArray());
    for (int i = 0; i < 5; i++) array->addToArray(json::createString(big.c_str()));
    const std::string text = printed(array.get());
    // Five strings of 10000 characters with two quotes each, plus four commas and two brackets: 5
    // * 10002 + 6 = 50016.
    EXPECT_EQ(text.size(), 5 * (big.size() + 2) + 6);
    Tree reparsed(json::parse(text.c_str(), nullptr, true));
    ASSERT_TRUE(reparsed);
    // The last element was written after the most text, so it shows that earlier output and later
    // writes both survived the growth of the buffer.
    EXPECT_EQ(std::string(reparsed->atIndex(4)->stringValue), big);
}

TEST(Json, Minify) {
    struct {
        const char* input;
        const char* output;
    } cases[] = {
        {" { \"a key\" : 1 /* comment */ } ", "{\"a key\":1}"},
        {"[1, // line comment\n 2]\r\n", "[1,2]"},
        {"\"a \\\" b // c\" /* unterminated", "\"a \\\" b // c\""},
        {"[1] // to the end", "[1]"},
        {"\"unterminated \\", "\"unterminated \\"},
        {"/**/x/*/ y */z", "xz"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // minify shortens the text in place, so it needs a writable copy. The string's size() does
        // not change, which is why the comparison goes through c_str() and stops at the new
        // terminator.
        std::string buffer = c.input;
        json::minify(buffer.data());
        EXPECT_STREQ(buffer.c_str(), c.output) << c.input;
    }
    json::minify(nullptr);
}

TEST(Json, CaseBlindLookups) {
    Tree tree(json::parse(
        "{\"Stems\":[{\"Name\":\"drums\",\"color\":\"#ff0000\"}],\"mastering_dsp\":{\"compressor\":"
        "{\"enabled\":true,\"ratio\":3,\"dry_wet\":0.5}},\"version\":1}",
        nullptr, false));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->atKey("stems"), tree->atKey("STEMS"));
    // The std::string on the right makes this a comparison of characters; two plain char pointers
    // would be compared by address.
    EXPECT_EQ(tree->arrayAtKey("stems")->atIndex(0)->stringAtKey("name")->stringValue,
              std::string("drums"));
    // The recursive lookups take one key per level and a closing nullptr, which ends the variable
    // argument list and must not be left out.
    EXPECT_EQ(tree->boolAtKeyRecursive("MASTERING_DSP", "Compressor", "ENABLED", nullptr)->boolValue, 1);
    EXPECT_EQ(tree->intAtKeyRecursive("mastering_dsp", "compressor", "ratio", nullptr)->intValue, 3);
    EXPECT_EQ(tree->doubleAtKeyRecursive("mastering_dsp", "compressor", "dry_wet", nullptr)->doubleValue,
              0.5);
    EXPECT_EQ(tree->atKeyRecursive("mastering_dsp", "missing", "ratio", nullptr), nullptr);
    // The path exists, but "enabled" holds a boolean, so the integer lookup returns null instead
    // of converting it.
    EXPECT_EQ(tree->intAtKeyRecursive("mastering_dsp", "compressor", "enabled", nullptr), nullptr);
    EXPECT_EQ(tree->atKeyWithTypeRecursive(json::JSON_Object, "mastering_dsp", nullptr),
              tree->atKey("mastering_dsp"));
    // getArraySize counts the members of an object as well: enabled, ratio and dry_wet.
    EXPECT_EQ(tree->objectAtKeyRecursive("mastering_dsp", "compressor", nullptr)->getArraySize(), 3);
    EXPECT_EQ(tree->stringAtKey("version"), nullptr);
    EXPECT_NE(tree->intAtKey("version"), nullptr);
    EXPECT_EQ(tree->atKey("stem"), nullptr);  // prefixes do not match
    EXPECT_EQ(tree->nullAtKey("version"), nullptr);
}

TEST(Json, TypedLookupExaminesOnlyTheFirstMatch) {
    // "k" and "K" are the same key to a lookup. Parsing a text with both would keep the first
    // alone, so the members are added by hand.
    Tree object(json::createObject());
    object->addToObject("k", json::createInteger(1));
    object->addToObject("K", json::createString("second"));
    object->addToObject("s", json::createString(nullptr));
    // The first match is an integer, and the search does not go on to the string stored under "K".
    EXPECT_EQ(object->stringAtKey("k"), nullptr);
    EXPECT_NE(object->intAtKey("K"), nullptr);
    EXPECT_EQ(object->stringAtKey("s"), nullptr);  // a string must have a text
    // The comparison yields true when the lookup returns null, so this expects null: the string
    // type alone is not enough without a text.
    EXPECT_NE(object->atKeyWithType("s", json::JSON_String) == nullptr, false);
    EXPECT_NE(object->atKey("s"), nullptr);
}

TEST(Json, IndexLookups) {
    Tree array(json::parse("[10,20,30]", nullptr, true));
    // A negative index is taken as the first element, whereas an index past the end, such as 3
    // here, gives null.
    EXPECT_EQ(array->atIndex(-5)->intValue, 10);
    EXPECT_EQ(array->atIndex(0)->intValue, 10);
    EXPECT_EQ(array->atIndex(2)->intValue, 30);
    EXPECT_EQ(array->atIndex(3), nullptr);
    Tree object(json::parse("{\"a\":1,\"b\":2}", nullptr, true));
    EXPECT_EQ(object->getArraySize(), 2);
    EXPECT_STREQ(object->atIndex(1)->key, "b");
}

TEST(Json, EditingArrays) {
    // The temporary list lives until the end of this statement, long enough for the call to read
    // its four numbers.
    Tree array(json::createIntArray(std::initializer_list<int>{1, 2, 3, 4}.begin(), 4));
    array->addToArray(nullptr);
    array->deleteFromArray(-1);  // first
    EXPECT_EQ(printed(array.get()), "[2,3,4]");
    // Detaching passes ownership to the caller. The cleared links matter because dealloc follows
    // next, and a stale one would release elements still in the array.
    json* detached = array->detachFromArray(1);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->next, nullptr);
    EXPECT_EQ(detached->prev, nullptr);
    EXPECT_EQ(printed(array.get()), "[2,4]");
    // Adding the node hands ownership back to the array, so it must not be released separately.
    array->addToArray(detached);
    EXPECT_EQ(printed(array.get()), "[2,4,3]");
    EXPECT_EQ(array->atIndex(2)->prev, array->atIndex(1));
    array->replaceInArray(1, json::createString("x"));
    array->replaceInArray(0, json::createNull());
    array->replaceInArray(2, json::createBool(true));
    EXPECT_EQ(printed(array.get()), "[null,\"x\",true]");
    array->replaceInArray(7, json::createInteger(9));  // no such element: the item is released
    // A null replacement leaves the old element in place.
    array->replaceInArray(0, nullptr);
    EXPECT_EQ(printed(array.get()), "[null,\"x\",true]");
    EXPECT_EQ(array->detachFromArray(3), nullptr);
    array->deleteFromArray(3);
    array->deleteFromArray(2);
    EXPECT_EQ(printed(array.get()), "[null,\"x\"]");
    // Removing the last element must clear its neighbour's next link, or later walks would reach
    // released memory.
    EXPECT_EQ(array->atIndex(1)->next, nullptr);
}

TEST(Json, EditingObjects) {
    Tree object(json::createObject());
    json* item = json::createInteger(1);
    object->addToObject("one", item);
    object->addToObject("two", json::createInteger(2));
    json* rekeyed = json::createInteger(3);
    object->addToObject("old", rekeyed);
    // The returned pointer can be dropped because rekeyed still refers to the same node. Without
    // this step the node would be linked in twice.
    object->detachFromObject("OLD");
    object->addToObject("three", rekeyed);  // its old key is released and replaced
    EXPECT_EQ(printed(object.get()), "{\"one\":1,\"two\":2,\"three\":3}");
    // The replacement keeps the member's position but takes the spelling passed in, so "two"
    // becomes "TWO" in the middle of the object.
    object->replaceInObject("TWO", json::createString("2"));
    EXPECT_EQ(printed(object.get()), "{\"one\":1,\"TWO\":\"2\",\"three\":3}");
    object->replaceInObject("four", json::createInteger(4));  // released, nothing changes
    object->deleteFromObject("One");
    object->deleteFromObject("missing");
    EXPECT_EQ(printed(object.get()), "{\"TWO\":\"2\",\"three\":3}");
    // A detached member keeps its key and now belongs to the test, which has to release it.
    json* taken = object->detachFromObject("three");
    ASSERT_NE(taken, nullptr);
    EXPECT_STREQ(taken->key, "three");
    taken->dealloc();
    EXPECT_EQ(object->detachFromObject("three"), nullptr);
}

TEST(Json, ReferencesShareAndOwnOnlyTheirKey) {
    Tree shared(json::parse("{\"list\":[1,2],\"name\":\"n\"}", nullptr, true));
    Tree holder(json::createObject());
    // The reference is a new node with its own key that borrows the children of the shared root,
    // so shared must outlive holder.
    holder->addReferenceToObject("alias", shared.get());
    holder->addReferenceToObject("text", shared->atKey("name"));
    Tree array(json::createArray());
    array->addReferenceToArray(shared->atKey("list"));
    array->addReferenceToArray(nullptr);
    EXPECT_EQ(printed(holder.get()), "{\"alias\":{\"list\":[1,2],\"name\":\"n\"},\"text\":\"n\"}");
    EXPECT_EQ(printed(array.get()), "[[1,2]]");
    EXPECT_EQ(holder->atKey("alias")->child, shared->child);
    // The original has the key "list", but the reference in the array does not take it over.
    EXPECT_EQ(array->atIndex(0)->key, nullptr);
    // Releasing the holders leaves the shared tree intact (ASan catches any double release).
    holder.reset();
    array.reset();
    EXPECT_EQ(printed(shared.get()), "{\"list\":[1,2],\"name\":\"n\"}");
}

TEST(Json, DeallocFollowsTheSiblingChain) {
    json* array = json::parse("[1,\"two\",[3],{\"four\":4}]", nullptr, true);
    ASSERT_NE(array, nullptr);
    json* first = array->child;
    // Without this the array would still point at the elements released by the next line and
    // release them again in its own dealloc.
    array->child = nullptr;
    first->dealloc();  // releases all four elements; the leak checker would report any left
    array->dealloc();
}

TEST(Json, Duplicate) {
    Tree object(json::parse("{\"a\":[1,{\"b\":\"c\"}],\"d\":2.5}", nullptr, true));
    // A shallow copy keeps the type but not the children.
    Tree shallow(object->duplicate(false));
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->type, json::JSON_Object);
    EXPECT_EQ(shallow->child, nullptr);
    Tree deep(object->duplicate(true));
    ASSERT_TRUE(deep);
    EXPECT_EQ(printed(deep.get()), printed(object.get()));
    // Different child pointers show that the deep copy has its own nodes; equal printouts alone
    // would also be true of shared ones.
    EXPECT_NE(deep->atKey("a")->child, object->atKey("a")->child);
    Tree member(object->atKey("d")->duplicate(false));
    EXPECT_STREQ(member->key, "d");
    EXPECT_EQ(member->doubleValue, 2.5);
    EXPECT_EQ(member->next, nullptr);
    // Releasing the copy first and then printing the original proves that the two share nothing.
    deep.reset();
    EXPECT_EQ(printed(object.get()), "{\"a\":[1,{\"b\":\"c\"}],\"d\":2.500000}");
    // A duplicate of a reference owns its copies.
    Tree holder(json::createArray());
    holder->addReferenceToArray(object.get());
    Tree copyOfReference(holder->child->duplicate(true));
    EXPECT_EQ(copyOfReference->isReference, 0);
    // Both the reference and the tree it pointed to are gone before the copy is printed, so any
    // node or text still borrowed would be read after its release.
    holder.reset();
    object.reset();
    EXPECT_EQ(printed(copyOfReference.get()), "{\"a\":[1,{\"b\":\"c\"}],\"d\":2.500000}");
}

TEST(Json, ArrayCreators) {
    const int ints[] = {1, -2};
    const long long longs[] = {std::numeric_limits<long long>::max()};
    const float floats[] = {0.5f, 0.1f};
    const double doubles[] = {1.25};
    const char* texts[] = {"a", nullptr, "c"};
    Tree a(json::createIntArray(ints, 2));
    Tree b(json::createLongLongIntArray(longs, 1));
    Tree c(json::createFloatArray(floats, 2));
    Tree d(json::createDoubleArray(doubles, 1));
    Tree e(json::createStringArray(texts, 3));
    Tree empty(json::createIntArray(ints, 0));
    // A count of zero or less gives an empty array, not null.
    Tree negative(json::createDoubleArray(doubles, -3));
    EXPECT_EQ(printed(a.get()), "[1,-2]");
    EXPECT_EQ(printed(b.get()), "[9223372036854775807]");
    // 0.1f widens to about 0.1000000015, so comparing with the double literal 0.1 would fail.
    EXPECT_EQ(c->atIndex(1)->doubleValue, static_cast<double>(0.1f));  // widened, not rounded
    EXPECT_EQ(c->atIndex(1)->type, json::JSON_Double);
    EXPECT_EQ(printed(d.get()), "[1.250000]");
    EXPECT_EQ(printed(e.get()), "[\"a\",null,\"c\"]");
    EXPECT_EQ(printed(empty.get()), "[]");
    EXPECT_EQ(printed(negative.get()), "[]");
    // The creators must set the backward links too, since editing relies on them.
    EXPECT_EQ(e->atIndex(2)->prev, e->atIndex(1));
}

}  // namespace
