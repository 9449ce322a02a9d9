#pragma once
// The numbering of hash algorithms that hashes, HMAC, TLS, certificates and RSA share; 0 is none.
#include <cstdint>

namespace Fulgor {

enum hashType : int32_t {
    MD5 = 1,
    SHA1 = 2,
    SHA224 = 3,
    SHA256 = 4,
    SHA384 = 5,
    SHA512 = 6,
};

}  // namespace Fulgor
