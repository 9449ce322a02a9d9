// The marker functions by which a host recognises an extension library. They do nothing;
// nothing in the library calls them.
#include "foundation/Export.h"
#include "tonweave/NodeCategories.h"
#include "tonweave/SchemaFields.h"

FULGOR_EXPORT_C void tw_extension_load() {}

FULGOR_EXPORT_C void tw_extension_anchor_UnknownTonweaveExtension() {}
