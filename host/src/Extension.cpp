/*
 * Supplies default start and stop steps that do nothing and report success.
 */
#include "tonweave/Extension.h"

namespace tonweave {

Extension::Extension() : TonweaveObject("extension") {}
Extension::~Extension() = default;
Result<void> Extension::initialize(const TWAnyMap&) { return {}; }
Result<void> Extension::deinitialize() { return {}; }

}  // namespace tonweave
