// ASN.1 DER element readers. see asn1.h
#include <cstddef>
#include <new>

#include "net/crypto/asn1.h"
#include "net/crypto/bignum.h"

namespace Fulgor {

namespace {

// Bytes left before end (0 when the cursor has reached it).
inline size_t remaining(const unsigned char* p, const unsigned char* end) { return p < end ? static_cast<size_t>(end - p) : 0; }

// Tag and length of an element of the expected tag; cursor on its content.
bool readHeader(const unsigned char** p, const unsigned char* end, uint32_t tag, int* length) {
    // The int pointer selects the overload that returns true on a match; the three-argument
    // overload of the same name returns true on a mismatch.
    return ASN1IsNotTypeOf(p, end, length, tag);
}

}  // namespace

int ASN1GetLengthBytes(const unsigned char** p, const unsigned char* end) {
    if (remaining(*p, end) < 1) return -1;
    const unsigned first = *(*p)++;
    size_t length;
    if (first < 0x80) {
        length = first;
    } else {
        // For example 0x82 gives a count of 2, so the bytes 82 01 2C read as 0x012C = 300. The
        // indefinite form 0x80 would give 0 and is refused below.
        const unsigned count = first & 0x7F;
        if (first < 0x81 || first > 0x84) return -1;
        if (remaining(*p, end) < count) return -1;
        length = 0;
        for (unsigned i = 0; i < count; ++i) length = (length << 8) | *(*p)++;
    }
    // The second test keeps the cast to int from turning a four-byte length negative.
    if (length > remaining(*p, end) || length > 0x7FFFFFFF) return -1;
    return static_cast<int>(length);
}

bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, uint32_t tag) {
    return remaining(*p, end) >= 1 && **p != tag;
}

bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, int* length, uint32_t tag) {
    if (remaining(*p, end) < 1 || **p != tag) return false;
    // From here a refused length leaves the cursor moved, so a caller that wants to try another
    // reading must keep its own copy.
    ++*p;
    const int n = ASN1GetLengthBytes(p, end);
    if (n < 0) return false;
    *length = n;
    return true;
}

bool ASN1GetBoolValue(const unsigned char** p, const unsigned char* end, bool* value) {
    int length = 0;
    // An accepted header guarantees that length bytes remain, so the content byte can be read
    // without another bounds test.
    if (!readHeader(p, end, asn1::kBoolean, &length) || length != 1) return false;
    *value = **p != 0;
    ++*p;
    return true;
}

bool ASN1GetInt(const unsigned char** p, const unsigned char* end, int* value) {
    int length = 0;
    if (!readHeader(p, end, asn1::kInteger, &length) || length > 4) return false;
    // The length test comes first because an empty INTEGER, which reads as 0, has no content byte
    // to look at. With the top bit clear, four bytes give at most 0x7FFFFFFF, which fits an int.
    // 200 must arrive as 00 C8; a lone C8 is refused.
    if (length > 0 && (**p & 0x80)) return false;  // negative values are refused
    uint32_t v = 0;
    for (int i = 0; i < length; ++i) v = (v << 8) | *(*p)++;
    *value = static_cast<int>(v);
    return true;
}

bool ASN1GetBigInt(const unsigned char** p, const unsigned char* end, bignum* X) {
    int length = 0;
    if (!readHeader(p, end, asn1::kInteger, &length)) return false;
    if (!bignumReadBinary(X, *p, length)) return false;
    *p += length;
    return true;
}

bool ASN1GetBitString(const unsigned char** p, const unsigned char* end, ASN1BitString* bits) {
    int length = 0;
    if (!readHeader(p, end, asn1::kBitString, &length) || length < 1) return false;
    if (**p >= 8) return false;
    bits->data = *p + 1;
    bits->length = length - 1;
    *p += length;
    // bits is already filled when trailing bytes make this false, so it counts only on true.
    return *p == end;
}

bool ASN1GetBitStringZeros(const unsigned char** p, const unsigned char* end, int* length) {
    int n = 0;
    if (!readHeader(p, end, asn1::kBitString, &n) || n < 2 || **p != 0) return false;
    ++*p;
    *length = n - 1;
    return true;
}

void ASN1FreeSequence(ASN1Sequence* list) {
    while (list) {
        // The link is read before its node is deleted.
        ASN1Sequence* next = list->next;
        delete list;
        list = next;
    }
}

ASN1Sequence* ASN1GetSequence(const unsigned char** p, const unsigned char* end, uint32_t tag) {
    int length = 0;
    // An empty sequence would give an empty list, which is null like a failure, so it is refused
    // here.
    if (!readHeader(p, end, asn1::kSequence, &length) || length == 0 || remaining(*p, end) != static_cast<size_t>(length))
        return nullptr;
    ASN1Sequence* head = nullptr;
    // Points at the link to fill next, first head and then the last node's next, which keeps the
    // elements in input order.
    ASN1Sequence** tail = &head;
    while (*p < end) {
        int n = 0;
        // The header is read before the initializer runs, so *p is already the content and n its
        // length. Null stands for a wrong element and for failed memory alike.
        auto* node = readHeader(p, end, tag, &n) ? new (std::nothrow) ASN1Sequence{nullptr, *p, tag, n} : nullptr;
        if (!node) {
            ASN1FreeSequence(head);
            return nullptr;
        }
        *tail = node;
        tail = &node->next;
        *p += n;
    }
    return head;
}

bool ASN1GetAlgorithm(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid, ASN1Buffer* parameters) {
    int length = 0;
    if (!readHeader(p, end, asn1::kSequence, &length)) return false;
    // The inner reads are bounded by this end, so neither the OID nor the parameters can run into
    // data after the sequence.
    const unsigned char* sequenceEnd = *p + length;
    int oidLength = 0;
    if (!readHeader(p, sequenceEnd, asn1::kOid, &oidLength)) return false;
    *oid = {*p, asn1::kOid, oidLength};
    *p += oidLength;
    if (*p == sequenceEnd) {
        *parameters = {nullptr, 0, 0};
        return true;
    }
    const uint32_t tag = **p;
    ++*p;
    const int n = ASN1GetLengthBytes(p, sequenceEnd);
    if (n < 0) return false;
    *parameters = {*p, tag, n};
    *p += n;
    return *p == sequenceEnd;
}

bool ASN1GetAlgorithmNull(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid) {
    ASN1Buffer parameters{};
    if (!ASN1GetAlgorithm(p, end, oid, &parameters)) return false;
    // Absent parameters have null data, while an encoded NULL (05 00) has a data pointer and is
    // recognised by its tag.
    return (parameters.data == nullptr || parameters.tag == asn1::kNull) && parameters.length == 0;
}

}  // namespace Fulgor
