// The command ring under contention: writers on several threads queue sequence-numbered
// commands while one thread drains; nothing is lost, duplicated, reordered per writer or torn,
// a full ring refuses and counts, and an open racing the writers never lets a command issued
// before it execute afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "player/AdvancedAudioPlayer.h"
#include "player/playerCommands.h"

using namespace Fulgor;

namespace {

// A command whose every argument byte is derived from (writer, sequence), so a torn record shows.
loopArguments stamped(uint32_t writer, uint32_t sequence) {
    // Value-initialised first, so that a field not assigned below is the same in the sent and the
    // rebuilt record.
    loopArguments a{};
    a.startFrame = static_cast<int32_t>(writer);
    a.endFrame = static_cast<int32_t>(sequence);
    a.numLoops = writer * 2654435761u ^ sequence;
    // The cast keeps the low eight bits: writer 1 with sequence 40 gives 281, stored as 25.
    a.pointID = static_cast<uint8_t>(sequence * 7 + writer);
    // The four flags carry the sequence's lowest four bits; sequence 5 sets `synchronisedStart`
    // and `forceDefaultQuantum` only. `marker` takes the next eight bits.
    a.synchronisedStart = (sequence & 1) != 0;
    a.jumpToStart = (sequence & 2) != 0;
    a.forceDefaultQuantum = (sequence & 4) != 0;
    a.preferWaitingForSynchronisedStart = (sequence & 8) != 0;
    a.marker = static_cast<uint8_t>(sequence >> 4);
    return a;
}

// Rebuilds the record from the writer and sequence it carries and compares all bytes. A record
// mixed from two commands disagrees with its own identity, so no list of sent commands is needed.
bool intact(const loopArguments& a) {
    const loopArguments expected = stamped(static_cast<uint32_t>(a.startFrame), static_cast<uint32_t>(a.endFrame));
    return std::memcmp(&a, &expected, sizeof(a)) == 0;
}

// The ring must be initialised before the first queue or take, so tests get it only through here.
std::unique_ptr<commandRing> newRing() {
    auto ring = std::make_unique<commandRing>();
    initializeCommandRing(ring.get());
    return ring;
}

}  // namespace

TEST(CommandRing, FullRingRefusesAndCounts) {
    auto ring = newRing();
    // Every slot accepts a command, so the capacity is exactly commandRingSlots with none held
    // back.
    for (uint32_t i = 0; i < commandRingSlots; i++) ASSERT_TRUE(tryQueueCommand(ring.get(), 18, stamped(0, i)));
    EXPECT_FALSE(tryQueueCommand(ring.get(), 18, stamped(0, 999)));
    // A command without arguments is refused as well: what counts is a free slot, not the size of
    // the arguments.
    EXPECT_FALSE(tryQueueCommand(ring.get(), 2, noArguments{}));
    EXPECT_EQ(ring->refusedCommands.load(), 2u);
    playerCommand command;
    for (uint32_t i = 0; i < commandRingSlots; i++) {
        ASSERT_TRUE(takeNextCommand(ring.get(), &command));
        EXPECT_EQ(command.code, 18);
        // Commands come out in the order they went in, and the two refused ones left no trace
        // among them.
        EXPECT_EQ(command.get<loopArguments>().endFrame, int32_t(i));
    }
    EXPECT_FALSE(takeNextCommand(ring.get(), &command));
    // Room again after the drain; the ring keeps working across laps.
    for (uint32_t lap = 0; lap < 3; lap++) {
        // The ring is empty at the start of each lap, and 200 commands must fit at once. Slots
        // used in the full pass above are reused here, so stale contents would show as a wrong
        // `endFrame`.
        for (uint32_t i = 0; i < 200; i++) ASSERT_TRUE(tryQueueCommand(ring.get(), 18, stamped(1, i)));
        for (uint32_t i = 0; i < 200; i++) {
            ASSERT_TRUE(takeNextCommand(ring.get(), &command));
            EXPECT_EQ(command.get<loopArguments>().endFrame, int32_t(i));
        }
    }
}

TEST(CommandRing, DiscardDropsEveryEarlierCommand) {
    auto ring = newRing();
    for (uint32_t i = 0; i < 10; i++) ASSERT_TRUE(tryQueueCommand(ring.get(), 18, stamped(0, i)));
    // The ten commands are dropped without being handed out: the next take must return the one
    // queued afterwards, then find the ring empty.
    discardQueuedCommands(ring.get());
    ASSERT_TRUE(tryQueueCommand(ring.get(), 2, noArguments{}));
    playerCommand command;
    ASSERT_TRUE(takeNextCommand(ring.get(), &command));
    EXPECT_EQ(command.code, 2);
    EXPECT_FALSE(takeNextCommand(ring.get(), &command));
}

TEST(CommandRing, WritersAndOneDrainUnderContention) {
    constexpr uint32_t writers = 4, perWriter = 20000;
    auto ring = newRing();
    std::atomic<bool> writing{true};
    std::atomic<uint32_t> retries{0};
    // The next sequence expected from each writer. This and the counters below are touched only by
    // the drain thread until it is joined, so they need no atomics.
    std::vector<uint32_t> next(writers, 0);
    uint32_t received = 0, torn = 0, misordered = 0;
    std::thread drain([&] {
        playerCommand command;
        // Draining goes on after the writers finish, until all 80000 commands have arrived;
        // stopping on the flag alone would leave the last ones in the ring.
        while (writing.load(std::memory_order_acquire) || received < writers * perWriter) {
            bool any = false;
            // The bound is tested before the take, so a command is never removed and then dropped
            // when the pass ends.
            for (uint32_t taken = 0; taken < commandRingSlots && takeNextCommand(ring.get(), &command); taken++) {
                any = true;
                const auto a = command.get<loopArguments>();
                // The check comes before `startFrame` is used as an index, since a damaged record
                // could name a writer that does not exist.
                if (command.code != 18 || !intact(a) || a.startFrame >= int32_t(writers)) {
                    torn++;
                    continue;
                }
                if (uint32_t(a.endFrame) != next[size_t(a.startFrame)]) misordered++;
                // Resumes from the received number, so one gap counts once: expecting 5 and
                // getting 7 adds one to `misordered` and then expects 8.
                next[size_t(a.startFrame)] = uint32_t(a.endFrame) + 1;
                received++;
            }
            if (!any) std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; w++) {
        threads.emplace_back([&, w] {
            for (uint32_t s = 0; s < perWriter; s++) {
                // A writer repeats the refused command before moving on, which keeps its sequence
                // unbroken. Each refusal adds one to `retries`, to be matched against the ring's
                // own count.
                while (!tryQueueCommand(ring.get(), 18, stamped(w, s))) {
                    retries.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Cleared only after all writers are joined, so once the drain thread sees false, no further
    // command can be queued.
    writing.store(false, std::memory_order_release);
    drain.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(misordered, 0u);
    EXPECT_EQ(received, writers * perWriter);
    for (uint32_t w = 0; w < writers; w++) EXPECT_EQ(next[w], perWriter);
    // The two counts agree only if the ring counts each refusal exactly once, even when several
    // writers are refused together.
    EXPECT_EQ(ring->refusedCommands.load(), retries.load());
}

namespace {

// Stands in for the player's audio thread: claims the open lock as a block does, completes a
// waiting open without a source, and hands every drained command to `take`.
template <typename Take>
void auditBlock(AdvancedAudioPlayer& player, Take take) {
    std::atomic<int32_t>& lock = player.shared->readwrite.openLock;
    int32_t state = lock.load(std::memory_order_acquire);
    // Completing a waiting open takes the whole block: the lock goes through inBlock to free, and
    // commands are drained from the next block on.
    if (state == openLockState::waitingForAudioThread) {
        if (lock.compare_exchange_strong(state, openLockState::inBlock)) lock.exchange(openLockState::free);
        return;
    }
    // Any other state means the lock is held elsewhere, and losing the exchange means it was just
    // claimed. Either way the block leaves the ring alone instead of waiting.
    if (state != openLockState::free || !lock.compare_exchange_strong(state, openLockState::inBlock)) return;
    playerCommand command;
    for (uint32_t taken = 0; taken < commandRingSlots && takeNextCommand(&player.shared->readwrite.ring, &command);
         taken++)
        take(command);
    // Released only after the last command was handed over, so an open cannot claim the lock in
    // the middle of the drain.
    lock.exchange(openLockState::free);
}

}  // namespace

TEST(CommandRing, OpenRacingWritersNeverRunsAnEarlierCommandAfterIt) {
    constexpr uint32_t writers = 3, perWriter = 3000, opens = 40;
    AdvancedAudioPlayer player(44100, 0, 0, 0, 0.501f, 2.0f, false);
    // One counter rises before each open and the other after it, so `opensDone` never exceeds
    // `opensStarted`.
    std::atomic<uint32_t> opensStarted{0}, opensDone{0};
    // The number of opens started when each command's queue call had returned (0 = not yet).
    std::vector<std::unique_ptr<std::atomic<uint32_t>[]>> returnedBefore;
    for (uint32_t w = 0; w < writers; w++) {
        returnedBefore.emplace_back(new std::atomic<uint32_t>[perWriter]);
        // The largest value marks a call not yet recorded as returned. It is never below `done`,
        // so a command that runs before its writer has noted the return is not counted as late.
        for (uint32_t s = 0; s < perWriter; s++) returnedBefore[w][s].store(UINT32_MAX);
    }
    std::atomic<bool> running{true};
    uint32_t late = 0;
    std::atomic<uint32_t> executed{0};
    std::thread audio([&] {
        while (running.load(std::memory_order_acquire)) {
            // Read before the block starts, so every open counted here had finished before any
            // command of this block was taken.
            const uint32_t done = opensDone.load(std::memory_order_acquire);
            auditBlock(player, [&](const playerCommand& command) {
                if (command.code != playerCommandCode::cachePosition) return;
                const auto a = command.get<cachePositionArguments>();
                // Writer and sequence travel in `pointID` and `ms`. Sequences up to 2999 are exact
                // in a double, so the cast back gives the original index.
                const auto writer = static_cast<uint32_t>(a.pointID);
                const auto sequence = static_cast<uint32_t>(a.ms);
                executed.fetch_add(1, std::memory_order_relaxed);
                // Issued (returned) before open number `done` began, yet executed after it reset.
                if (returnedBefore[writer][sequence].load(std::memory_order_acquire) < done) late++;
            });
            std::this_thread::yield();
        }
    });
    std::thread opener([&] {
        for (uint32_t i = 0; i < opens; i++) {
            opensStarted.fetch_add(1, std::memory_order_acq_rel);
            player.open("/nonexistent/racing.wav");
            opensDone.fetch_add(1, std::memory_order_acq_rel);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; w++) {
        threads.emplace_back([&, w] {
            for (uint32_t s = 0; s < perWriter; s++) {
                player.cachePosition(double(s), static_cast<uint8_t>(w));
                // The counter is read after the call returns, so a low number proves that the
                // later opens had not begun when the command was queued.
                returnedBefore[w][s].store(opensStarted.load(std::memory_order_acquire), std::memory_order_release);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    opener.join();
    // On a loaded machine the block thread may not have run between the opens; one command issued
    // after the last open must still arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sending is repeated because a block that finds an open waiting only completes it and drains
    // nothing. The loop is skipped if a command has already executed, and gives up after 20
    // seconds.
    while (executed.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < deadline) {
        player.cachePosition(0.0, 0);
        returnedBefore[0][0].store(opensStarted.load(std::memory_order_acquire), std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The block thread must keep running until here, as the loop above depends on it to execute a
    // command.
    running.store(false);
    audio.join();
    EXPECT_EQ(late, 0u);
    EXPECT_GT(executed.load(), 0u);
}

// No thread processes blocks here, so nothing completes the first open. The later ones must
// replace it without waiting for the lock to become free, with `bufferSeconds` at zero and at two.
TEST(CommandRing, SecondOpenWithoutAnAudioThreadDoesNotWait) {
    for (const uint32_t bufferSeconds : {0u, 2u}) {
        AdvancedAudioPlayer player(48000, 0, bufferSeconds, 0, 0.501f, 2.0f, false);
        const auto start = std::chrono::steady_clock::now();
        player.open("/nonexistent/first.wav");
        player.open("/nonexistent/second.wav");
        player.open("/nonexistent/third.wav");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << bufferSeconds;
        // The lock still waits for a first block after three opens, so the last open remains
        // pending rather than being lost.
        EXPECT_EQ(player.shared->readwrite.openLock.load(), openLockState::waitingForAudioThread);
    }
}
