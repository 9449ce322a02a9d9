// Fuzz target: arbitrary bytes through every DER element reader, walking constructed elements
// the way the certificate parser does, with the object identifier lookups on every OID met.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "net/crypto/asn1.h"
#include "net/crypto/bignum.h"

using namespace Fulgor;

namespace {

void check(const unsigned char* p, const unsigned char* begin, const unsigned char* end) {
    if (p < begin || p > end) std::abort();  // a reader moved the cursor outside its range
}

void lookups(const ASN1Buffer& oid) {
    int extension = 0;
    hashType hash{};
    algorithmType algorithm{};
    (void)OIDGetX509EXTType(&oid, &extension);
    (void)OIDGetSignatureAlgorithm(&oid, &hash, &algorithm);
    (void)OIDGetPKAlgorithm(&oid, &algorithm);
    (void)OIDGetHashAlgorithm(&oid, &hash);
}

// Every reader on its own copy of the cursor.
void tryReaders(const unsigned char* at, const unsigned char* end) {
    const unsigned char* p;
    bool b;
    int v;
    ASN1BitString bits;
    ASN1Buffer oid, parameters;
    p = at; (void)ASN1GetBoolValue(&p, end, &b); check(p, at, end);
    p = at; (void)ASN1GetInt(&p, end, &v); check(p, at, end);
    p = at; { ScopedBignum x; (void)ASN1GetBigInt(&p, end, &x); } check(p, at, end);
    p = at; (void)ASN1GetBitString(&p, end, &bits); check(p, at, end);
    p = at; (void)ASN1GetBitStringZeros(&p, end, &v); check(p, at, end);
    p = at; if (ASN1GetAlgorithm(&p, end, &oid, &parameters)) lookups(oid); check(p, at, end);
    p = at; if (ASN1GetAlgorithmNull(&p, end, &oid)) lookups(oid); check(p, at, end);
    for (uint32_t tag : {asn1::kOid, asn1::kSequence, asn1::kInteger, asn1::kSet}) {
        p = at;
        ASN1Sequence* list = ASN1GetSequence(&p, end, tag);
        for (ASN1Sequence* s = list; s; s = s->next)
            if (s->data < at || s->data + s->length > end) std::abort();
        ASN1FreeSequence(list);
    }
}

void walk(const unsigned char* p, const unsigned char* end, int depth) {
    const unsigned char* begin = p;
    while (p < end && depth < 32) {
        tryReaders(p, end);
        const uint32_t tag = *p;
        int length = 0;
        if (!ASN1IsNotTypeOf(&p, end, &length, tag)) return;
        check(p, begin, end);
        if (p + length > end) std::abort();
        if (tag == asn1::kOid) lookups({p, tag, length});
        if (tag & 0x20) walk(p, p + length, depth + 1);  // constructed: its content is elements
        p += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    const unsigned char* q = p;
    (void)ASN1GetLengthBytes(&q, end);
    check(q, p, end);
    walk(p, end, 0);
    return 0;
}
