#pragma once
// The bus-format rule of the nodes that run one mono or stereo bus through scratch buffers of a
// fixed size: matching input and output formats of one or two channels, at most maximumFrames
// frames per block. A larger block is refused with oversizedMessage logged (made beforehand by
// the caller: this runs on the audio thread, where building the text would allocate).
#include <cstdint>
#include <string>

#include "tonweave/AudioBus.h"
#include "tonweave/Logger.h"

namespace tonweave::extensions::fulgor {

inline bool acceptMonoOrStereoBusFormat(AudioBusFormat& input, AudioBusFormat& output, uint32_t maximumFrames,
                                        const std::string& oversizedMessage) {
    if (!AudioBusFormat::matchBusFormats(input, output)) return false;
    if (input.getNumberOfChannels() < 1 || input.getNumberOfChannels() > 2) return false;
    if (input.getNumberOfFrames() > maximumFrames) {
        Logger::error(oversizedMessage);
        return false;
    }
    return true;
}

}  // namespace tonweave::extensions::fulgor
