#pragma once
// The PEM text form (RFC 7468) of DER-encoded RSA keys, exported for callers of the library.
// Thread: any.
#include "foundation/Export.h"

namespace Fulgor {

// The PEM form of DER bytes: the marker lines of an RSA private key in PKCS #1 form
// (privateKey) or of a public key, the base64 in lines of 64 characters, a terminating zero.
// A new text freed by the caller with free(), or null for a negative or too large length or when
// memory fails.
[[nodiscard]] FULGOR_EXPORT char* DERtoPEM(const unsigned char* der, int length, bool privateKey);

}  // namespace Fulgor
