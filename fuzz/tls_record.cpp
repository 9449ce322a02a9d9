// Record protection checks: the input is a protected record body under fixed keys (the first
// byte picks TLS 1.0 or 1.2 and the MAC), checked in place.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/tls/tlsInternals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16672) return 0;
    static const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const int minor = (data[0] & 1) ? 3 : 1;
    const Fulgor::hashType mac = (data[0] & 2) ? Fulgor::SHA256 : Fulgor::SHA1;
    Fulgor::tlsTransform t{};
    t.macLength = Fulgor::hashGetSizeBytes(mac);
    t.keyLength = 16;
    t.ivLength = 16;
    t.minLength = 32;
    t.hasMac = true;
    t.inboundMac.hmacStart(mac, key, t.macLength);
    if (!Fulgor::cipherSetup(&t.inbound, &Fulgor::aes128CBCInfo, key, false)) return 0;
    alignas(16) static unsigned char buffer[Fulgor::kTlsBufferBytes];
    std::memset(buffer, 0, Fulgor::kTlsBodyOffset);
    buffer[8] = 23;
    buffer[9] = 3;
    buffer[10] = static_cast<unsigned char>(minor);
    const int length = static_cast<int>(size - 1);
    std::memcpy(buffer + Fulgor::kTlsBodyOffset, data + 1, size - 1);
    int empty = 0;
    (void)Fulgor::tlsUnprotectRecord(&t, minor, buffer + Fulgor::kTlsHeaderOffset, length, &empty);
    Fulgor::tlsFreeTransform(&t);
    return 0;
}
