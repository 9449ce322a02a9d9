// The rendering entry points of AdvancedAudioPlayer (see AdvancedAudioPlayer.h); the block itself
// is playerProcess::processAUTHREAD.
#include "foundation/AudioThreadMark.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/playerProcess.h"

namespace Fulgor {

namespace {

// Marks the calling thread as the audio thread, rejects unusable arguments and hands the block to
// the process object in st(). The stereo and eight-channel calls share processAUTHREAD, differing
// in the size of their output and volume arrays and in one flag. Both read the public sync fields
// at the time of the call, so a new value can take effect from the next block. The STEMS call
// takes an input buffer as well and goes to its own routine.
constexpr uint32_t smallestBlockFrames = 64;

}  // namespace

bool AdvancedAudioPlayer::processStereo(float* output, bool mix, uint32_t frames, float volume) {
    // Comes before the argument check, so a rejected call marks its thread too.
    markAudioThread();
    if (output == nullptr || frames < smallestBlockFrames) return false;
    // These arrays live only for this call, so processAUTHREAD must not keep pointers to them.
    float* outputs[1] = {output};
    float volumes[1] = {volume};
    return st().process->processAUTHREAD(outputs, mix, frames, volumes, syncToBpm.load(std::memory_order_relaxed),
                                         syncToMsElapsedSinceLastBeat.load(std::memory_order_relaxed), false,
                                         syncToPhase.load(std::memory_order_relaxed),
                                         syncToQuantum.load(std::memory_order_relaxed));
}

bool AdvancedAudioPlayer::process8Channels(float* output0, float* output1, float* output2, float* output3, bool mix,
                                           uint32_t frames, float volume0, float volume1, float volume2,
                                           float volume3) {
    markAudioThread();
    // All four outputs are required; one null pointer rejects the whole block and leaves the other
    // buffers unwritten.
    if (output0 == nullptr || output1 == nullptr || output2 == nullptr || output3 == nullptr ||
        frames < smallestBlockFrames)
        return false;
    float* outputs[4] = {output0, output1, output2, output3};
    float volumes[4] = {volume0, volume1, volume2, volume3};
    return st().process->processAUTHREAD(outputs, mix, frames, volumes, syncToBpm.load(std::memory_order_relaxed),
                                         syncToMsElapsedSinceLastBeat.load(std::memory_order_relaxed), true,
                                         syncToPhase.load(std::memory_order_relaxed),
                                         syncToQuantum.load(std::memory_order_relaxed));
}

void AdvancedAudioPlayer::processSTEMSMaster(float* input, float* output, uint32_t frames, float volume) {
    markAudioThread();
    // Unlike the two calls above, this one accepts blocks shorter than smallestBlockFrames and
    // refuses only an empty one, with no result to report it.
    if (input == nullptr || output == nullptr || frames == 0) return;
    st().process->processSTEMSMaster(input, output, frames, volume);
}

}  // namespace Fulgor
