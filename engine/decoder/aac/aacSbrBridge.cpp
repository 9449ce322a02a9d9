// see aacSbrBridge.h: forwards to the SBR decoder in decoder/sbr.
#include "decoder/aac/aacSbrBridge.h"

#include "decoder/sbr/sbrBitReader.h"
#include "decoder/sbr/sbrDecoder.h"
#include "decoder/sbr/sbrPayload.h"

namespace Fulgor::aac::sbr {

bool available() { return true; }

// Types other than 0, 1 and 3 yield null before the SBR decoder is called, so the narrowing cast
// sees only those three values.
sbrContext* create(int elementType, unsigned sampleRate) {
    if (elementType != 0 && elementType != 1 && elementType != 3) return nullptr;
    return Fulgor::sbr::createSBRDecoder(static_cast<unsigned char>(elementType), sampleRate);
}

void reset(sbrContext* context) { Fulgor::sbr::resetSBRDecoder(context); }

void destroy(sbrContext* context) { Fulgor::sbr::destroySBRDecoder(context); }

void readPayload(sbrContext* context, const uint8_t* payload, int bytes) {
    // Checked before the cast to unsigned below, which would turn a negative length into a huge
    // one. The call returns nothing, so a rejected payload looks the same to the caller as a
    // parsed one.
    if (!context || !payload || bytes <= 0) return;
    Fulgor::sbr::bitfile reader;
    // The reader gets the full length, but the count passed next is capped: 65536 would wrap to 0
    // in an unsigned short.
    Fulgor::sbr::initBitStream(&reader, payload, static_cast<unsigned>(bytes));
    (void)Fulgor::sbr::sbrReadExtensionData(&reader, context, static_cast<unsigned short>(bytes > 65535 ? 65535 : bytes));
}

bool decodeMono(sbrContext* context, int16_t* ch0, int16_t* ch1, bool* psUsed) {
    return Fulgor::sbr::sbrDecodeSingleFrame(context, ch0, ch1, psUsed);
}

bool decodeStereo(sbrContext* context, int16_t* ch0, int16_t* ch1) {
    return Fulgor::sbr::sbrDecodeStereoFrame(context, ch0, ch1);
}

}  // namespace Fulgor::aac::sbr
