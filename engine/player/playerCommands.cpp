// see playerCommands.h
#include "player/playerCommands.h"

namespace Fulgor {

// Carries commands from any number of writer threads to one reader without locks, by means of a
// sequence word in each slot. A writer claims a ticket, fills the slot and releases its sequence;
// the reader checks that word, copies the record and frees the slot for the next lap. The epoch
// separates commands queued before an open from later ones: the discard raises it and the take
// skips records that still carry an old one. The initial stores are relaxed, so other threads may
// use the ring only after they are done.
void initializeCommandRing(commandRing* ring) {
    for (uint32_t i = 0; i < commandRingSlots; i++) {
        ring->commands[i].sequence.store(i, std::memory_order_relaxed);
        ring->commands[i].command = playerCommand{};
    }
    ring->commandReadIndex.store(0, std::memory_order_relaxed);
    ring->commandWriteIndex.store(0, std::memory_order_relaxed);
    ring->commandEpoch.store(0, std::memory_order_relaxed);
    ring->refusedCommands.store(0, std::memory_order_relaxed);
}

bool tryQueueCommand(commandRing* ring, int32_t code, const void* arguments, size_t argumentSize) {
    // Read before a ticket is claimed, so a command that overlaps an open carries the older epoch
    // and is dropped.
    const uint32_t epoch = ring->commandEpoch.load(std::memory_order_acquire);
    uint32_t ticket = ring->commandWriteIndex.load(std::memory_order_relaxed);
    commandSlot* slot;
    for (;;) {
        slot = &ring->commands[ticket & commandRingMask];
        const uint32_t sequence = slot->sequence.load(std::memory_order_acquire);
        // The signed difference survives the wrap of the counters. Example: ticket 256 maps to
        // slot 0; if that still holds command 0, its sequence is 1 and the lag is -255, so the
        // ring is full.
        const auto lag = static_cast<int32_t>(sequence - ticket);
        if (lag == 0) {
            // A failed exchange loads the current index into ticket, and the loop tries that slot.
            if (ring->commandWriteIndex.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) break;
        } else if (lag < 0) {
            // The slot still holds the command of the previous lap: full.
            ring->refusedCommands.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            ticket = ring->commandWriteIndex.load(std::memory_order_relaxed);
        }
    }
    playerCommand& command = slot->command;
    // A shorter layout must not leave bytes of the slot's previous command behind it.
    std::memset(command.arguments, 0, sizeof(command.arguments));
    if (argumentSize > 0) std::memcpy(command.arguments, arguments, argumentSize);
    command.code = code;
    command.epoch = epoch;
    slot->sequence.store(ticket + 1, std::memory_order_release);
    return true;
}

bool takeNextCommand(commandRing* ring, playerCommand* command) {
    for (uint32_t skipped = 0; skipped < commandRingSlots; skipped++) {
        const uint32_t ticket = ring->commandReadIndex.load(std::memory_order_relaxed);
        commandSlot* slot = &ring->commands[ticket & commandRingMask];
        if (slot->sequence.load(std::memory_order_acquire) != ticket + 1) return false;
        *command = slot->command;
        // The copy must be complete before this store, since from here on a writer may refill the
        // slot.
        slot->sequence.store(ticket + commandRingSlots, std::memory_order_release);
        ring->commandReadIndex.store(ticket + 1, std::memory_order_relaxed);
        if (command->epoch == ring->commandEpoch.load(std::memory_order_acquire)) return true;
    }
    return false;
}

void discardQueuedCommands(commandRing* ring) {
    const uint32_t epoch = ring->commandEpoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Frees the slots of older epochs now, so that they do not fill the ring while the open
    // waits for the audio thread; stops at the first command of the new epoch.
    for (uint32_t taken = 0; taken < commandRingSlots; taken++) {
        const uint32_t ticket = ring->commandReadIndex.load(std::memory_order_relaxed);
        commandSlot* slot = &ring->commands[ticket & commandRingMask];
        if (slot->sequence.load(std::memory_order_acquire) != ticket + 1) return;
        if (slot->command.epoch == epoch) return;
        slot->sequence.store(ticket + commandRingSlots, std::memory_order_release);
        ring->commandReadIndex.store(ticket + 1, std::memory_order_relaxed);
    }
}

}  // namespace Fulgor
