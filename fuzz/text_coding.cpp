// Fuzz target: arbitrary text through base64 decoding, PEM to DER and URL decoding, with the
// encoders' round trips on what they produce.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/crypto/base64.h"
#include "net/crypto/pem.h"
#include "net/urlCoding.h"

using namespace Fulgor;

// Aborts when a decoder reports more output than its input had characters, or when encoding a
// decoded result and decoding it again gives something else. The input is cut at its first zero
// byte, and the base64, PEM and URL checks each start from that same text in buffers of their own.
// The two low bits of the input size select encoder options, so inputs of different lengths reach
// different variants.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const size_t length = std::strlen(text.data());

    std::vector<unsigned char> decoded(length + 1);
    const int n = base64Decode(text.data(), decoded.data());
    if (n < 0 || static_cast<size_t>(n) > length) std::abort();
    // What decodes encodes to a prefix of the input's alphabet run and decodes back equal.
    std::vector<char> encoded(static_cast<size_t>(base64EncodeGetMaxOutputBytes(n) + n / 48 + 2));
    base64Encode(decoded.data(), n, encoded.data(), true);
    std::vector<unsigned char> again(encoded.size() + 1);
    std::vector<char> joined;
    // Only newlines are dropped. The zero bytes left over in the oversized buffer stay, so the
    // joined text still ends for the decoder.
    for (char c : encoded) if (c != '\n') joined.push_back(c);
    if (base64Decode(joined.data(), again.data()) != n || std::memcmp(again.data(), decoded.data(), static_cast<size_t>(n)) != 0)
        std::abort();

    std::vector<char> pem = text;
    const int der = PEMtoDER(pem.data());
    if (der < 0 || static_cast<size_t>(der) > length) std::abort();
    if (char* back = DERtoPEM(reinterpret_cast<unsigned char*>(pem.data()), der, size & 1)) {
        std::vector<char> copy(back, back + std::strlen(back) + 1);
        if (PEMtoDER(copy.data()) != der || std::memcmp(copy.data(), pem.data(), static_cast<size_t>(der)) != 0) std::abort();
        std::free(back);
    }

    std::vector<char> url = text;
    char* end = urlDecode(url.data(), url.data());
    if (end < url.data() || static_cast<size_t>(end - url.data()) > length) std::abort();
    std::vector<char> out(static_cast<size_t>(urlEncodeGetMaxOutputBytes(static_cast<int>(length))));
    char* outEnd = urlEncode(text.data(), out.data(), size & 2);
    std::vector<char> back(out.begin(), out.begin() + (outEnd - out.data()) + 1);
    urlDecode(back.data(), back.data());
    // With bit 1 of the size set the encoder runs in its other mode, and the decoded text is not
    // compared.
    if (!(size & 2) && std::strcmp(back.data(), text.data()) != 0) std::abort();
    return 0;
}
