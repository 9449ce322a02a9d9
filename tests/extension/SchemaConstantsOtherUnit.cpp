// A second translation unit with its own copies of the schema constants.
#include <string>
#include <vector>

#include "tonweave/LogLevels.h"
#include "tonweave/NodeCategories.h"
#include "tonweave/SchemaFields.h"

std::vector<const std::string*> schemaConstantsOfOtherUnit() {
    using namespace tonweave;
    return {&ACTION_FIELD_NAME, &PROPERTY_FIELD_DEFAULT_VALUE, &PROPERTY_UNIT_PERCENT, &CONFIGURATION_FIELD_MIN_VALUE,
            &INHERITED_FROM_FIELD, &TONWEAVE_NODE_NAMESPACE, &NODE_CATEGORY_AUDIO_PROCESSING, &LOG_LEVEL_TRACE};
}
