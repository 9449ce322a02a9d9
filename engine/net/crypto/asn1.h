#pragma once
// ASN.1 DER reader (ITU-T X.690) for certificates and RSA keys.
//
// IMPLEMENTATION NOTES
// - Readers work on a cursor (a pointer to the next unread byte, passed by address so readers
//   advance it) and the end of the range they may read; every reader fails when fewer bytes
//   remain than it needs, in particular at the end. Lengths are checked against the bytes left
//   in subtraction form, so no pointer is ever formed past `end`.
// - Only single-byte tags and definite lengths of at most four length bytes are supported; DER
//   minimality of lengths and integers is not enforced.
// - Nothing is copied: results point into the caller's bytes, which must outlive them. The one
//   allocation is the list of ASN1GetSequence, freed with ASN1FreeSequence.
//
// Thread: any; no shared state. Only ASN1GetSequence and ASN1GetBigInt allocate.
#include <cstdint>

#include "net/crypto/hasher.h"

namespace Fulgor {

struct bignum;

// Tag bytes of the universal types the readers know.
namespace asn1 {
constexpr uint32_t kBoolean = 0x01;
constexpr uint32_t kInteger = 0x02;
constexpr uint32_t kBitString = 0x03;
constexpr uint32_t kOctetString = 0x04;
constexpr uint32_t kNull = 0x05;
constexpr uint32_t kOid = 0x06;
constexpr uint32_t kSequence = 0x30;
constexpr uint32_t kSet = 0x31;
}  // namespace asn1

// One element: its content, tag byte and content length.
struct ASN1Buffer {
    const unsigned char* data;
    uint32_t tag;
    int length;
};

// A BIT STRING's content after the unused-bits byte.
struct ASN1BitString {
    const unsigned char* data;
    int length;
};

// A heap list node of ASN1GetSequence.
struct ASN1Sequence {
    ASN1Sequence* next;
    const unsigned char* data;
    uint32_t tag;
    int length;
};

enum algorithmType : int32_t {
    algorithmRSA = 1,  // named apart from the RSA types of other libraries a caller may include
};

// Reads a length: one byte below 0x80, or 0x81..0x84 followed by 1 to 4 big-endian bytes; -1 for
// any other first byte, too few bytes, or a length beyond the bytes left after the length field.
// The cursor moves past the length field, also when the length is then refused.
[[nodiscard]] int ASN1GetLengthBytes(const unsigned char** p, const unsigned char* end);
// Peeks: true when a byte remains and it differs from tag; false at the end or when it is the
// tag. The cursor does not move.
[[nodiscard]] bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, uint32_t tag);
// Reads a tag and length: true when the next byte is tag and the length is accepted, with the
// cursor on the content and *length set; false at the end or on another tag (cursor unchanged)
// or when the length is refused.
[[nodiscard]] bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, int* length, uint32_t tag);
// BOOLEAN of length exactly 1: true for any non-zero content byte.
[[nodiscard]] bool ASN1GetBoolValue(const unsigned char** p, const unsigned char* end, bool* value);
// INTEGER of at most 4 bytes that is not negative.
[[nodiscard]] bool ASN1GetInt(const unsigned char** p, const unsigned char* end, int* value);
// INTEGER read as an unsigned big-endian magnitude (a leading zero byte is harmless).
[[nodiscard]] bool ASN1GetBigInt(const unsigned char** p, const unsigned char* end, bignum* X);
// BIT STRING of length >= 1 with fewer than 8 unused bits that ends exactly at end.
[[nodiscard]] bool ASN1GetBitString(const unsigned char** p, const unsigned char* end, ASN1BitString* bits);
// BIT STRING of length >= 2 whose unused-bits byte is 0: *length = content length - 1, the cursor
// past the unused-bits byte.
[[nodiscard]] bool ASN1GetBitStringZeros(const unsigned char** p, const unsigned char* end, int* length);
// A non-empty SEQUENCE filling the range exactly whose elements all have the given tag: a heap
// list of their contents in order, or null (freeing what was built) on any mismatch or when
// memory fails.
[[nodiscard]] ASN1Sequence* ASN1GetSequence(const unsigned char** p, const unsigned char* end, uint32_t tag);
void ASN1FreeSequence(ASN1Sequence* list);
// AlgorithmIdentifier: SEQUENCE { OID, optional parameters }; absent parameters are zeroed;
// otherwise the sequence must end right after them.
[[nodiscard]] bool ASN1GetAlgorithm(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid,
                                    ASN1Buffer* parameters);
// The same, with parameters absent or NULL of length 0.
[[nodiscard]] bool ASN1GetAlgorithmNull(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid);

// Object identifier lookups: true and the mapped value when the OID's content bytes (and length)
// equal a table row; false otherwise, also for a null OID.
[[nodiscard]] bool OIDGetX509EXTType(const ASN1Buffer* oid, int* extensionType);
[[nodiscard]] bool OIDGetSignatureAlgorithm(const ASN1Buffer* oid, hashType* hash, algorithmType* algorithm);
[[nodiscard]] bool OIDGetPKAlgorithm(const ASN1Buffer* oid, algorithmType* algorithm);
[[nodiscard]] bool OIDGetHashAlgorithm(const ASN1Buffer* oid, hashType* hash);
// The DER content bytes of the digest algorithm OID of hash types 1 to 6; false otherwise.
[[nodiscard]] bool OIDGetByHash(hashType hash, const unsigned char** oid, int* length);

// Extension type bits of certificates, the values of the extension table.
namespace x509ext {
constexpr int kKeyUsage = 4;
constexpr int kSubjectAltName = 32;
constexpr int kBasicConstraints = 256;
constexpr int kExtendedKeyUsage = 2048;
constexpr int kNetscapeCertType = 65536;
}  // namespace x509ext

}  // namespace Fulgor
