// The enable state machine that every effect shares: off -> starting (first block after
// enabling, fades in) -> on -> stopping (last block, fades out) -> off. Effects with a tail enter
// ringing out instead of stopping and say so.
#pragma once

namespace Fulgor {

enum class EnableState : unsigned char { Off, Starting, On, Stopping, RingingOut };

// The transition that a change of `enabled` causes at the start of a block; without a change the
// state stays. Stopping and ringing out return to on when enabled again; starting, disabled
// before it was processed, goes straight back to off.
constexpr EnableState enableTransition(EnableState state, bool enabled) noexcept {
    if (enabled) return state == EnableState::Off ? EnableState::Starting
                        : state == EnableState::Starting ? EnableState::Starting
                                                         : EnableState::On;
    switch (state) {
    case EnableState::On: return EnableState::Stopping;
    case EnableState::Starting: return EnableState::Off;
    default: return state;
    }
}

// Follows `enabled` from block to block. update() compares the switch with the value seen at the
// previous call and applies the transition; only a change acts.
class EnableSwitch {
public:
    EnableState update(bool enabled) noexcept {
        if (enabled != seen) {
            seen = enabled;
            state = enableTransition(state, enabled);
        }
        return state;
    }
    // After a processed block: starting becomes on, stopping becomes off.
    void finishBlock() noexcept {
        if (state == EnableState::Starting) state = EnableState::On;
        else if (state == EnableState::Stopping) state = EnableState::Off;
    }
    EnableState state = EnableState::Off;
    bool seen = false;
};

} // namespace Fulgor
