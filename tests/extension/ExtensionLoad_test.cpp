// The built library loaded into a host process the way the host loads extensions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tonweave/ExtensionManager.h"
#include "tonweave/NodeFactory.h"
#include "tonweave/Tonweave.h"

using namespace tonweave;

namespace {

// Loads the built library once through the host's ExtensionManager, then tests what that load left
// in the process-wide extension list. The suite fixture points the temporary folder at a private
// directory before the load, and the tests pick up the result by looking for extensions named
// Fulgor. They share that list: the first test expects exactly one entry and leaves two behind, so
// it has to run before anything else adds one. Later tests go from the extension to its factory,
// its type list and finally to nodes.
const std::vector<std::string> kCatalogue = {
    "AdvancedAudioPlayer", "QuantizedAudioPlayer", "AEC",   "AutomaticVocalPitchCorrection",
    "Bitcrusher",          "Compressor",           "Echo",  "Flanger",
    "Gate",                "GuitarDistortion",     "Filter", "PitchShift",
    "Reverb",              "Roll",                 "ThreeBandEQ", "Whoosh"};

// Builds a new vector on every call, so a test sees entries added since the last one, and the
// shared pointers keep those extensions alive while it uses them. If nothing was loaded the vector
// is empty, and at(0) in the later tests throws instead of reading past the end.
std::vector<std::shared_ptr<Extension>> fulgorExtensions() {
    std::vector<std::shared_ptr<Extension>> found;
    for (const auto& extension : ExtensionManager::getInstance().getExtensions())
        if (extension->getName() == "Fulgor") found.push_back(extension);
    return found;
}

// One load for the whole program, as a host does it.
class ExtensionLoad : public testing::Test {
protected:
    // Called by gtest once before the first test of the suite. A failed ASSERT returns from here,
    // so the library is not loaded when the temporary path could not be set.
    static void SetUpTestSuite() {
        // Player nodes make their temporary folder under the host's directory: keep it private.
        temporary = fulgortest::makeTempDir("load");
        ASSERT_TRUE(Tonweave::setValue("tonweave", "tempDirPath", TWAny(temporary)).isSuccess());
        const Result<void> loaded = ExtensionManager::getInstance().loadLibrary(FULGOR_LIBRARY_PATH);
        ASSERT_TRUE(loaded.isSuccess()) << loaded.errorMessage();
    }
    static void TearDownTestSuite() { fulgortest::runCommand("rm -rf '" + temporary + "'"); }
    // Static because the suite-level functions run without a fixture object.
    static inline std::string temporary;
};

}  // namespace

// Runs first (gtest keeps declaration order within a file).
TEST_F(ExtensionLoad, LoadingRegistersExactlyOneExtensionAndEachJniCallOneMore) {
    ASSERT_EQ(fulgorExtensions().size(), 1u);
    const std::shared_ptr<Extension> extension = fulgorExtensions()[0];
    EXPECT_EQ(extension->getId(), "extension");
    EXPECT_EQ(extension->getDescription(),
              "Integration with the Fulgor audio library providing high-performance DSP nodes and effects.");

    // The JNI entry ignores its arguments on success.
    void* library = dlopen(FULGOR_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    // A non-null handle therefore shows that the symbol looked up next belongs to the copy the
    // manager loaded.
    ASSERT_NE(library, nullptr);
    using JniLoad = void (*)(void*, void*);
    auto jniLoad = reinterpret_cast<JniLoad>(dlsym(library, "Java_com_tonweave_extensions_fulgor_FulgorExtension_load"));
    ASSERT_NE(jniLoad, nullptr);
    jniLoad(nullptr, nullptr);
    const auto both = fulgorExtensions();
    ASSERT_EQ(both.size(), 2u);
    // Two entries could still be one object listed twice; the differing addresses show that the
    // JNI call made a new extension.
    EXPECT_NE(both[0].get(), both[1].get());
    // Loading the same library again does not run its initialisers again.
    ASSERT_TRUE(ExtensionManager::getInstance().loadLibrary(FULGOR_LIBRARY_PATH).isSuccess());
    EXPECT_EQ(fulgorExtensions().size(), 2u);
    // Gives back the reference that the successful dlopen above took.
    dlclose(library);
}

TEST_F(ExtensionLoad, EveryFactoryOffersTheSixteenTypesInCatalogueOrder) {
    const std::shared_ptr<Extension> extension = fulgorExtensions().at(0);
    const std::shared_ptr<NodeFactory> first = extension->getNodeFactory();
    const std::shared_ptr<NodeFactory> second = extension->getNodeFactory();
    ASSERT_TRUE(first && second);
    // Both factories are alive here, so different addresses mean that each call made its own
    // factory.
    EXPECT_NE(first.get(), second.get());
    for (const auto& factory : {first, second}) {
        EXPECT_EQ(factory->getNodeTypePrefix(), "Fulgor");
        std::vector<std::string> types;
        for (const NodeTypeInfo& info : factory->getNodeTypes()) {
            types.push_back(info.type);
            EXPECT_EQ(info.getFQTypeName(), factory->getNodeTypePrefix() + "." + info.type);
            EXPECT_EQ(info.categories.size(), 1u) << info.type;
        }
        // Comparing whole vectors checks the count, the spelling and the order at once.
        EXPECT_EQ(types, kCatalogue);
    }
}

TEST_F(ExtensionLoad, DelayAndAnalyzerAreNotOffered) {
    const std::shared_ptr<NodeFactory> factory = fulgorExtensions().at(0)->getNodeFactory();
    for (const char* type : {"Delay", "Fulgor.Delay", "Analyzer", "Fulgor.Analyzer"})
        EXPECT_EQ(factory->createNode(type, {}), nullptr) << type;
}

TEST_F(ExtensionLoad, InitializeAndDeinitializeSucceed) {
    const std::shared_ptr<Extension> extension = fulgorExtensions().at(0);
    EXPECT_TRUE(extension->initialize({}).isSuccess());
    EXPECT_TRUE(extension->initialize(TWAnyMap{{"anything", 1}, {"else", "text"}}).isSuccess());
    EXPECT_TRUE(extension->deinitialize().isSuccess());
}

TEST_F(ExtensionLoad, ALibraryWithoutTheMarkerIsRefused) {
    // The C maths library can be opened but has no extension entry, so the error must name the
    // missing symbol. The path below fails earlier, because there is no file to open.
    const Result<void> refused = ExtensionManager::getInstance().loadLibrary("libm.so.6");
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.errorMessage().find("tw_extension_load"), std::string::npos) << refused.errorMessage();
    EXPECT_TRUE(ExtensionManager::getInstance().loadLibrary("/nonexistent/libNothing.so").isError());
}

// Objects made inside the library carry typeinfo that refers to the host's classes, so the
// host's dynamic casts work on them.
TEST_F(ExtensionLoad, HostCastsWorkOnObjectsTheLibraryMade) {
    const std::shared_ptr<Extension> extension = fulgorExtensions().at(0);
    // The casts start from the base pointer, so they need the runtime type information; the second
    // must fail because an extension is not a node.
    TonweaveObject* object = extension.get();
    EXPECT_EQ(dynamic_cast<Extension*>(object), extension.get());
    EXPECT_EQ(dynamic_cast<Node*>(object), nullptr);
}

// Every type the factory offers creates an audio node of the right kind named after its type.
TEST_F(ExtensionLoad, EveryOfferedTypeCreatesAnAudioNode) {
    const std::shared_ptr<NodeFactory> factory = fulgorExtensions().at(0)->getNodeFactory();
    for (const NodeTypeInfo& info : factory->getNodeTypes()) {
        SCOPED_TRACE(info.type);
        const std::shared_ptr<Node> node = factory->createNode(info.getFQTypeName(), {});
        ASSERT_NE(node, nullptr);
        auto* audioNode = dynamic_cast<AudioNode*>(node.get());
        ASSERT_NE(audioNode, nullptr);
        EXPECT_EQ(audioNode->getDisplayName(), info.displayName);
        // A type whose only category is Music must be a source and not a processor; for the others
        // it is the reverse.
        const bool player = info.categories == std::vector<std::string>{"Music"};
        EXPECT_EQ(dynamic_cast<AudioSourceNode*>(node.get()) != nullptr, player);
        EXPECT_EQ(dynamic_cast<AudioProcessorNode*>(node.get()) != nullptr, !player);
    }
}
