// X509Verify: the chain walk from the leaf up to a trust anchor, and the host name check.
// Each problem sets its own flag; nothing stops the walk early, so the flags describe the whole
// path.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

#include "net/crypto/RSA.h"
#include "net/x509/x509.h"

namespace Fulgor {
namespace {

// Longer paths than this are not followed (a real server chain has three or four records).
constexpr int kMaxPathRecords = 16;
// id-at-commonName, 2.5.4.3
constexpr unsigned char kCommonNameOid[] = {0x55, 0x04, 0x03};

struct Path {
    const X509Certificate* records[kMaxPathRecords];
    int count;
};

bool sameBytes(const unsigned char* a, int aLength, const unsigned char* b, int bLength) {
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, static_cast<size_t>(aLength)) == 0);
}

bool sameSubject(const X509Certificate* a, const X509Certificate* b) {
    return sameBytes(a->subjectRaw, a->subjectRawLength, b->subjectRaw, b->subjectRawLength);
}

bool issuedBy(const X509Certificate* child, const X509Certificate* parent) {
    return sameBytes(parent->subjectRaw, parent->subjectRawLength, child->issuerRaw, child->issuerRawLength);
}

int compareTimes(const X509Time& a, const X509Time& b) {
    const int32_t left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int32_t right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

bool timeIsExpired(const X509Time& validTo, const X509Time& now) { return compareTimes(validTo, now) < 0; }
bool timeIsFuture(const X509Time& validFrom, const X509Time& now) { return compareTimes(validFrom, now) > 0; }

uint32_t dateFlags(const X509Certificate* c, const X509Time& now) {
    return (timeIsExpired(c->validTo, now) ? kX509Expired : 0) | (timeIsFuture(c->validFrom, now) ? kX509NotYetValid : 0);
}

// The anchor a presented certificate is a copy of (servers often send their root), or null.
const X509Certificate* anchorCopy(const X509Certificate* c, const X509Certificate* anchors) {
    for (const X509Certificate* a = anchors; a && a->version != 0; a = a->next) {
        if (sameBytes(a->raw, a->rawLength, c->raw, c->rawLength)) return a;
    }
    return nullptr;
}

// What a certificate below the anchors must show itself, whoever signed it.
uint32_t presentedFlags(const X509Certificate* c, const X509Certificate* anchors) {
    if (anchorCopy(c, anchors)) return 0;
    uint32_t flags = 0;
    if (!c->publicKey || bignumGetNumberOfBits(&c->publicKey->N) < kX509MinKeyBits) flags |= kX509WeakKey;
    if ((c->extensionTypes & x509ext::kExtendedKeyUsage) && !c->serverAuthAllowed) flags |= kX509BadExtendedKeyUsage;
    return flags;
}

// The issuer's own constraints: key usage, when present, allows certificate signing, and its
// path length covers the certificates below it (self-issued ones do not count).
uint32_t issuerFlags(const X509Certificate* issuer, const Path& below) {
    uint32_t flags = 0;
    if ((issuer->extensionTypes & x509ext::kKeyUsage) && !(issuer->keyUsage & kX509KeyCertSign)) flags |= kX509BadKeyUsage;
    int counted = 0;
    for (int i = 0; i < below.count; ++i) counted += sameSubject(below.records[i], issuer) ? 0 : 1;
    if (issuer->maxPathLength != 0 && issuer->maxPathLength < counted) flags |= kX509PathTooLong;
    return flags;
}

// MD5 is never accepted; SHA-1 only where an anchor vouches for itself.
uint32_t hashFlags(const X509Certificate* c, bool anchorSelfSignature) {
    if (c->signatureHash == MD5) return kX509WeakSignatureHash;
    if (c->signatureHash == SHA1 && !anchorSelfSignature) return kX509WeakSignatureHash;
    return 0;
}

bool signatureVerifies(const X509Certificate* child, RSAContext* key) {
    if (!key || child->signatureAlgorithm != algorithmRSA || child->signature.length != key->length) return false;
    unsigned char hash[kMaxDigestBytes];
    const unsigned char size =
        simpleHash(child->signatureHash, static_cast<unsigned>(child->tbsLength), child->tbs, hash);
    return size != 0 && RSAPKCS1Verify(key, child->signatureHash, size, hash, child->signature.data);
}

X509Certificate* findParent(const X509Certificate* child, X509Certificate* from) {
    for (X509Certificate* c = from; c; c = c->next) {
        if (c->version != 0 && c->caFlag && issuedBy(child, c)) return c;
    }
    return nullptr;
}

const X509Certificate* findAnchor(const X509Certificate* top, const X509Certificate* anchors) {
    for (const X509Certificate* a = anchors; a; a = a->next) {
        if (a->version == 0 || !a->caFlag || !issuedBy(top, a)) continue;
        if (signatureVerifies(top, a->publicKey)) return a;
    }
    return nullptr;
}

uint32_t verifyTop(const X509Certificate* top, const X509Certificate* anchors, const Path& path, const X509Time& now) {
    const X509Certificate* anchor = findAnchor(top, anchors);
    if (!anchor) return kX509NotTrusted | hashFlags(top, false);
    const bool self = sameSubject(top, anchor) &&
                      bignumCompare(&top->publicKey->N, &anchor->publicKey->N) == 0;
    uint32_t flags = hashFlags(top, self) | issuerFlags(anchor, path);
    if (!self) flags |= dateFlags(anchor, now);
    return flags;
}

uint32_t verifyChain(X509Certificate* chain, const X509Certificate* anchors, const X509Time& now) {
    Path path{};
    uint32_t flags = 0;
    X509Certificate* child = chain;
    for (;;) {
        if (path.count == kMaxPathRecords) return flags | kX509NotTrusted;
        path.records[path.count++] = child;
        flags |= dateFlags(child, now) | presentedFlags(child, anchors);
        X509Certificate* parent = findParent(child, child->next);
        if (!parent) return flags | verifyTop(child, anchors, path, now);
        if (!signatureVerifies(child, parent->publicKey)) flags |= kX509NotTrusted;
        flags |= hashFlags(child, false) | issuerFlags(parent, path);
        child = parent;
    }
}

bool equalFold(const unsigned char* a, const unsigned char* b, int length) {
    for (int i = 0; i < length; ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The address a name stands for when the resolver reads it as a numeric literal (so that the
// connection went to exactly that address): its bytes in network order and their count (4 or 16),
// or 0 for a name that is not an address. The resolver's own reading covers every form it takes,
// "127.1" and scoped IPv6 addresses included.
int addressOf(const unsigned char* name, int length, unsigned char address[16]) {
    char text[64];
    if (length <= 0 || length >= static_cast<int>(sizeof text) || std::memchr(name, 0, static_cast<size_t>(length)))
        return 0;
    std::memcpy(text, name, static_cast<size_t>(length));
    text[length] = 0;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    int size = 0;
    if (found->ai_family == AF_INET) {
        std::memcpy(address, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
        size = 4;
    } else if (found->ai_family == AF_INET6) {
        std::memcpy(address, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
        size = 16;
    }
    freeaddrinfo(found);
    return size;
}

// "*." followed by at least two labels, with no other wildcard.
bool isWildcardPattern(const unsigned char* entry, int length) {
    if (length < 5 || entry[0] != '*' || entry[1] != '.') return false;
    bool innerDot = false;
    for (int i = 2; i < length; ++i) {
        if (entry[i] == '*' || entry[i] == 0) return false;
        if (entry[i] == '.') {
            if (entry[i - 1] == '.' || i == length - 1) return false;
            innerDot = true;
        }
    }
    return innerDot && entry[2] != '.';
}

// A DNS name (never an address: the caller matches those apart) against one DNS name or common
// name entry.
bool matchesEntry(const unsigned char* entry, int entryLength, const unsigned char* name, int nameLength) {
    if (entryLength == nameLength && equalFold(entry, name, nameLength)) return true;
    if (!isWildcardPattern(entry, entryLength)) return false;
    const auto* dot = static_cast<const unsigned char*>(std::memchr(name, '.', static_cast<size_t>(nameLength)));
    if (!dot || dot == name) return false;
    const int suffixLength = nameLength - static_cast<int>(dot - name);
    return suffixLength == entryLength - 1 && equalFold(dot, entry + 1, suffixLength);
}

}  // namespace

bool X509MatchesHostName(const X509Certificate* leaf, const char* name, int nameLength) {
    const auto* host = reinterpret_cast<const unsigned char*>(name);
    if (nameLength <= 0) return false;
    unsigned char address[16];
    const int addressLength = addressOf(host, nameLength, address);
    if (addressLength > 0) {
        for (const ASN1Sequence* entry = leaf->subjectAltNames; entry; entry = entry->next) {
            if (entry->tag == kX509IpAddress && sameBytes(entry->data, entry->length, address, addressLength)) return true;
        }
        return false;
    }
    if (leaf->extensionTypes & x509ext::kSubjectAltName) {
        for (const ASN1Sequence* entry = leaf->subjectAltNames; entry; entry = entry->next) {
            if (entry->tag == kX509DnsName && matchesEntry(entry->data, entry->length, host, nameLength)) return true;
        }
        return false;
    }
    for (const X509Name* attribute = &leaf->subject; attribute; attribute = attribute->next) {
        if (attribute->type.length != 3 || !attribute->type.data ||
            std::memcmp(attribute->type.data, kCommonNameOid, 3) != 0)
            continue;
        if (matchesEntry(attribute->value.data, attribute->value.length, host, nameLength)) return true;
    }
    return false;
}

X509Time X509Now() {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

bool X509Verify(X509Certificate* chain, const X509Certificate* trustAnchors, const char* expectedName, uint32_t* flags,
                const X509Time* referenceTime) {
    const X509Time now = referenceTime ? *referenceTime : X509Now();
    *flags = 0;
    if (!chain || chain->version == 0) {
        *flags = kX509NotTrusted;
        return false;
    }
    if (expectedName && !X509MatchesHostName(chain, expectedName, static_cast<int>(std::strlen(expectedName))))
        *flags |= kX509NameMismatch;
    *flags |= verifyChain(chain, trustAnchors, now);
    return *flags == 0;
}

void X509PrepareAnchors(X509Certificate* trustAnchors) {
    for (X509Certificate* a = trustAnchors; a && a->version != 0; a = a->next) {
        RSAContext* key = a->publicKey;
        if (!key || key->length <= 0 || key->length > detail::kRsaMaxBytes) continue;
        unsigned char zero[detail::kRsaMaxBytes] = {};
        unsigned char out[detail::kRsaMaxBytes];
        (void)RSAPublicOperation(key, zero, out);
    }
}

}  // namespace Fulgor
