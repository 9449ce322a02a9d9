#pragma once
// The PEM text form (RFC 7468) of DER-encoded RSA keys. Thread: any.

namespace Fulgor {

// Turns PEM text into DER in place: drops the first line (the opening marker), removes every tab,
// line feed and carriage return from the rest and base64-decodes it, stopping at the first
// character outside the alphabet (the first "-" of the closing marker). Blanks are not removed.
// Returns the DER length (the DER starts at text), 0 for a text without a line feed. Never
// allocates.
int PEMtoDER(char* text);
// The PEM form of DER bytes: the marker lines of an RSA private key in PKCS #1 form
// (privateKey) or of a public key, the base64 in lines of 64 characters, a terminating zero.
// A new text freed by the caller with free(), or null for a negative or too large length or when
// memory fails.
[[nodiscard]] char* DERtoPEM(const unsigned char* der, int length, bool privateKey);

}  // namespace Fulgor
