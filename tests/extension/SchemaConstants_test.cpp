/*
 * Checks that constants from the schema headers are separate objects in each translation unit yet
 * hold the same text, by comparing addresses and strings with those another unit returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tonweave/LogLevels.h"
#include "tonweave/NodeCategories.h"
#include "tonweave/SchemaFields.h"

std::vector<const std::string*> schemaConstantsOfOtherUnit();

// Each unit builds its own copy of a constant; every copy holds the same text.
TEST(SchemaConstants, CopiesInTwoUnitsAreDistinctObjectsWithEqualText) {
    using namespace tonweave;
    // The order must match the other unit's list and the expected texts, as all three are paired
    // by index.
    const std::vector<const std::string*> mine = {&ACTION_FIELD_NAME, &PROPERTY_FIELD_DEFAULT_VALUE,
                                                  &PROPERTY_UNIT_PERCENT, &CONFIGURATION_FIELD_MIN_VALUE,
                                                  &INHERITED_FROM_FIELD, &TONWEAVE_NODE_NAMESPACE,
                                                  &NODE_CATEGORY_AUDIO_PROCESSING, &LOG_LEVEL_TRACE};
    const std::vector<const std::string*> theirs = schemaConstantsOfOtherUnit();
    // Stops before the loop, which indexes both lists by the same i.
    ASSERT_EQ(mine.size(), theirs.size());
    const char* expected[] = {"name", "default", "%", "min", "inheritedFrom", "Tonweave", "Audio Processing", "trace"};
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_NE(mine[i], theirs[i]);
        EXPECT_EQ(*mine[i], *theirs[i]);
        EXPECT_EQ(*mine[i], expected[i]);
    }
}
