// SBR payload parser over hostile bytes: the first byte picks the element type and output rate,
// the rest is parsed as a run of payloads against one context, as a stream would deliver them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoder/sbr/ps.h"
#include "decoder/sbr/sbrPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static constexpr unsigned rates[4] = {48000, 44100, 32000, 96000};
    static constexpr unsigned char types[3] = {0, 1, 3};
    auto context = std::make_unique<sbrContext>();
    Fulgor::sbr::sbr_initParseState(context.get(), types[data[0] % 3], rates[(data[0] >> 2) & 3]);
    size_t pos = 1;
    while (pos < size) {
        // Each payload: one length byte, then that many bytes (clipped to what is left).
        const size_t length = data[pos++];
        const size_t bytes = length < size - pos ? length : size - pos;
        if (bytes == 0) break;
        Fulgor::sbr::bitfile reader;
        Fulgor::sbr::initBitStream(&reader, data + pos, static_cast<unsigned>(bytes));
        (void)Fulgor::sbr::sbrReadExtensionData(&reader, context.get(), static_cast<unsigned short>(bytes));
        pos += bytes;
    }
    Fulgor::sbr::psFree(context->ps);
    return 0;
}
