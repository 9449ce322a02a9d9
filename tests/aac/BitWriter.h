#pragma once
// Bit strings for hand-built AAC syntax: values appended most significant bit first.
#include <cstdint>
#include <vector>

namespace fulgortest {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() = uint8_t(bytes.back() | (0x80 >> (bits % 8)));
            bits++;
        }
    }
};

}  // namespace fulgortest
