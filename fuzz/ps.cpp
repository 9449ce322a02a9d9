// Parametric-stereo payload parser over hostile bytes, each element followed by one decode of a
// fixed signal so that the index reconstruction and border repair run on what was parsed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoder/sbr/ps.h"

namespace {
struct Rows {
    float xRe[38][64], xIm[38][64], rRe[38][64], rIm[38][64];
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    psContext* ps = Fulgor::sbr::psInit();
    if (!ps) return 0;
    static Rows rows;
    size_t pos = 0;
    for (int element = 0; element < 8 && pos < size; ++element) {
        Fulgor::sbr::bitfile reader;
        Fulgor::sbr::initBitStream(&reader, data + pos, static_cast<unsigned>(size - pos));
        unsigned char header = 0;
        const int bits = Fulgor::sbr::psData(ps, &reader, &header);
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 64; ++k) rows.xRe[l][k] = rows.xIm[l][k] = static_cast<float>((l * 7 + k) % 13) - 6.0f;
        Fulgor::sbr::psDecode(ps, rows.xRe, rows.xIm, rows.rRe, rows.rIm);
        pos += static_cast<size_t>(bits + 7) / 8;
        if (bits <= 0) break;
    }
    Fulgor::sbr::psFree(ps);
    return 0;
}
