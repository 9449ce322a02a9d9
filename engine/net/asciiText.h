#pragma once
// ASCII character helpers of the protocol parsers (HTTP, URLs, playlists): protocol text is
// ASCII, so no locale is consulted.
namespace Fulgor {

// c with an upper-case ASCII letter lowered; any other byte as it is.
constexpr char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace Fulgor
