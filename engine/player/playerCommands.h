#pragma once
// The player's command ring: fixed-size command records that any thread queues and that the
// audio thread alone drains, once per block.
//
// IMPLEMENTATION NOTES
// A bounded multi-producer, single-consumer ring of commandRingSlots slots with one sequence
// word per slot (the publication word):
//   slot s is free for the writer of ticket t (t & mask == s) when sequence == t;
//   it holds t's command when sequence == t + 1;
//   the reader frees it for the next lap by storing t + commandRingSlots.
// Writer (any thread, no lock, bounded):
//   t = commandWriteIndex (relaxed); if slot(t).sequence (acquire) == t, claim t by
//   compare-and-swap of commandWriteIndex t -> t + 1; if sequence < t the slot still holds an
//   undrained command: the command is refused and counted in refusedCommands (nothing is ever
//   overwritten). Then write the record (code, arguments, epoch) and publish it with a release
//   store of sequence = t + 1.
// Reader (the audio thread, or an opener while it holds the open lock, which keeps the audio
//   thread out): from commandReadIndex, while slot.sequence (acquire) == index + 1, copy the
//   record, store sequence = index + commandRingSlots (release), advance. A slot claimed but not
//   yet published ends the drain; it and the slots behind it are taken up by the next one.
// Epochs: every open advances commandEpoch and drains what is queued; a record carries the epoch
//   its writer saw, and the drain drops records of an older epoch, so a command issued before an
//   open never executes against the new source, even when its writer publishes late.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Fulgor {

namespace playerCommandCode {
constexpr int32_t empty = 0;
constexpr int32_t mediaserverInterrupt = 1;
constexpr int32_t play = 2;
constexpr int32_t pause = 3;
constexpr int32_t playSynchronized = 4;
constexpr int32_t playSynchronizedToPosition = 5;
constexpr int32_t pendingJumpReady = 6;   // queued by the audio thread itself
constexpr int32_t setPosition = 7;
constexpr int32_t setReverse = 8;
constexpr int32_t pitchBend = 9;
constexpr int32_t endContinuousPitchBend = 10;
constexpr int32_t startScratch = 11;
constexpr int32_t endScratch = 12;
constexpr int32_t scratch = 13;
constexpr int32_t jogTouchBegin = 14;
constexpr int32_t jogTouchEnd = 15;
constexpr int32_t jogTick = 16;
constexpr int32_t cachePosition = 17;
constexpr int32_t loop = 18;
}  // namespace playerCommandCode

// One command: up to 18 bytes of arguments (one of the layouts below) and its code.
struct playerCommand {
    static constexpr size_t argumentBytes = 18;
    unsigned char arguments[argumentBytes];
    int32_t code;
    uint32_t epoch;  // commandEpoch when it was queued

    template <typename Arguments>
    [[nodiscard]] Arguments get() const {
        static_assert(std::is_trivially_copyable_v<Arguments> && sizeof(Arguments) <= argumentBytes);
        Arguments result;
        std::memcpy(&result, arguments, sizeof(result));
        return result;
    }
    template <typename Arguments>
    void set(const Arguments& value) {
        static_assert(std::is_trivially_copyable_v<Arguments> && sizeof(Arguments) <= argumentBytes);
        std::memcpy(arguments, &value, sizeof(value));
    }
};

// Argument layouts, packed in the order the commands list them.
#pragma pack(push, 1)
struct noArguments {};
struct pauseArguments { float decelerateSeconds; uint32_t slipMs; };
struct playToPositionArguments { double positionMs; };
// The marker is 0 when queued; the audio thread sets it in the copy it keeps of a jump that waits
// for its synchronised moment.
struct setPositionArguments {
    double ms;
    bool andStop, synchronisedStart, forceDefaultQuantum, preferWaitingForSynchronisedStart;
    uint8_t marker;
};
struct setReverseArguments { uint32_t slipMs; bool reverse; };
struct pitchBendArguments { float maxPercent; uint32_t holdMs; bool bendStretch, faster; };
struct startScratchArguments { uint32_t slipMs; bool stopImmediately; };
struct endScratchArguments { bool returnToStateBeforeScratch; };
struct scratchArguments { double pitch; float smoothing; };
struct jogTouchBeginArguments { int32_t ticksPerTurn; uint32_t scratchSlipMs; int32_t mode; };
struct jogTouchEndArguments { float decelerate; bool synchronisedStart; };
struct jogTickArguments { float bendMaxPercent; uint32_t bendHoldMs; int32_t value; bool bendStretch, parameterMode; };
struct cachePositionArguments { double ms; uint8_t pointID; };
struct loopArguments {
    int32_t startFrame, endFrame;
    uint32_t numLoops;
    uint8_t pointID;
    bool synchronisedStart, jumpToStart, forceDefaultQuantum, preferWaitingForSynchronisedStart;
    uint8_t marker;
};
#pragma pack(pop)
static_assert(sizeof(loopArguments) == playerCommand::argumentBytes, "the largest layout fills the record");

inline constexpr uint32_t commandRingSlots = 256;
inline constexpr uint32_t commandRingMask = commandRingSlots - 1;
static_assert((commandRingSlots & commandRingMask) == 0, "a power of two");

struct commandSlot {
    std::atomic<uint32_t> sequence;
    playerCommand command;
};

struct commandRing {
    commandSlot commands[commandRingSlots];
    alignas(64) std::atomic<uint32_t> commandReadIndex;   // the drain's ticket
    alignas(64) std::atomic<uint32_t> commandWriteIndex;  // the next writer's ticket
    std::atomic<uint32_t> commandEpoch;
    std::atomic<uint32_t> refusedCommands;                // commands refused because the ring was full
};

// Construction: every slot free, indices 0, epoch 0, nothing refused.
void initializeCommandRing(commandRing* ring);

// Any thread, never blocks or allocates. False (and counted) when the ring is full.
bool tryQueueCommand(commandRing* ring, int32_t code, const void* arguments, size_t argumentSize);

template <typename Arguments>
bool tryQueueCommand(commandRing* ring, int32_t code, const Arguments& arguments) {
    static_assert(std::is_trivially_copyable_v<Arguments> && sizeof(Arguments) <= playerCommand::argumentBytes);
    return tryQueueCommand(ring, code, &arguments, std::is_empty_v<Arguments> ? 0 : sizeof(Arguments));
}

// The one consumer: takes the next published command into *command; false when none is ready
// (a claimed but unpublished slot also ends the drain). Records of older epochs are skipped.
// At most commandRingSlots commands per call sequence of one block: callers bound their loop.
bool takeNextCommand(commandRing* ring, playerCommand* command);

// Drains every ready command (at most one lap), calling execute(const playerCommand&) for each.
template <typename Execute>
void drainCommands(commandRing* ring, Execute&& execute) {
    playerCommand command;
    for (uint32_t taken = 0; taken < commandRingSlots && takeNextCommand(ring, &command); taken++) execute(command);
}

// Open: start a new epoch and drop the published commands of older ones. Only while the caller
// keeps the audio thread out (the open lock), which makes it the one consumer meanwhile.
void discardQueuedCommands(commandRing* ring);

}  // namespace Fulgor
