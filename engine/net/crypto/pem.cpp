// see pem.h
#include "net/crypto/pem.h"

#include <cstdlib>
#include <cstring>

#include "net/crypto/base64.h"

namespace Fulgor {

int PEMtoDER(char* text) {
    char* body = std::strchr(text, '\n');
    if (!body) return 0;
    ++body;
    // Squeeze out tabs and line breaks, then decode from the start of the text.
    char* out = text;
    for (const char* in = body; *in; ++in)
        if (*in != '\t' && *in != '\n' && *in != '\r') *out++ = *in;
    *out = 0;
    return base64Decode(text, reinterpret_cast<unsigned char*>(text));
}

char* DERtoPEM(const unsigned char* der, int length, bool privateKey) {
    if (length < 0) return nullptr;
    const long groups = (static_cast<long>(length) + 2) / 3;
    if (groups >= (1L << 29)) return nullptr;
    // Base64 characters, their line feeds, and room for both marker lines and the zero.
    const size_t size = static_cast<size_t>(4 * groups + 4 * groups / 64 + 65);
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return nullptr;
    const char* begin = privateKey ? "-----BEGIN RSA PRIVATE KEY-----\n" : "-----BEGIN PUBLIC KEY-----\n";
    const char* end = privateKey ? "-----END RSA PRIVATE KEY-----\n" : "-----END PUBLIC KEY-----\n";
    char* out = text;
    std::memcpy(out, begin, std::strlen(begin));
    out += std::strlen(begin);
    out += base64Encode(der, length, out, true);
    std::memcpy(out, end, std::strlen(end) + 1);
    return text;
}

}  // namespace Fulgor
