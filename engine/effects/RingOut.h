// The enable states of effects with a tail (echo, reverb): disabling an effect that is on lets
// it ring out; the tail ends when a processed stretch's repeats peak above 0 and below the
// effect's threshold, or after a long enough run of stretches with no audible tail at all.
//
// Implementation notes
// - Ringing out also ends after silentFramesToStop consecutive frames whose tail peaked at
//   exactly 0 or not finite: a line that holds silence (or a wet gain of 0) would otherwise keep
//   the effect ringing out for ever. The caller sets the count to a full pass of its lines, so
//   nothing audible is cut.
#pragma once

#include "effects/EnableSwitch.h"
#include "effects/FX.h"

#include <cmath>

namespace Fulgor {

// The transition that a change of `enabled` causes at the start of a block.
constexpr EnableState ringOutTransition(EnableState state, bool enabled) noexcept {
    if (enabled) return state == EnableState::Off ? EnableState::Starting
                        : state == EnableState::Starting ? EnableState::Starting
                                                         : EnableState::On;
    switch (state) {
    case EnableState::On: return EnableState::RingingOut;
    case EnableState::Starting: return EnableState::Off;
    default: return state;
    }
}

class RingOutSwitch {
public:
    // Start of a block: applies a change of `enabled`. Returns true when the effect must reset
    // at once to off (disabled before its first block was processed).
    bool update(bool enabled) noexcept {
        if (enabled == seen) return false;
        seen = enabled;
        const EnableState before = state;
        state = ringOutTransition(state, enabled);
        silentFrames = 0;
        return before == EnableState::Starting && state == EnableState::Off;
    }

    // End of a processed stretch of `frames` frames whose tail peaked at `peak`. Returns true
    // when the effect must reset to off (it was stopping).
    bool finishStretch(float peak, float threshold, unsigned int frames, unsigned int silentFramesToStop) noexcept {
        switch (state) {
        case EnableState::Starting: state = EnableState::On; return false;
        case EnableState::Stopping: state = EnableState::Off; return true;
        case EnableState::RingingOut:
            if (std::isfinite(peak) && peak > 0.0f) {
                silentFrames = 0;
                if (peak < threshold) state = EnableState::Stopping;
            } else {
                silentFrames += frames;
                if (silentFrames >= silentFramesToStop) state = EnableState::Stopping;
            }
            return false;
        default: return false;
        }
    }

    EnableState state = EnableState::Off;
    bool seen = false;
    unsigned long long silentFrames = 0;
};

} // namespace Fulgor
