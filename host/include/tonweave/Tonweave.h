#pragma once

#include <string>

#include "tonweave/Result.h"
#include "tonweave/TWAny.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// Host values, addressed by object id and key. The host's own object "tonweave" answers
// "tempDirPath": the directory for temporary files (the system's temporary directory at start).
// Setting it to another text points it elsewhere; setting it to "" leaves the host without one,
// and getValue then answers an error.
class TONWEAVE_API Tonweave {
public:
    static Result<TWAny> getValue(const std::string& objectId, const std::string& key);
    static Result<void> setValue(const std::string& objectId, const std::string& key, const TWAny& value);
};

}  // namespace tonweave
