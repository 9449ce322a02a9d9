// Certificate reader and verifier: the input is parsed as a chain of DER certificates (each
// entry a 2-byte length and the bytes), verified against its own last certificate as anchor.
#include <cstddef>
#include <cstdint>

#include "net/x509/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fulgor::X509Certificate chain, anchors;
    Fulgor::X509Init(&chain);
    Fulgor::X509Init(&anchors);
    // A whole input is one certificate too, so seeds of plain DER work.
    (void)Fulgor::X509ParseDer(&anchors, data, static_cast<int>(size));
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) break;
        (void)Fulgor::X509ParseDer(&chain, data + at, static_cast<int>(length));
        at += length;
    }
    uint32_t flags = 0;
    if (chain.version != 0) (void)Fulgor::X509Verify(&chain, &anchors, "www.example.com", &flags, nullptr);
    if (anchors.version != 0) {
        (void)Fulgor::X509MatchesHostName(&anchors, "a.example.com", 13);
        (void)Fulgor::X509MatchesHostName(&anchors, "127.0.0.1", 9);
        (void)Fulgor::X509MatchesHostName(&anchors, "::1", 3);
    }
    Fulgor::X509Free(&chain);
    Fulgor::X509Free(&anchors);
    return 0;
}
