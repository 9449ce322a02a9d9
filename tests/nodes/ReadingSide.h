#pragma once
// Whether a player's reading threads have answered every request its audio thread sent: a host
// that waits for this before each block renders as fast as the machine allows and never waits
// for audio, however slow the machine, for tests of what the player computes rather than of how
// soon its threads read.
#include "player/AdvancedAudioPlayer.h"
#include "player/playerProcess.h"
#include "player/playerState.h"
#include "player/threadedPcmProvider.h"

namespace nodetest {

inline bool readingSideDelivered(const Fulgor::AdvancedAudioPlayer& player) {
    const Fulgor::threadedPcmProviderPair* pair = player.shared->status.process->internals->threadedPair;
    const auto pending = [](const Fulgor::pcmProvider* provider) {
        const int32_t state =
            static_cast<const Fulgor::threadedPcmProvider*>(provider)->internals->state.load(std::memory_order_acquire);
        return state == Fulgor::requestState::sent || state == Fulgor::requestState::serving;
    };
    return pair->openState.load(std::memory_order_acquire) == Fulgor::openStates::none &&
           !pending(pair->readProvider) && !pending(pair->shadowProvider);
}

}  // namespace nodetest
