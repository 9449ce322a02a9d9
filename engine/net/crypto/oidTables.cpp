// Object identifiers of certificates, signatures and digests, mapped to the engine's numbers.
// see asn1.h
#include <cstring>

#include "net/crypto/asn1.h"

namespace Fulgor {

namespace {

// One row: the OID's DER content bytes, a short name, a description and the mapped values.
struct OidRow {
    unsigned char bytes[10];
    unsigned char length;
    const char* name;
    const char* description;
    int value;  // extension type, hash type or algorithm, by table
    hashType hash;
};

// 2.5.29.x, 2.16.840.1.113730.1.1
constexpr OidRow oidX509Ext[] = {
    {{0x55, 0x1D, 0x13}, 3, "id-ce-basicConstraints", "Basic Constraints", x509ext::kBasicConstraints, hashType{}},
    {{0x55, 0x1D, 0x0F}, 3, "id-ce-keyUsage", "Key Usage", x509ext::kKeyUsage, hashType{}},
    {{0x55, 0x1D, 0x25}, 3, "id-ce-keyUsage", "Extended Key Usage", x509ext::kExtendedKeyUsage, hashType{}},
    {{0x55, 0x1D, 0x11}, 3, "id-ce-subjectAltName", "Subject Alt Name", x509ext::kSubjectAltName, hashType{}},
    {{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01}, 9, "id-netscape-certtype", "Netscape Certificate Type",
     x509ext::kNetscapeCertType, hashType{}},
};

// 1.2.840.113549.1.1.x (PKCS #1) and 1.3.14.3.2.29; all RSA.
constexpr OidRow oidSignatureAlgorithm[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}, 9, "md5WithRSAEncryption", "RSA with MD5", algorithmRSA, MD5},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}, 9, "sha-1WithRSAEncryption", "RSA with SHA1", algorithmRSA, SHA1},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E}, 9, "sha224WithRSAEncryption", "RSA with SHA-224", algorithmRSA, SHA224},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9, "sha256WithRSAEncryption", "RSA with SHA-256", algorithmRSA, SHA256},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C}, 9, "sha384WithRSAEncryption", "RSA with SHA-384", algorithmRSA, SHA384},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D}, 9, "sha512WithRSAEncryption", "RSA with SHA-512", algorithmRSA, SHA512},
    {{0x2B, 0x0E, 0x03, 0x02, 0x1D}, 5, "sha-1WithRSAEncryption", "RSA with SHA1", algorithmRSA, SHA1},
};

// 1.2.840.113549.1.1.1
constexpr OidRow oidPKAlgorithm[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9, "rsaEncryption", "RSA", algorithmRSA, hashType{}},
};

// Digest algorithms, in hash type order (OIDGetByHash indexes this table by type - 1).
constexpr OidRow oidMDAlgorithm[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 8, "id-md5", "MD5", 0, MD5},
    {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, "id-sha1", "SHA-1", 0, SHA1},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9, "id-sha224", "SHA-224", 0, SHA224},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, "id-sha256", "SHA-256", 0, SHA256},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, "id-sha384", "SHA-384", 0, SHA384},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, "id-sha512", "SHA-512", 0, SHA512},
};
static_assert(sizeof oidMDAlgorithm / sizeof oidMDAlgorithm[0] == SHA512, "one digest OID per hash type, in order");

template <size_t N>
const OidRow* find(const OidRow (&table)[N], const ASN1Buffer* oid) {
    if (!oid || !oid->data) return nullptr;
    for (const OidRow& row : table)
        if (oid->length == row.length && std::memcmp(oid->data, row.bytes, row.length) == 0) return &row;
    return nullptr;
}

}  // namespace

bool OIDGetX509EXTType(const ASN1Buffer* oid, int* extensionType) {
    const OidRow* row = find(oidX509Ext, oid);
    if (!row) return false;
    *extensionType = row->value;
    return true;
}

bool OIDGetSignatureAlgorithm(const ASN1Buffer* oid, hashType* hash, algorithmType* algorithm) {
    const OidRow* row = find(oidSignatureAlgorithm, oid);
    if (!row) return false;
    *hash = row->hash;
    *algorithm = static_cast<algorithmType>(row->value);
    return true;
}

bool OIDGetPKAlgorithm(const ASN1Buffer* oid, algorithmType* algorithm) {
    const OidRow* row = find(oidPKAlgorithm, oid);
    if (!row) return false;
    *algorithm = static_cast<algorithmType>(row->value);
    return true;
}

bool OIDGetHashAlgorithm(const ASN1Buffer* oid, hashType* hash) {
    const OidRow* row = find(oidMDAlgorithm, oid);
    if (!row) return false;
    *hash = row->hash;
    return true;
}

bool OIDGetByHash(hashType hash, const unsigned char** oid, int* length) {
    if (hash < MD5 || hash > SHA512) return false;
    const OidRow& row = oidMDAlgorithm[hash - MD5];
    *oid = row.bytes;
    *length = row.length;
    return true;
}

}  // namespace Fulgor
