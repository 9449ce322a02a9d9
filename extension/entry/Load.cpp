// Registers the extension while the library loads. This unit is linked after the factory, the
// node units and the flat C interface, so their static initialisers have run by then.
#include "extension/FulgorExtension.h"
#include "tonweave/LogLevels.h"
#include "tonweave/NodeCategories.h"
#include "tonweave/SchemaFields.h"

namespace {

// An exception here passes out of the library's initialisation, as it would from any load.
const bool registeredAtLoad = (tonweave::extensions::fulgor::FulgorExtension::load(), true);

}  // namespace
