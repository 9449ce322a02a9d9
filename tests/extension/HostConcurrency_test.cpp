// Host threads use the extension, its factories, the resolver, host values and the log at the
// same time; nothing here may race (built for ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "extension/FulgorExtension.h"
#include "tonweave/ExtensionManager.h"
#include "tonweave/Logger.h"
#include "tonweave/Node.h"
#include "tonweave/Tonweave.h"
#include "tonweave/TonweaveObjectResolver.h"

using namespace tonweave;

namespace {

// Runs four threads of 20 rounds each against one shared extension and the host's process-wide
// objects. Every round builds and destroys a QuietNode, whose callbacks accept anything, so ids
// come and go while other threads look up theirs. Failures go into an atomic counter that is
// checked once, after the joins.
class QuietNode : public SingleBusAudioProcessorNode {
public:
    bool setBusFormat(AudioBusFormat&, AudioBusFormat&) override { return true; }
    bool process(AudioBus&, AudioBus&) override { return true; }
};

}  // namespace

TEST(HostConcurrency, FactoriesNodesValuesAndLogFromManyThreads) {
    auto extension = std::make_shared<extensions::fulgor::FulgorExtension>();
    Logger::setHandler([](const std::string&, const std::string&) {});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (extension->getNodeFactory()->getNodeTypes().size() != 16) ++failures;
                QuietNode node;
                if (TonweaveObjectResolver::getInstance().getObject(node.getId()) != &node) ++failures;
                // One thread writes while all four read, so reads and writes of the setting can
                // overlap.
                if (t == 0) Tonweave::setValue("tonweave", "tempDirPath", TWAny(std::string("/tmp")));
                if (Tonweave::getValue("tonweave", "tempDirPath").isError()) ++failures;
                Logger::error("thread " + std::to_string(t));
                ExtensionManager::getInstance().getExtensions();
            }
        });
    }
    // The threads use these locals by reference and log until they end, so they are joined before
    // the handler is removed.
    for (std::thread& thread : threads) thread.join();
    Logger::setHandler(nullptr);
    EXPECT_EQ(failures.load(), 0);
}
