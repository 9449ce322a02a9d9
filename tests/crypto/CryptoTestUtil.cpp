/*
 * Supplies the crypto tests with byte data, hex text, the output of shell commands and whole-file
 * access. Malformed hex is treated as a mistake in the test itself and ends the process, while
 * command and file failures go back to the caller as a flag, a false result or empty data. No
 * state is kept between calls.
 */
#include "CryptoTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace cryptotest {

Bytes fromHex(const std::string& hex) {
    Bytes out;
    // Holds the first digit of a pair, or -1 between pairs. Separators are skipped without
    // touching it, so they may even split a pair.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == '\n' || c == ':') continue;
        else {
            std::fprintf(stderr, "bad hex text: %s\n", hex.c_str());
            std::abort();
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) {
        std::fprintf(stderr, "odd hex text: %s\n", hex.c_str());
        std::abort();
    }
    return out;
}

std::string toHex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

Bytes patternBytes(size_t size, uint32_t seed) {
    Bytes out(size);
    // The sequence depends on the seed alone, so runs repeat exactly and a shorter pattern is a
    // prefix of a longer one with the same seed.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x >> 7);
    }
    return out;
}

std::string runCapture(const std::string& command, bool* ok) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (ok) *ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    // Success means a normal exit with code 0; death by a signal counts as failure, though the
    // output read so far is still returned.
    if (ok) *ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

bool writeFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
    return static_cast<bool>(f);
}

Bytes readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace cryptotest
