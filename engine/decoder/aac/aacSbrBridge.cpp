// see aacSbrBridge.h: the build without an SBR decoder.
#include "decoder/aac/aacSbrBridge.h"

namespace Fulgor::aac::sbr {

bool available() { return false; }
sbrContext* create(int, unsigned) { return nullptr; }
void reset(sbrContext*) {}
void destroy(sbrContext*) {}
void readPayload(sbrContext*, const uint8_t*, int) {}
bool decodeMono(sbrContext*, int16_t*, int16_t*, bool* psUsed) {
    if (psUsed) *psUsed = false;
    return false;
}
bool decodeStereo(sbrContext*, int16_t*, int16_t*) { return false; }

}  // namespace Fulgor::aac::sbr
