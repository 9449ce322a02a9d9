// see aacCodecConfig.h
//
// The MPEG-4 audio configuration's syntax (ISO/IEC 14496-3 1.6.2.1, and 4.4.1 for the
// general-audio part): the
// object type, the sampling frequency (an index, or 24 bits when the index is 15), the channel
// configuration; for object types 5 and 29 (explicit hierarchical SBR, and parametric stereo)
// the SBR output rate and then the core's object type; the general-audio configuration (with a
// program configuration when the channel configuration is 0); and, when bits remain, the
// backward-compatible SBR and parametric-stereo extensions (sync words 0x2B7 and 0x548).
#include "decoder/aac/aacCodecConfig.h"

#include "decoder/aac/aacBitReader.h"
#include "decoder/aac/aacChannelLayout.h"
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aacTables.h"

namespace Fulgor::aac {
namespace {

constexpr unsigned kSbrObjectType = 5;
constexpr unsigned kPsObjectType = 29;
constexpr unsigned kSbrSyncWord = 0x2B7;
constexpr unsigned kPsSyncWord = 0x548;

unsigned objectTypeOf(BitReader& r) {
    const unsigned type = r.read(5);
    return type == 31 ? 32 + r.read(6) : type;
}

// A sampling frequency in Hz: one of the table's by index, or the explicit 24-bit value.
unsigned rateOf(BitReader& r) {
    const unsigned index = r.read(4);
    if (index == 15) return r.read(24);
    return index < 12 ? AACSamplerates[index] : 0;
}

bool isGeneralAudio(unsigned type) {
    return (type >= 1 && type <= 4) || type == 6 || type == 7 || type == 17 || (type >= 19 && type <= 23);
}

bool hasErrorProtection(unsigned type) { return type == 17 || (type >= 19 && type <= 27) || type == 39; }

void readGeneralAudio(BitReader& r, CodecConfig& config) {
    config.shortFrames = r.read1() != 0;
    if (r.read1()) r.skip(14);  // core coder delay
    const bool extension = r.read1() != 0;
    if (config.channelConfiguration == 0) config.programRead = AACReadProgramConfig(r, config.program);
    if (config.objectType == 6 || config.objectType == 20) r.skip(3);  // layer number
    if (extension) {
        if (config.objectType == 22) r.skip(5 + 11);  // sub-frames, layer length
        if (config.objectType == 17 || config.objectType == 19 || config.objectType == 20 || config.objectType == 23)
            r.skip(3);  // resilience flags
        r.skip(1);      // extension flag 3
    }
}

void readBackwardCompatibleExtensions(BitReader& r, CodecConfig& config) {
    if (r.limit() - r.position() < 16 || r.read(11) != kSbrSyncWord) return;
    if (objectTypeOf(r) != kSbrObjectType || !r.read1()) return;
    config.sbrSignalled = true;
    config.extensionRate = rateOf(r);
    if (r.limit() - r.position() >= 12 && r.read(11) == kPsSyncWord) config.psSignalled = r.read1() != 0;
}

}  // namespace

bool parseCodecConfig(const uint8_t* data, int bytes, CodecConfig& config) {
    config = CodecConfig{};
    if (!data || bytes < 2) return false;
    BitReader r;
    r.start(data, bytes, bytes * 8);
    config.objectType = objectTypeOf(r);
    config.coreRateIndex = rateIndexOf(rateOf(r));
    config.channelConfiguration = r.read(4);
    if (r.overrun()) return false;
    if (config.objectType == kSbrObjectType || config.objectType == kPsObjectType) {
        config.sbrSignalled = true;
        config.psSignalled = config.objectType == kPsObjectType;
        config.extensionRate = rateOf(r);
        config.objectType = objectTypeOf(r);
        if (config.objectType == 22) r.skip(4);  // extension channel configuration
    }
    if (!isGeneralAudio(config.objectType)) return !r.overrun();
    readGeneralAudio(r, config);
    if (hasErrorProtection(config.objectType)) r.skip(2);
    if (r.overrun()) return true;  // the rate and frame length stand; the rest is missing
    if (!config.sbrSignalled) readBackwardCompatibleExtensions(r, config);
    return true;
}

}  // namespace Fulgor::aac
