// see pcmProvider.h
#include "player/pcmProvider.h"

#include <cstring>

#include "player/AudiobufferPool.h"

namespace Fulgor {

void resetOpenOutput(readThreadOpenOutput* output) {
    // Zero already stands for no error, no stems and silence not measured, so only defaults other
    // than zero follow.
    std::memset(output, 0, sizeof(*output));
    output->compressorRatio = 1.5f;
    output->compressorAttack = 0.003f;
    output->compressorRelease = 0.3f;
    output->compressorHpCutoff = 1.0f;
    output->limiterRelease = 0.05f;
}

void clearResponse(readThreadOutput* response) { std::memset(response, 0, sizeof(*response)); }

void releaseResponseBuffers(readThreadOutput* response) {
    // Looping by reference nulls the slot itself, so a later call, such as the destructor's after
    // finishResponse(), does not release the same buffer twice.
    for (void*& buffer : response->element.buffers) {
        AudiobufferPool::releaseBuffer(buffer);
        buffer = nullptr;
    }
}

pcmProvider::pcmProvider() {
    clearResponse(&response);
    std::memset(&request, 0, sizeof(request));
    // A zeroed startFrame would ask for a seek to frame 0, so noSeek has to be set explicitly.
    request.startFrame = readThreadInput::noSeek;
}

pcmProvider::~pcmProvider() = default;

pcmProviderPair::pcmProviderPair() {
    std::memset(&openSettings, 0, sizeof(openSettings));
    std::memset(&openInput, 0, sizeof(openInput));
    resetOpenOutput(&openOutput);
}

pcmProviderPair::~pcmProviderPair() = default;

}  // namespace Fulgor
