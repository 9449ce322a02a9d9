// The advanced and quantized player nodes through the stand-in host: creation with and without a
// path, properties, actions and their error texts, bus formats, following another node, and the
// quantized node's restarts on the followed node's boundaries.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "ReadingSide.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/QuantizedAudioPlayerNode.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/TestData.h"
#include "support/Requirements.h"
#include "tonweave/Logger.h"
#include "tonweave/Tonweave.h"

using namespace nodetest;
using extensions::fulgor::AdvancedAudioPlayerNode;
using extensions::fulgor::QuantizedAudioPlayerNode;

namespace {

// One block of 512 frames at 44100 Hz lasts about 11.6 ms, the step in which the tests below move
// time.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;

// The cast to a reference throws std::bad_cast when the node is of another class, so a wrong node
// ends the test instead of being read through a null pointer.
SingleBusAudioSourceNode& source(const std::shared_ptr<Node>& node) { return dynamic_cast<SingleBusAudioSourceNode&>(*node); }
AdvancedAudioPlayerNode& player(const std::shared_ptr<Node>& node) { return dynamic_cast<AdvancedAudioPlayerNode&>(*node); }

// An empty string stands for success, so a table of cases can hold accepted and refused actions
// side by side.
std::string actionError(const std::shared_ptr<Node>& node, const std::string& name, const TWAnyMap& parameters) {
    const Result<TWAny> result = node->callAction(name, parameters);
    return result.isError() ? result.errorMessage() : "";
}

// A file made with sox in a fresh folder.
std::string soxFile(const std::string& dir, const std::string& name, const std::string& effects) {
    const std::string path = dir + "/" + name;
    // The tool writes from no input (-n) and adds no dither (-D), so the pauses between tones stay
    // digital silence. The check is an EXPECT because gtest's ASSERT macros return without a value
    // and do not compile in a function that returns a string.
    EXPECT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + path + " " + effects), 0);
    return path;
}

// Runs the node's blocks as a host would, each once the players' reading threads have answered
// what the block before asked (ReadingSide.h): what the nodes compute, however slow the machine;
// returns the left channel.
struct blockRunner {
    // One bus serves all nodes in turn, so the samples must be copied out right after a node has
    // rendered and before the next one uses the same memory.
    AudioBus bus{2, kBlock, kRate};
    std::vector<float> left;
    // Samples pile up in left over successive calls, 512 a block, so 200 blocks give 102400. Only
    // the first node of the list is recorded. A failed wait returns from this method alone, and
    // the calling test goes on.
    void run(std::initializer_list<std::shared_ptr<Node>> nodes, int blocks, bool keepFirst = true) {
        for (int b = 0; b < blocks; b++) {
            bool first = true;
            for (const std::shared_ptr<Node>& node : nodes) {
                // Waiting before each node's render, not once per cycle, keeps the result of a
                // block independent of how fast the file is read. Each node must be a player node,
                // or the cast throws.
                ASSERT_TRUE(fulgortest::eventually([&] { return readingSideDelivered(player(node).getPlayer()); }))
                    << "a reading side did not answer for 30 s";
                source(node).produce(bus);
                if (first && keepFirst) left.insert(left.end(), bus.getBuffer().getReadPointer(0),
                                                   bus.getBuffer().getReadPointer(0) + kBlock);
                first = false;
            }
        }
    }
};

// Blocks until the node has opened its source (event 10) or 5 s have passed.
bool waitOpened(const std::shared_ptr<Node>& node) {
    AudioBus bus(2, kBlock, kRate);
    return fulgortest::eventually(
        [&] {
            // Every poll renders a block and drops its samples, so the number of blocks a node has
            // gone through afterwards is not fixed. Tests must not count on an exact position
            // here.
            source(node).produce(bus);
            return player(node).getDurationMs() > 0;
        },
        std::chrono::seconds(5));
}

// A click of the followed node begins at i: above a tenth of full scale after 10 ms of quiet.
bool clickBegins(const std::vector<float>& x, size_t i) {
    // 441 samples are 10 ms at 44100 Hz. The first test also keeps i - 441 from wrapping below
    // zero, so a click at the very start of a recording is not counted.
    if (i < 441 || std::fabs(x[i]) <= 0.1f) return false;
    // The quiet stretch is longer than one 4 ms click (about 176 samples), so later swings of the
    // same click do not count as new beginnings.
    for (size_t k = i - 441; k < i; k++)
        if (std::fabs(x[k]) > 0.1f) return false;
    return true;
}

// Covers from up to but not including to, and needs to > from: an empty range would divide zero by
// zero.
double rms(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

}  // namespace

TEST(PlayerNodes, AConfigurationWithoutPathMakesASilentPlayer) {
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer");
    EXPECT_EQ(node->getValue("path").value().convert<std::string>(), "");
    EXPECT_EQ(node->getValue("playbackRate").value().convert<double>(), 1.0);
    EXPECT_FALSE(node->getValue("isLoopingEnabled").value().convert<bool>());
    EXPECT_FALSE(node->getValue("isMaster").value().convert<bool>());
    EXPECT_FALSE(node->getValue("isPlaying").value().convert<bool>());
    EXPECT_EQ(node->getValue("syncMode").value().convert<int>(), 0);
    // The two values belong together: a quantum of 16 beats holds 4 bars of four beats, while a
    // quantum of 2.0, set in a later test, gives 0.
    EXPECT_EQ(player(node).getMaxQuantumValue(), 4);
    EXPECT_EQ(player(node).getPlayer().defaultQuantum.load(), 16.0);
    AudioBus bus(2, kBlock, kRate);
    // A leftover value is planted in the bus to show that a player without a source overwrites it
    // with silence and still reports success.
    bus.getBuffer().getWritePointer(0)[7] = 0.5f;
    EXPECT_TRUE(source(node).produce(bus));
    EXPECT_EQ(bus.getBuffer().getReadPointer(0)[7], 0.0f);
    // Setters store into the player; read-only properties refuse; wrong types throw.
    EXPECT_TRUE(node->setValue("playbackRate", TWAny(1.5)).isSuccess());
    EXPECT_EQ(player(node).getPlayer().playbackRate.load(), 1.5);
    EXPECT_TRUE(node->setValue("isLoopingEnabled", TWAny(true)).isSuccess());
    EXPECT_TRUE(player(node).getPlayer().loopOnEOF.load());
    EXPECT_TRUE(node->setValue("isMaster", TWAny(true)).isSuccess());
    EXPECT_TRUE(player(node).getIsMaster());
    EXPECT_TRUE(node->setValue("isPlaying", TWAny(true)).isError());
    // The value must hold exactly a double. TWAny(2) holds an int, which is not converted, so this
    // throws instead of returning an error result as the read-only property does.
    EXPECT_THROW((void)node->setValue("playbackRate", TWAny(2)), std::bad_any_cast);
}

TEST(PlayerNodes, ActionsAnswerWithTheirErrorTexts) {
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer");
    // A node that exists but is no player: the lookup must answer with the same text as for an id
    // that nobody has.
    const std::shared_ptr<Node> pitch = create("PitchShift");
    struct actionCase {
        const char* action;
        TWAnyMap parameters;
        std::string error;
    };
    // The cases run in order on one node that has no path, so play, pause and playSynchronized
    // must succeed without a source. Numbers are type-strict here as well: the int 120 is refused
    // where 120.0 passes.
    const actionCase cases[] = {
        {"open", {}, "'path' parameter is missing."},
        {"open", {{"path", TWAny(3)}}, "Could not cast 'path' parameter to string."},
        {"setBeatGridInformation", {{"originalBPM", TWAny(120.0)}}, "'originalBPM' and 'firstBeatMs' parameters are required."},
        {"setBeatGridInformation", {{"originalBPM", TWAny(120)}, {"firstBeatMs", TWAny(0.0)}},
         "Could not cast beat grid parameters to numbers."},
        {"setNodeToSyncWith", {}, "'nodeId' parameter is missing."},
        {"setNodeToSyncWith", {{"nodeId", TWAny(1.0)}}, "Could not cast 'nodeId' parameter to string."},
        {"setNodeToSyncWith", {{"nodeId", TWAny(pitch->getId())}}, "No AdvancedAudioPlayer node found with id: " + pitch->getId()},
        {"setNodeToSyncWith", {{"nodeId", TWAny("node-none")}}, "No AdvancedAudioPlayer node found with id: node-none"},
        {"play", {}, ""},
        {"pause", {}, ""},
        {"playSynchronized", {}, ""},
    };
    for (const actionCase& c : cases) EXPECT_EQ(actionError(node, c.action, c.parameters), c.error) << c.action;
    // The temporary quantized player lives until the whole expression has been evaluated, so its
    // id can still be found while the action runs.
    EXPECT_FALSE(node->callAction("setNodeToSyncWith", {{"nodeId", TWAny(create("QuantizedAudioPlayer")->getId())}}).isError())
        << "a quantized player is a player node too";
}

TEST(PlayerNodes, BeatGridInformationPositionsAndSwitchesToBeatSync) {
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer");
    // A tempo of 0 is stored along with the first beat, but neither the position nor the sync mode
    // may change.
    ASSERT_FALSE(node->callAction("setBeatGridInformation", {{"originalBPM", TWAny(0.0)}, {"firstBeatMs", TWAny(250.0)}}).isError());
    EXPECT_EQ(player(node).getPlayer().originalBPM.load(), 0.0);
    EXPECT_EQ(player(node).getPlayer().firstBeatMs.load(), 250.0);
    EXPECT_EQ(player(node).getDisplayPositionMs(), 0.0);
    EXPECT_EQ(node->getValue("syncMode").value().convert<int>(), 0);
    // With a usable tempo the position goes to the first beat, 250 ms, and the mode becomes 2. No
    // block is rendered in between, so both must hold as soon as the action returns.
    ASSERT_FALSE(node->callAction("setBeatGridInformation", {{"originalBPM", TWAny(120.0)}, {"firstBeatMs", TWAny(250.0)}}).isError());
    EXPECT_EQ(player(node).getDisplayPositionMs(), 250.0);
    EXPECT_EQ(node->getValue("syncMode").value().convert<int>(), 2);
}

TEST(PlayerNodes, BusFormatsNeedTwoChannelsAndAtMost48000Frames) {
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer");
    std::vector<std::string> lines;
    // The handler holds a reference to the local vector, so it has to be unset before the test
    // ends.
    Logger::setHandler([&lines](const std::string&, const std::string& message) { lines.push_back(message); });
    // The limit is tested on both sides: 48000 frames are accepted, 48001 are refused.
    AudioBusFormat mono{kRate, 1, 512}, stereo{kRate, 2, 512}, huge{kRate, 2, 48001}, largest{kRate, 2, 48000};
    EXPECT_FALSE(source(node).setBusFormat(mono));
    EXPECT_TRUE(source(node).setBusFormat(stereo));
    EXPECT_TRUE(source(node).setBusFormat(largest));
    EXPECT_FALSE(source(node).setBusFormat(huge));
    // The quantized node keeps the same rule and message.
    const std::shared_ptr<Node> quantized = create("QuantizedAudioPlayer");
    EXPECT_FALSE(source(quantized).setBusFormat(mono));
    // Unset ahead of the ASSERT below, which may leave the test early and would otherwise leave a
    // handler pointing at a dead vector.
    Logger::setHandler(nullptr);
    // Each of the three refusals logs one line and the accepted formats log none: index 0 is mono,
    // 1 is the oversized block, 2 is mono on the quantized node.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(lines[0], "[AdvancedAudioPlayerNode] Could not set bus formats. Requested number of channels (1) does not "
                        "match node's number of channels (2).");
    EXPECT_NE(lines[1].find("48000"), std::string::npos);
}

TEST(PlayerNodes, WithoutATemporaryDirectoryTheNodeIsNotMade) {
    // The setting is shared by the whole process, so it is kept here and put back at the end for
    // the tests that follow.
    const TWAny folder = Tonweave::getValue("tonweave", "tempDirPath").value();
    ASSERT_TRUE(Tonweave::setValue("tonweave", "tempDirPath", TWAny(std::string())).isSuccess());
    try {
        (void)create("AdvancedAudioPlayer");
        // This failure is not fatal, so the folder is still restored below.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "AdvancedAudioPlayerNode initialization failed: could not get temporary directory path from Tonweave SDK");
    }
    ASSERT_TRUE(Tonweave::setValue("tonweave", "tempDirPath", folder).isSuccess());
}

// The host log's lines with the thread that wrote each.
struct loggedLines {
    struct line {
        std::string level, message;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<line> lines;
    loggedLines() {
        // The handler captures this, so the object must stay where it is and outlive its
        // registration; the mutex member already rules out copying. Lines can arrive from several
        // threads, hence the lock, and the thread id is taken inside the call to record who
        // logged.
        Logger::setHandler([this](const std::string& level, const std::string& message) {
            const std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({level, message, std::this_thread::get_id()});
        });
    }
    ~loggedLines() { Logger::setHandler(nullptr); }
    // Returns a copy made under the lock, so a test can read it while other threads go on logging.
    std::vector<line> taken() {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// A source that does not open is logged at error level, with its path and the player's status
// text, once and never on the audio thread (a file, from the reading thread; in-memory audio,
// from the thread that opens it). The player's event still tells it.
TEST(PlayerNodes, AnOpenThatFailsIsLoggedOffTheAudioThread) {
    const std::string dir = fulgortest::makeTempDir("player_node_open");
    // Declared before the node: no failure can be logged before it listens, and it is destroyed
    // after the node's own pointer has gone.
    loggedLines log;
    const std::string missing = dir + "/missing.mp3";
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer", {{"path", TWAny(missing)}});
    AudioBus bus(2, kBlock, kRate);
    ASSERT_TRUE(fulgortest::eventually([&] {
        source(node).produce(bus);  // this thread renders: the audio thread
        return !log.taken().empty();
    }));
    // Twenty more blocks give a repeated message the chance to appear; the count must still be
    // one.
    for (int b = 0; b < 20; b++) source(node).produce(bus);
    std::vector<loggedLines::line> lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "error");
    EXPECT_EQ(lines[0].message, "[AdvancedAudioPlayerNode] Could not open '" + missing + "': File open error. (status 1006)");
    EXPECT_NE(lines[0].thread, std::this_thread::get_id());
    EXPECT_EQ(player(node).getLatestEvent(), 2);

    const std::string memory = "memory://raw_pcm_16.4096";  // names no audio of this process
    std::thread::id opener;
    // A separate thread makes the opener different from the rendering thread, so the logged id
    // tells the two apart. The action itself reports no error even though the open fails. The join
    // makes opener and the log line ready to read.
    std::thread([&] {
        opener = std::this_thread::get_id();
        EXPECT_FALSE(node->callAction("open", {{"path", TWAny(memory)}}).isError());
    }).join();
    lines = log.taken();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "[AdvancedAudioPlayerNode] Could not open '" + memory + "': Path is NULL. (status 1001)");
    EXPECT_EQ(lines[1].thread, opener);
}

TEST(PlayerNodes, APathPlaysAtOnceAndFollowsItsRate) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("player_node");
    // Gain -6 halves the amplitude to about 0.5, whose RMS is about 0.35; the 0.3 limit below sits
    // just under it.
    const std::string tone = soxFile(dir, "tone.wav", "synth 4 sine 440 gain -6");
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer", {{"path", TWAny(tone)}});
    EXPECT_EQ(node->getValue("path").value().convert<std::string>(), tone);
    EXPECT_TRUE(node->getValue("isPlaying").value().convert<bool>());
    blockRunner r;
    // 200 blocks are about 2.3 s. The later runs add roughly half a second of the file at rate
    // 1.5, so the 4 s tone does not reach its end.
    r.run({node}, 200);
    const size_t n = r.left.size();
    // Only the second half is measured, so silence at the start cannot pull the level down.
    EXPECT_GT(rms(r.left, n / 2, n), 0.3);
    EXPECT_EQ(player(node).getLatestEvent(), 10);
    // Reading an event also takes it: the first call returns 10, the next 0.
    EXPECT_EQ(player(node).getLatestEvent(), 0);
    // The node's position moves at its rate.
    node->setValue("playbackRate", TWAny(1.5));
    // Ten blocks let the new rate settle before the measurement starts.
    r.run({node}, 10);
    const double before = player(node).getDisplayPositionMs();
    r.run({node}, 20);
    // 20 blocks last 10240 / 44.1 = 232.2 ms, which at rate 1.5 makes 348.3 ms. A node still at
    // rate 1 would miss this by far more than the 3 ms allowed.
    EXPECT_NEAR(player(node).getDisplayPositionMs() - before, 20 * kBlock / 44.1 * 1.5, 3.0);
    ASSERT_FALSE(node->callAction("pause", {}).isError());
    r.run({node}, 3);
    EXPECT_FALSE(node->getValue("isPlaying").value().convert<bool>());
}

// A follower takes the tempo of the node it follows; the quantized node restarts on its beats.
TEST(PlayerNodes, QuantizedNodeRestartsOnTheFollowedBeat) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("player_quantized");
    // The followed node: a click on every beat at 120 BPM. The quantized node: a tone.
    const std::string clicks = soxFile(dir, "clicks.wav", "synth 0.004 sine 3000 pad 0 0.496 repeat 39");
    const std::string tone = soxFile(dir, "tone.wav", "synth 10 sine 440 gain -6");
    const std::shared_ptr<Node> leader = create("AdvancedAudioPlayer", {{"path", TWAny(clicks)}});
    // A quantization of 0.25 is a quarter of a bar, one beat or 500 ms at the leader's tempo.
    const std::shared_ptr<Node> quantized = create("QuantizedAudioPlayer", {{"quantization", TWAny(0.25)}});
    auto& q = dynamic_cast<QuantizedAudioPlayerNode&>(*quantized);
    // A first beat at 0 ms lays the grid exactly on the clicks, so a click heard in the recording
    // marks a boundary.
    ASSERT_FALSE(leader->callAction("setBeatGridInformation", {{"originalBPM", TWAny(120.0)}, {"firstBeatMs", TWAny(0.0)}}).isError());
    ASSERT_FALSE(quantized->callAction("open", {{"path", TWAny(tone)}}).isError());
    ASSERT_TRUE(waitOpened(leader));
    ASSERT_TRUE(waitOpened(quantized));
    ASSERT_FALSE(quantized->callAction("setNodeToSyncWith", {{"nodeId", TWAny(leader->getId())}}).isError());
    EXPECT_EQ(q.getQuantization(), 0.25);
    // Queued twice before a boundary: only the first call queues.
    EXPECT_TRUE(quantized->callAction("playQuantized", {}).value().convert<bool>());
    EXPECT_FALSE(quantized->callAction("playQuantized", {}).value().convert<bool>());
    EXPECT_TRUE(quantized->getValue("isPlaybackQueued").value().convert<bool>());

    // The quantized node runs first in each cycle, so it reads the leader's state of the cycle's start.
    blockRunner leaderRun, quantizedRun;
    std::vector<float> remaining;
    // 160 blocks are about 1.86 s, more than three beats, so several boundaries pass.
    for (int b = 0; b < 160; b++) {
        quantizedRun.run({quantized}, 1);
        leaderRun.run({leader}, 1);
        remaining.push_back(quantized->getValue("remainingMsUntilTrigger").value().convert<float>());
    }
    EXPECT_FALSE(q.isPlaybackQueued());
    EXPECT_TRUE(q.isPlaying());
    // The tone starts in the block after a click of the leader began (the beat boundary).
    const std::vector<float>& lead = leaderRun.left;
    const std::vector<float>& started = quantizedRun.left;
    size_t toneStart = 0;
    while (toneStart < started.size() && std::fabs(started[toneStart]) < 0.01f) toneStart++;
    // Needed before the index is used: a tone that never started would leave toneStart at the end
    // of the recording.
    ASSERT_LT(toneStart, started.size());
    // Walks back from the tone to the nearest click that began before it; 0 means none was found.
    // As click never exceeds toneStart, the difference below cannot wrap.
    size_t click = toneStart;
    while (click > 0 && !clickBegins(lead, click)) click--;
    EXPECT_GT(click, 0u) << toneStart;
    // 1024 samples are about 23 ms, small against the 500 ms between beats, so a start at a random
    // moment would rarely pass.
    EXPECT_LE(toneStart - click, 2 * kBlock) << "the restart waits at most a block after the boundary";
    // Between boundaries the time to the next one runs down from a beat (500 ms) towards 0.
    float largest = 0, smallest = 1e9f;
    for (float v : remaining) {
        largest = std::max(largest, v);
        smallest = std::min(smallest, v);
    }
    // The countdown is sampled every 11.6 ms, so over a whole beat it must be seen within one such
    // step of both 500 and 0. The limits of 480 and 20 leave some room beyond that.
    EXPECT_LE(largest, 500.5f);
    EXPECT_GT(largest, 480.0f);
    EXPECT_LT(smallest, 20.0f);
}

TEST(PlayerNodes, QuantizedNodeWithoutAFollowedNodeNeverRestartsAndZeroRestartsAtOnce) {
    const std::shared_ptr<Node> quantized = create("QuantizedAudioPlayer", {{"quantization", TWAny(0.0)}});
    auto& q = dynamic_cast<QuantizedAudioPlayerNode&>(*quantized);
    AudioBus bus(2, kBlock, kRate);
    EXPECT_TRUE(q.playQuantized());
    for (int i = 0; i < 5; i++) source(quantized).produce(bus);
    EXPECT_TRUE(q.isPlaybackQueued()) << "no followed node: it waits";
    const std::shared_ptr<Node> leader = create("AdvancedAudioPlayer");
    // The leader has no path and plays nothing, yet following it is enough for quantization 0 to
    // release the queued restart.
    ASSERT_TRUE(q.setNodeToSyncWith(&player(leader)));
    source(quantized).produce(bus);
    EXPECT_FALSE(q.isPlaybackQueued()) << "quantization 0: at the next block";
    // A followed node whose quantum holds less than a bar does not make the spacing infinite.
    player(leader).setDefaultQuantum(2.0);
    EXPECT_EQ(player(leader).getMaxQuantumValue(), 0);
    // A quarter of a maximum of 0 bars is the case where a spacing could become a division by
    // zero, so both derived values are checked to be finite after some blocks.
    quantized->setValue("quantization", TWAny(0.25));
    EXPECT_TRUE(q.playQuantized());
    for (int i = 0; i < 5; i++) source(quantized).produce(bus);
    EXPECT_TRUE(std::isfinite(q.getRemainingMsUntilTrigger()));
    EXPECT_TRUE(std::isfinite(q.getQuantizationProgress()));
}

TEST(PlayerNodes, LoopModeRestartsWhenTheFollowedNodeJumpsBack) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("player_loop_mode");
    const std::string tone = soxFile(dir, "tone.wav", "synth 4 sine 440 gain -6");
    const std::shared_ptr<Node> leader = create("AdvancedAudioPlayer", {{"path", TWAny(tone)}});
    // The value -1 selects the loop mode. This node gets no path, since only its queue state is
    // looked at and not its sound.
    const std::shared_ptr<Node> quantized = create("QuantizedAudioPlayer", {{"quantization", TWAny(-1.0)}});
    auto& q = dynamic_cast<QuantizedAudioPlayerNode&>(*quantized);
    ASSERT_TRUE(q.setNodeToSyncWith(&player(leader)));
    ASSERT_TRUE(waitOpened(leader));
    blockRunner r;
    r.run({quantized, leader}, 20);
    EXPECT_TRUE(q.playQuantized());
    // While the leader just plays forward, the restart must stay queued, however many blocks pass
    // here.
    r.run({quantized, leader}, 5);
    EXPECT_TRUE(q.isPlaybackQueued());
    EXPECT_GT(q.getQuantizationProgress(), 0.0);
    // By now the leader has played at least 25 blocks, about 290 ms, so position 0 is a clear jump
    // back.
    player(leader).setPosition(0.0, false, false);
    // The quantized node renders first in each cycle and can see the leader's jump only in a later
    // one, so one cycle would not be enough.
    r.run({quantized, leader}, 3);
    EXPECT_FALSE(q.isPlaybackQueued());
}
