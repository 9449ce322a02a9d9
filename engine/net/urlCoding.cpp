// see urlCoding.h
#include "net/urlCoding.h"

#include "net/asciiText.h"

namespace Fulgor {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}


}  // namespace

int urlEncodeGetMaxOutputBytes(int length) {
    // Computed wide: a size that does not fit an int is refused rather than wrapped small.
    const long long size = 3LL * (length < 0 ? 0 : length) + 1;
    return size > 0x7FFFFFFF ? -1 : static_cast<int>(size);
}

char* urlEncode(const char* input, char* output, bool blankAsPlus) {
    static constexpr char digits[] = "0123456789abcdef";
    for (; *input; ++input) {
        const auto c = static_cast<unsigned char>(*input);
        if (isUnreserved(c)) {
            *output++ = static_cast<char>(c);
        } else if (c == ' ' && blankAsPlus) {
            *output++ = '+';
        } else {
            *output++ = '%';
            *output++ = digits[c >> 4];
            *output++ = digits[c & 15];
        }
    }
    *output = 0;
    return output;
}

char* urlDecode(const char* input, char* output) {
    while (*input) {
        const char c = *input;
        if (c == '%') {
            if (!input[1] || !input[2]) break;  // the end falls within the two digits
            // A byte that is not a hex digit counts as 0.
            const int high = hexDigit(input[1]), low = hexDigit(input[2]);
            *output++ = static_cast<char>((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low));
            input += 3;
        } else {
            *output++ = c == '+' ? ' ' : c;
            ++input;
        }
    }
    *output = 0;
    return output;
}

}  // namespace Fulgor
