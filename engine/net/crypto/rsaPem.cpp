// PEM text of RSA keys turned into DER for the key readers. see RSA.h
#include <cstdlib>
#include <cstring>

#include "net/crypto/RSA.h"
#include "net/crypto/pem.h"
#include "net/crypto/secureZero.h"

namespace Fulgor::detail {

unsigned char* rsaPemToDer(const char* pem, int length, int* derLength) {
    if (!pem || length < 0) return nullptr;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, pem, static_cast<size_t>(length));
    copy[length] = 0;
    *derLength = PEMtoDER(copy);
    return reinterpret_cast<unsigned char*>(copy);
}

void rsaFreePemCopy(unsigned char* copy, int length) {
    secureZero(copy, static_cast<size_t>(length) + 1);
    std::free(copy);
}

}  // namespace Fulgor::detail
