// Parsers of the server's handshake messages: the first byte picks the message, the rest is
// its body.
#include <cstddef>
#include <cstdint>

#include "net/tls/tlsInternals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const int length = static_cast<int>(size - 1);
    const unsigned char* body = data + 1;
    switch (data[0] % 4) {
        case 0: {
            Fulgor::tlsServerHelloFields hello{};
            (void)Fulgor::tlsParseServerHello(body, length, &hello);
            break;
        }
        case 1: {
            Fulgor::X509Certificate chain;
            Fulgor::X509Init(&chain);
            (void)Fulgor::tlsParseCertificateList(body, length, &chain);
            Fulgor::X509Free(&chain);
            break;
        }
        default: (void)Fulgor::tlsParseCertificateRequest(body, length, data[0] % 4 == 2 ? 3 : 2); break;
    }
    return 0;
}
