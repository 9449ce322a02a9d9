#pragma once
// The PEM text form (RFC 7468) of DER-encoded RSA keys. Thread: any. The way from DER to PEM,
// DERtoPEM, is declared in DERtoPEM.h.
#include "net/crypto/DERtoPEM.h"

namespace Fulgor {

// Turns PEM text into DER in place: drops the first line (the opening marker), removes every tab,
// line feed and carriage return from the rest and base64-decodes it, stopping at the first
// character outside the alphabet (the first "-" of the closing marker). Blanks are not removed.
// Returns the DER length (the DER starts at text), 0 for a text without a line feed. Never
// allocates.
int PEMtoDER(char* text);

}  // namespace Fulgor
