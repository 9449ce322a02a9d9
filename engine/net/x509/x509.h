#pragma once
// X.509 certificates (RFC 5280 profile, DER): parsing into records kept in singly linked chains,
// and verification of a server's chain against trust anchors and a host name.
//
// IMPLEMENTATION NOTES
// - A certificate owns a copy of its DER bytes; every other pointer of the record (names,
//   serial, signature, alternative names) points into that copy.
// - Only RSA keys and RSA PKCS #1 v1.5 signatures are read. Revocation is not checked.
// - Verification never fails outright: each problem sets its own flag and the chain is valid when
//   no flag is set. Beyond dates, signatures and the host name it enforces what a server chain
//   must show today: no MD5 signature at all, SHA-1 only on a trust anchor's self-signature, RSA
//   keys of at least 2048 bits below the anchors, serverAuth in every extended key usage of the
//   path, keyCertSign for issuers that carry a key usage, and the path length of every CA.
// - Host names follow RFC 6125: exact matches, or a wildcard that is the whole left-most label
//   with at least two labels behind it. Names are compared with their lengths (an embedded NUL
//   never ends a name early). An address (any text the resolver reads as an IPv4 or IPv6
//   literal) matches iPAddress entries only, byte for byte; a DNS name or a common name never
//   stands for an address, whatever its text.
//
// Thread: parsing touches only the chain it appends to. Verification fills the Montgomery caches
// of the keys it uses: anchors shared between threads have theirs filled before they are shared
// (X509PrepareAnchors).
#include <cstdint>

#include "net/crypto/asn1.h"
#include "net/crypto/hasher.h"

namespace Fulgor {

struct RSAContext;

// Verification flags that X509Verify sets.
constexpr uint32_t kX509Expired = 0x01;           // a certificate of the path has expired
constexpr uint32_t kX509NameMismatch = 0x04;      // the host name matches no name of the leaf
constexpr uint32_t kX509NotTrusted = 0x08;        // no path of valid signatures to a trust anchor
constexpr uint32_t kX509NotYetValid = 0x200;      // a certificate of the path is not valid yet
constexpr uint32_t kX509BadExtendedKeyUsage = 0x800;  // an extended key usage without serverAuth
constexpr uint32_t kX509BadKeyUsage = 0x1000;     // an issuer whose key usage lacks keyCertSign
constexpr uint32_t kX509PathTooLong = 0x2000;     // more CAs below a CA than its pathLen allows
constexpr uint32_t kX509WeakSignatureHash = 0x4000;  // an MD5, or SHA-1 outside a root's self-signature
constexpr uint32_t kX509WeakKey = 0x8000;         // an RSA key below 2048 bits outside the anchors

constexpr int kX509MinKeyBits = 2048;
// GeneralName tags of the subject alternative names kept (RFC 5280, section 4.2.1.6).
constexpr uint32_t kX509DnsName = 0x82;    // [2] dNSName
constexpr uint32_t kX509IpAddress = 0x87;  // [7] iPAddress: 4 or 16 bytes in network order
// Key usage bit of the first byte: keyCertSign (bit 5, counted from the most significant bit 0).
constexpr unsigned char kX509KeyCertSign = 0x04;

// UTC as written in the certificate (no range checks).
struct X509Time {
    int32_t year, month, day, hour, minute, second;
};

// One attribute of a distinguished name; the attributes of a name form one list in document order.
struct X509Name {
    ASN1Buffer type;
    ASN1Buffer value;
    X509Name* next;
};

struct X509Certificate {
    unsigned char* raw;
    int rawLength;
    const unsigned char* tbs;
    int tbsLength;
    int version;  // 1, 2 or 3; 0 marks a free record
    ASN1Buffer serial;
    ASN1Buffer signatureOid;
    const unsigned char* issuerRaw;
    int issuerRawLength;
    const unsigned char* subjectRaw;
    int subjectRawLength;
    X509Name issuer;
    X509Name subject;
    X509Time validFrom;
    X509Time validTo;
    RSAContext* publicKey;
    ASN1Buffer issuerId;
    ASN1Buffer subjectId;
    ASN1Buffer extensions;
    ASN1Sequence* subjectAltNames;  // the dNSName and iPAddress entries, each with its tag
    int32_t extensionTypes;         // x509ext bits of the extensions found
    int32_t caFlag;
    int32_t maxPathLength;          // pathLenConstraint + 1; 0 when none
    unsigned char keyUsage;
    unsigned char nsCertType;
    bool serverAuthAllowed;         // the extended key usage names serverAuth
    ASN1Buffer outerSignatureOid;
    ASN1Buffer signature;
    hashType signatureHash;
    algorithmType signatureAlgorithm;
    X509Certificate* next;
};

// Zero-fills one record.
void X509Init(X509Certificate* certificate);
// Parses one DER certificate (copied) and appends it to the chain: into the first record when it
// is free, else into a new record linked at the end. On failure the chain is as it was.
[[nodiscard]] bool X509ParseDer(X509Certificate* chain, const unsigned char* der, int length);
// Frees everything the records own and every record but the first, which is zeroed.
void X509Free(X509Certificate* chain);
// Fills *flags and returns true when it is 0. expectedName null skips the host name check; a
// null reference time means now (UTC).
[[nodiscard]] bool X509Verify(X509Certificate* chain, const X509Certificate* trustAnchors, const char* expectedName,
                              uint32_t* flags, const X509Time* referenceTime);
// Fills the Montgomery caches of the anchors' keys, so that verifications on several threads only
// read the anchors.
void X509PrepareAnchors(X509Certificate* trustAnchors);
// The host name check alone. An address literal: the leaf's iPAddress entries. Any other name
// (ASCII case-insensitive): the leaf's alternative DNS names, or its common names when it has no
// alternative name extension.
[[nodiscard]] bool X509MatchesHostName(const X509Certificate* leaf, const char* name, int nameLength);
// The current UTC time in the form of certificate times.
X509Time X509Now();

}  // namespace Fulgor
