// X509ParseDer and its element readers. Every reader takes the cursor and the end of the element
// it may read, and advances the cursor; lengths are checked by the DER reader against the bytes
// left, so no pointer is formed past an element's end.
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/crypto/RSA.h"
#include "net/crypto/secureZero.h"
#include "net/x509/x509.h"

namespace Fulgor {
namespace {

using Cursor = const unsigned char**;
using End = const unsigned char*;

// Context-specific constructed tags [0] to [3]: 0x80 | 0x20 | n, so [3] is 0xA3.
constexpr uint32_t kTagVersion = 0xA0;
constexpr uint32_t kTagIssuerId = 0xA1;
constexpr uint32_t kTagSubjectId = 0xA2;
constexpr uint32_t kTagExtensions = 0xA3;
constexpr uint32_t kTagUtcTime = 23;
constexpr uint32_t kTagGeneralizedTime = 24;
constexpr int kMaxVersion = 3;
// id-kp-serverAuth, 1.3.6.1.5.5.7.3.1
constexpr unsigned char kServerAuthOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};

// Expects an element of the given tag: the cursor on its content, its length in *length.
bool expect(Cursor p, End end, uint32_t tag, int* length) { return ASN1IsNotTypeOf(p, end, length, tag); }

// Only peeks. At the end of the element it answers false, so an optional element there counts as
// absent.
bool nextTagIs(Cursor p, End end, uint32_t tag) { return *p < end && **p == tag; }

// The ASN.1 string types a name value may have: UTF8String, PrintableString, TeletexString,
// IA5String, UniversalString and BMPString.
bool isNameValueTag(uint32_t tag) {
    return tag == 12 || tag == 19 || tag == 20 || tag == 22 || tag == 28 || tag == 30;
}

bool getAttribute(Cursor p, End end, X509Name* name) {
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length)) return false;
    const End attributeEnd = *p + length;
    if (!expect(p, attributeEnd, asn1::kOid, &length)) return false;
    name->type = {*p, asn1::kOid, length};
    *p += length;
    // The value may have one of several tags, so expect does not fit: the tag is checked and
    // stepped over by hand, after making sure a byte is left to read.
    if (*p >= attributeEnd || !isNameValueTag(**p)) return false;
    const uint32_t tag = **p;
    ++*p;
    length = ASN1GetLengthBytes(p, attributeEnd);
    if (length < 0) return false;
    name->value = {*p, tag, length};
    *p += length;
    return *p == attributeEnd;
}

// A Name: SETs of attributes, all in one list in document order starting at *first.
bool getName(Cursor p, End end, X509Name* first) {
    X509Name* current = nullptr;
    while (*p < end) {
        int setLength = 0;
        if (!expect(p, end, asn1::kSet, &setLength) || setLength == 0) return false;
        const End setEnd = *p + setLength;
        while (*p < setEnd) {
            // The first attribute fills the record embedded in the certificate; later ones are
            // allocated. A new node is linked before it is filled, so that freeRecord finds it
            // when getAttribute fails.
            X509Name* name = first;
            if (current) {
                name = new (std::nothrow) X509Name{};
                if (!name) return false;
                current->next = name;
            }
            current = name;
            if (!getAttribute(p, setEnd, name)) return false;
        }
    }
    return current != nullptr;
}

// Reads two bytes without a bounds check; getTime has fixed the length of the text before it calls
// this.
bool twoDigits(const unsigned char* text, int32_t* value) {
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    *value = (text[0] - '0') * 10 + (text[1] - '0');
    return true;
}

bool getTime(Cursor p, End end, X509Time* time) {
    if (*p >= end) return false;
    const uint32_t tag = **p;
    int length = 0;
    // The lengths admit one form each: YYMMDDHHMMSSZ (13) for UTCTime and YYYYMMDDHHMMSSZ (15) for
    // GeneralizedTime. Any other tag fails in the second expect.
    if (tag == kTagUtcTime) {
        if (!expect(p, end, kTagUtcTime, &length) || length != 13) return false;
    } else if (!expect(p, end, kTagGeneralizedTime, &length) || length != 15) {
        return false;
    }
    const unsigned char* text = *p;
    *p += length;
    if (text[length - 1] != 'Z') return false;
    int32_t century = 0, year = 0;
    // Taking the century off first leaves both forms with the same layout, so one set of offsets
    // reads the rest.
    if (tag == kTagGeneralizedTime) {
        if (!twoDigits(text, &century)) return false;
        text += 2;
    }
    if (!twoDigits(text, &year) || !twoDigits(text + 2, &time->month) || !twoDigits(text + 4, &time->day) ||
        !twoDigits(text + 6, &time->hour) || !twoDigits(text + 8, &time->minute) || !twoDigits(text + 10, &time->second))
        return false;
    if (tag == kTagGeneralizedTime) {
        time->year = century * 100 + year;
    } else {
        // Two-digit years pivot at 50: 49 gives 2049, 50 gives 1950.
        time->year = year < 50 ? 2000 + year : 1900 + year;
    }
    return true;
}

bool getDates(Cursor p, End end, X509Certificate* c) {
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length)) return false;
    const End datesEnd = *p + length;
    return getTime(p, datesEnd, &c->validFrom) && getTime(p, datesEnd, &c->validTo) && *p == datesEnd;
}

// The encoding counts from 0 and leaves out the default: no element gives version 1, an encoded 2
// gives version 3, and 3 or more is refused.
bool getVersion(Cursor p, End end, int* version) {
    int value = 0;
    if (nextTagIs(p, end, kTagVersion)) {
        int length = 0;
        if (!expect(p, end, kTagVersion, &length)) return false;
        const End versionEnd = *p + length;
        if (!ASN1GetInt(p, versionEnd, &value) || *p != versionEnd) return false;
    }
    if (value >= kMaxVersion) return false;
    *version = value + 1;
    return true;
}

bool getSerial(Cursor p, End end, ASN1Buffer* serial) {
    // The mask ignores the tag's top bit, so 0x82 passes as well as 0x02; the tag is stored as
    // found.
    if (*p >= end || (**p & 0x7F) != asn1::kInteger) return false;
    serial->tag = **p;
    ++*p;
    serial->length = ASN1GetLengthBytes(p, end);
    if (serial->length < 0) return false;
    serial->data = *p;
    *p += serial->length;
    return true;
}

bool getUID(Cursor p, End end, ASN1Buffer* id, uint32_t tag) {
    // Absence is success: the cursor stays put and the id keeps its zeroed state.
    if (!nextTagIs(p, end, tag)) return true;
    int length = 0;
    if (!expect(p, end, tag, &length)) return false;
    *id = {*p, tag, length};
    *p += length;
    return true;
}

bool getBasicConstraints(Cursor p, End end, X509Certificate* c) {
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length) || *p + length != end) return false;
    c->caFlag = 0;
    c->maxPathLength = 0;
    // An empty SEQUENCE is valid and means no CA and no path limit.
    if (length == 0) return true;
    bool ca = false;
    if (!ASN1GetBoolValue(p, end, &ca)) {
        // Some issuers wrote the cA flag as an INTEGER; it must still be followed by the BOOLEAN.
        int value = 0;
        if (!ASN1GetInt(p, end, &value) || !ASN1GetBoolValue(p, end, &ca)) return false;
    }
    c->caFlag = ca ? 1 : 0;
    if (*p == end) return true;
    int pathLength = 0;
    // The largest int is refused because the + 1 below would overflow.
    if (!ASN1GetInt(p, end, &pathLength) || pathLength == 0x7FFFFFFF) return false;
    // Stored one higher so that 0 can mean "no limit". It also matches how issuerFlags counts,
    // leaf included: a pathLen of 0 is stored as 1, which covers the leaf alone, while a further
    // CA that is not self-issued makes the count 2 and sets kX509PathTooLong.
    c->maxPathLength = pathLength + 1;
    return *p == end;
}

bool getKeyUsage(Cursor p, End end, unsigned char* usage) {
    ASN1BitString bits{};
    // At least one byte is required, but only the first is kept; it holds the keyCertSign bit that
    // the verification tests.
    if (!ASN1GetBitString(p, end, &bits) || bits.length < 1) return false;
    *usage = bits.data[0];
    return true;
}

bool getNSCertType(Cursor p, End end, unsigned char* type) {
    ASN1BitString bits{};
    if (!ASN1GetBitString(p, end, &bits) || bits.length != 1) return false;
    *type = bits.data[0];
    return true;
}

bool getExtendedKeyUsage(Cursor p, End end, X509Certificate* c) {
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length) || *p + length != end) return false;
    // parseInto starts this flag as true, for certificates without the extension. Once the
    // extension is present, only a listed serverAuth OID turns it back on, so an empty list leaves
    // it false.
    c->serverAuthAllowed = false;
    while (*p < end) {
        if (!expect(p, end, asn1::kOid, &length)) return false;
        if (length == static_cast<int>(sizeof kServerAuthOid) && std::memcmp(*p, kServerAuthOid, sizeof kServerAuthOid) == 0)
            c->serverAuthAllowed = true;
        *p += length;
    }
    return true;
}

// The node is owned by the certificate and freed by freeRecord, while its data points into the raw
// copy. Walking a pointer to the link makes the empty list no special case.
bool appendAltName(X509Certificate* c, uint32_t tag, const unsigned char* data, int length) {
    auto* node = new (std::nothrow) ASN1Sequence{nullptr, data, tag, length};
    if (!node) return false;
    ASN1Sequence** tail = &c->subjectAltNames;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return true;
}

bool getSubjectAltName(Cursor p, End end, X509Certificate* c) {
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length) || *p + length != end) return false;
    while (*p < end) {
        const uint32_t tag = **p;
        // GeneralName choices carry context-specific tags, which have bit 0x80 set.
        if ((tag & 0x80) == 0) return false;
        ++*p;
        length = ASN1GetLengthBytes(p, end);
        if (length < 0) return false;
        // Other kinds of names are stepped over, but their lengths must still be valid.
        if ((tag == kX509DnsName || tag == kX509IpAddress) && !appendAltName(c, tag, *p, length)) return false;
        *p += length;
    }
    return true;
}

// The value of one known extension, which must fill its OCTET STRING.
bool getExtensionValue(int type, Cursor p, End end, X509Certificate* c) {
    switch (type) {
        case x509ext::kBasicConstraints: return getBasicConstraints(p, end, c);
        case x509ext::kKeyUsage: return getKeyUsage(p, end, &c->keyUsage);
        case x509ext::kSubjectAltName: return getSubjectAltName(p, end, c);
        case x509ext::kExtendedKeyUsage: return getExtendedKeyUsage(p, end, c);
        case x509ext::kNetscapeCertType: return getNSCertType(p, end, &c->nsCertType);
        // A type that OIDGetX509EXTType recognizes but that has no reader here fails the
        // certificate, even when the extension is not critical.
        default: return false;
    }
}

bool getExtension(Cursor p, End end, X509Certificate* c) {
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length)) return false;
    const End extensionEnd = *p + length;
    if (!expect(p, extensionEnd, asn1::kOid, &length)) return false;
    const ASN1Buffer oid{*p, asn1::kOid, length};
    *p += length;
    bool critical = false;
    // The flag may be left out, which means false.
    if (nextTagIs(p, extensionEnd, asn1::kBoolean) && !ASN1GetBoolValue(p, extensionEnd, &critical)) return false;
    if (!expect(p, extensionEnd, asn1::kOctetString, &length) || *p + length != extensionEnd) return false;
    int type = 0;
    // An unknown extension is skipped as a whole unless it is critical; then the certificate is
    // refused, since its meaning could not be honoured.
    if (!OIDGetX509EXTType(&oid, &type)) {
        *p = extensionEnd;
        return !critical;
    }
    // Records presence apart from the value. The host name check relies on it: with an alternative
    // name extension present, common names are not consulted, even if no DNS entry was kept.
    c->extensionTypes |= type;
    // The cursor test catches trailing bytes for readers such as getKeyUsage, which do not compare
    // it with the end themselves.
    return getExtensionValue(type, p, extensionEnd, c) && *p == extensionEnd;
}

bool getExt(Cursor p, End end, X509Certificate* c) {
    if (!nextTagIs(p, end, kTagExtensions)) return true;
    int length = 0;
    if (!expect(p, end, kTagExtensions, &length)) return false;
    const End blockEnd = *p + length;
    c->extensions = {*p, kTagExtensions, length};
    if (!expect(p, blockEnd, asn1::kSequence, &length) || *p + length != blockEnd) return false;
    while (*p < blockEnd) {
        if (!getExtension(p, blockEnd, c)) return false;
    }
    return true;
}

// A Name element, its raw bytes (header included) and its attribute list. An empty subject is
// allowed (the names are then in the alternative names).
bool getNameElement(Cursor p, End end, X509Name* first, const unsigned char** raw, int* rawLength, bool mayBeEmpty) {
    // Taken before the header is read, because the raw bytes include it: 100 content bytes behind
    // a 2-byte header give a raw length of 102. issuedBy compares issuer and subject in this form.
    const unsigned char* start = *p;
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length)) return false;
    const End nameEnd = *p + length;
    *raw = start;
    *rawLength = static_cast<int>(nameEnd - start);
    if (length == 0) return mayBeEmpty;
    return getName(p, nameEnd, first) && *p == nameEnd;
}

bool getPublicKey(Cursor p, End end, X509Certificate* c) {
    // The key parser gets its own cursor, still on the SEQUENCE header, while *p moves into the
    // content. Parsing then resumes at keyEnd, wherever the key parser stopped.
    const unsigned char* keyCursor = *p;
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length)) return false;
    const End keyEnd = *p + length;
    c->publicKey = parseSubPubKey(&keyCursor, keyEnd);
    *p = keyEnd;
    return c->publicKey != nullptr;
}

bool getSignatureAlgorithm(Cursor p, End end, X509Certificate* c) {
    return ASN1GetAlgorithmNull(p, end, &c->signatureOid) &&
           OIDGetSignatureAlgorithm(&c->signatureOid, &c->signatureHash, &c->signatureAlgorithm);
}

bool getSignature(Cursor p, End end, X509Certificate* c) {
    int length = 0;
    if (!ASN1GetBitStringZeros(p, end, &length)) return false;
    c->signature = {*p, asn1::kBitString, length};
    *p += length;
    return true;
}

bool sameOid(const ASN1Buffer& a, const ASN1Buffer& b) {
    // Comparing lengths first keeps memcmp within both buffers.
    return a.length == b.length && std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0;
}

bool getTbsCertificate(Cursor p, End end, X509Certificate* c) {
    // The header belongs to the signed bytes, so tbs starts here; signatureVerifies hashes exactly
    // tbsLength bytes from it.
    const unsigned char* start = *p;
    int length = 0;
    if (!expect(p, end, asn1::kSequence, &length)) return false;
    const End tbsEnd = *p + length;
    c->tbs = start;
    c->tbsLength = static_cast<int>(tbsEnd - start);
    // The fields are read in their DER order, each reader leaving the cursor where the next one
    // begins, so the calls cannot be reordered.
    if (!getVersion(p, tbsEnd, &c->version) || !getSerial(p, tbsEnd, &c->serial) || !getSignatureAlgorithm(p, tbsEnd, c) ||
        !getNameElement(p, tbsEnd, &c->issuer, &c->issuerRaw, &c->issuerRawLength, false) || !getDates(p, tbsEnd, c) ||
        !getNameElement(p, tbsEnd, &c->subject, &c->subjectRaw, &c->subjectRawLength, true) || !getPublicKey(p, tbsEnd, c))
        return false;
    // Unique ids are read from version 2 on and extensions only in version 3. In an older version
    // such elements stay unread, and the final cursor test refuses the certificate.
    if (c->version >= 2 && (!getUID(p, tbsEnd, &c->issuerId, kTagIssuerId) || !getUID(p, tbsEnd, &c->subjectId, kTagSubjectId)))
        return false;
    if (c->version == 3 && !getExt(p, tbsEnd, c)) return false;
    return *p == tbsEnd;
}

bool parseInto(X509Certificate* c, const unsigned char* der, int length) {
    // Everything is parsed from this copy, so the record's pointers outlive the caller's buffer;
    // X509ParsePemBundle passes a string that is gone after each block.
    c->raw = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
    if (!c->raw) return false;
    std::memcpy(c->raw, der, static_cast<size_t>(length));
    c->rawLength = length;
    c->serverAuthAllowed = true;
    const unsigned char* p = c->raw;
    int certificateLength = 0;
    if (!expect(&p, c->raw + length, asn1::kSequence, &certificateLength)) return false;
    const End certificateEnd = p + certificateLength;
    if (!getTbsCertificate(&p, certificateEnd, c)) return false;
    ASN1Buffer outer{};
    // The outer algorithm lies outside the signed bytes, so it must name the same OID as the one
    // inside them.
    if (!ASN1GetAlgorithmNull(&p, certificateEnd, &outer) || !sameOid(outer, c->signatureOid)) return false;
    c->outerSignatureOid = outer;
    return getSignature(&p, certificateEnd, c) && p == certificateEnd;
}

void freeNameList(X509Name* first) {
    // The first node is part of the certificate and is not deleted. Its next pointer is stale
    // afterwards, until freeRecord zeroes the record.
    X509Name* name = first->next;
    while (name) {
        X509Name* next = name->next;
        delete name;
        name = next;
    }
}

// Frees what one record owns and zeroes it (the record itself stays).
void freeRecord(X509Certificate* c) {
    if (c->publicKey) {
        RSAFree(c->publicKey);
        delete c->publicKey;
    }
    freeNameList(&c->issuer);
    freeNameList(&c->subject);
    ASN1Sequence* name = c->subjectAltNames;
    while (name) {
        ASN1Sequence* next = name->next;
        delete name;
        name = next;
    }
    if (c->raw) {
        secureZero(c->raw, static_cast<size_t>(c->rawLength));
        std::free(c->raw);
    }
    // X509Init would clear the link as well, so it is carried over to keep the rest of the chain
    // reachable.
    X509Certificate* next = c->next;
    X509Init(c);
    c->next = next;
}

}  // namespace

// All zero bits make a free record: version 0 and null pointers. Nothing is released, so a filled
// record goes through freeRecord instead.
void X509Init(X509Certificate* certificate) { std::memset(static_cast<void*>(certificate), 0, sizeof *certificate); }

bool X509ParseDer(X509Certificate* chain, const unsigned char* der, int length) {
    if (!chain || !der || length <= 0) return false;
    X509Certificate* record = chain;
    X509Certificate* last = chain;
    if (chain->version != 0) {
        while (last->next) last = last->next;
        // This form of new leaves the fields uninitialized; X509Init must run before parseInto,
        // because a failure there makes freeRecord read the pointers.
        record = new (std::nothrow) X509Certificate;
        if (!record) return false;
        X509Init(record);
    }
    if (parseInto(record, der, length)) {
        // Linked only after a full parse, so a failed certificate never appears in the chain. With
        // three blocks of which the second fails, the chain ends up with two records.
        if (record != chain) last->next = record;
        return true;
    }
    // parseInto may fail with the version, names or key already set. Zeroing makes the first
    // record free again for the next certificate.
    freeRecord(record);
    if (record != chain) delete record;
    return false;
}

void X509Free(X509Certificate* chain) {
    if (!chain) return;
    X509Certificate* record = chain;
    while (record) {
        // Read before the record is deleted below.
        X509Certificate* next = record->next;
        freeRecord(record);
        // freeRecord keeps the link, so it is cleared here; otherwise the first record, which
        // stays with the caller, would point to deleted memory.
        record->next = nullptr;
        if (record != chain) delete record;
        record = next;
    }
}

}  // namespace Fulgor
