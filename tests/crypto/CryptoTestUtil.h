#pragma once
// Helpers of the cryptography tests: hex conversion, byte strings, running python and openssl.
#include <cstdint>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

// "0a1B" -> {0x0a, 0x1b}; blanks are skipped. Aborts the test program on a malformed text.
Bytes fromHex(const std::string& hex);
std::string toHex(const unsigned char* data, size_t size);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }
inline Bytes fromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic test bytes (a simple generator, not for secrets).
Bytes patternBytes(size_t size, uint32_t seed);

// Runs a shell command and returns its standard output; ok is false when it exits non-zero.
std::string runCapture(const std::string& command, bool* ok = nullptr);
// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const Bytes& data);
bool writeFile(const std::string& path, const std::string& data);
// Reads a whole file as bytes.
Bytes readBytes(const std::string& path);

}  // namespace cryptotest
