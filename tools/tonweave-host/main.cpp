// tonweave-host: a small host program. It loads libTonweaveFulgor the way a host does (through
// the host SDK's extension manager), takes the "Fulgor" extension and its node factory, and:
//   list                       one line per node type: Fulgor.<Type> TAB display name TAB categories
//   describe Fulgor.<Type>     the type's description as JSON
//   process [options] IN.wav OUT.wav NODE[:key=value,...] [NODE...]
//                              runs IN through the chain block by block and writes OUT; a key
//                              that the node's type lists as configuration goes into the map the
//                              node is created with, every other key is set afterwards through
//                              the node's property interface; a value the node refuses, or an
//                              error a node logs while the chain runs, stops with its message
//   default [OUT.wav]          plays the embedded signal through a player node and the default effects
//   analyze FILE               decodes FILE, analyses it with an AnalyzerNode and prints the results
// Options of process: --block N (frames per block, default 512), --seconds S and --rate R (when
// IN is "-", for a chain that starts with a player), --float or --int16 (output sample format;
// default: the input's), --reference REF.wav (feeds a node's second input bus, the echo
// canceller's far-end reference; silence without it). --library PATH before the command loads
// another build of the library; without it the program loads the library installed beside it,
// else the one of its build tree.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AnalyzeCommand.h"
#include "DefaultJob.h"
#include "DescriptionJson.h"
#include "LoggedErrors.h"
#include "NodeChain.h"
#include "WavFile.h"
#include "WavReader.h"
#include "WavWriter.h"
#include "tonweave/ExtensionManager.h"

using namespace tonweave;
using namespace tonweavehost;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tonweave-host [--library PATH] list\n"
                 "       tonweave-host [--library PATH] describe Fulgor.<Type>\n"
                 "       tonweave-host [--library PATH] process [--block N] [--seconds S] [--rate R]\n"
                 "                     [--float|--int16] [--reference REF.wav]\n"
                 "                     IN.wav|- OUT.wav NODE[:key=value,...] [NODE...]\n"
                 "       tonweave-host [--library PATH] default [OUT.wav]\n"
                 "       tonweave-host analyze FILE\n");
    return 2;
}

// An installed program finds the installed library by its own path; a program in the build tree
// has no library at that place and uses the one its build made.
std::string defaultLibrary() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = self.parent_path() / TONWEAVE_FULGOR_INSTALLED_LIBRARY;
        if (std::filesystem::is_regular_file(installed, error)) return installed.lexically_normal().string();
    }
    return TONWEAVE_FULGOR_LIBRARY;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tonweave-host: %s\n", message.c_str());
    return 1;
}

std::shared_ptr<NodeFactory> loadFactory(const std::string& library, std::string& error) {
    const Result<void> loaded = ExtensionManager::getInstance().loadLibrary(library);
    if (loaded.isError()) {
        error = loaded.errorMessage();
        return nullptr;
    }
    // The last one registered: the tool links the library for the analyzer node, so a build named
    // with --library registers a second extension after the linked one.
    std::shared_ptr<Extension> extension;
    for (const std::shared_ptr<Extension>& registered : ExtensionManager::getInstance().getExtensions())
        if (registered && registered->getName() == "Fulgor") extension = registered;
    if (!extension) {
        error = "'" + library + "' registered no extension named Fulgor";
        return nullptr;
    }
    return extension->getNodeFactory();
}

int list(NodeFactory& factory) {
    for (const NodeTypeInfo& info : factory.getNodeTypes()) {
        std::string categories;
        for (std::size_t i = 0; i < info.categories.size(); ++i) categories += (i ? "," : "") + info.categories[i];
        std::printf("%s\t%s\t%s\n", info.getFQTypeName().c_str(), info.displayName.c_str(), categories.c_str());
    }
    return 0;
}

int describe(NodeFactory& factory, const std::string& name) {
    for (const NodeTypeInfo& info : factory.getNodeTypes()) {
        if (info.getFQTypeName() == name || info.type == name) {
            std::fputs(describeAsJson(info).c_str(), stdout);
            return 0;
        }
    }
    return fail("unknown node type '" + name + "' (see 'tonweave-host list')");
}

bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// Two paths that name one file (the output would overwrite the input as it is read).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Agrees the formats, then streams the input (silence when null) through the chain into the
// output file a block at a time. An error that a node logs (a player whose source does not open)
// stops the run with its text.
int runChain(NodeChain& chain, const WavFormat& format, FrameSource* input, WavReader* reference, uint32_t block,
             const std::string& outputPath, const LoggedErrors& logged) {
    std::string error;
    if (reference && reference->format().sampleRate != format.sampleRate)
        return fail("the reference must have the input's sample rate (" + std::to_string(format.sampleRate) + " Hz)");
    const ChainFormat chainFormat{format.sampleRate, format.channels, block,
                                  reference ? reference->format().channels : 0};
    if (!chain.prepare(chainFormat, error)) return fail(error);
    WavWriter output;
    if (!output.open(outputPath, format, error)) return fail(error);
    StopAtLoggedError checked(output, logged);
    if (!chain.run(input, checked, format.frames, error, reference)) return fail(error);
    if (!output.finish(error)) return fail(error);
    if (logged.first(error)) return fail(error);  // logged while the last block ran
    return 0;
}

int process(NodeFactory& factory, const std::vector<std::string>& args) {
    double block = 512, seconds = -1, rate = 44100;
    int outputFormat = -1;  // -1: as the input
    std::string referencePath;
    std::size_t i = 0;
    for (; i < args.size() && args[i].size() > 2 && args[i].compare(0, 2, "--") == 0; ++i) {
        const std::string& option = args[i];
        if (option == "--float") {
            outputFormat = int(SampleFormat::Float32);
        } else if (option == "--int16") {
            outputFormat = int(SampleFormat::Int16);
        } else if (option == "--reference") {
            if (i + 1 >= args.size()) return fail("--reference needs a WAV file");
            referencePath = args[++i];
        } else if (option == "--block" || option == "--seconds" || option == "--rate") {
            double value = 0;
            if (i + 1 >= args.size() || !parseNumber(args[i + 1].c_str(), value))
                return fail(option + " needs a number");
            (option == "--block" ? block : option == "--seconds" ? seconds : rate) = value;
            ++i;
        } else {
            return fail("unknown option " + option);
        }
    }
    if (args.size() - i < 2) return usage();
    const std::string inputPath = args[i], outputPath = args[i + 1];
    const std::vector<std::string> specs(args.begin() + std::ptrdiff_t(i) + 2, args.end());
    if (block < 1 || block > kMaxBlockFrames || block != std::floor(block))
        return fail("--block must be a whole number of frames from 1 to " + std::to_string(kMaxBlockFrames));

    // A file that the output names too is read whole before the output replaces it.
    WavFormat format;
    WavReader input;
    std::string error;
    if (inputPath == "-") {
        if (seconds <= 0 || seconds > 3600 || rate < 1 || rate > 768000 || rate != std::floor(rate))
            return fail("input '-' needs --seconds S (up to 3600) and a whole --rate");
        format = WavFormat{uint32_t(rate), 2, SampleFormat::Int16, uint64_t(std::llround(seconds * rate))};
    } else if (!input.open(inputPath, error, sameFile(inputPath, outputPath))) {
        return fail(error);
    } else {
        format = input.format();
    }
    if (outputFormat >= 0) format.format = SampleFormat(outputFormat);
    WavReader reference;
    if (!referencePath.empty() && !reference.open(referencePath, error, sameFile(referencePath, outputPath)))
        return fail(error);

    const LoggedErrors logged;
    NodeChain chain;
    if (!chain.build(factory, specs, error)) return fail(error);
    if (inputPath == "-" && !chain.startsWithSource())
        return fail("input '-' needs a chain that starts with a player node");
    return runChain(chain, format, inputPath == "-" ? nullptr : &input, referencePath.empty() ? nullptr : &reference,
                    uint32_t(block), outputPath, logged);
}

// The embedded signal, written to a private temporary file for the player node to open; its
// sample rate goes to `sampleRate`.
bool writeDefaultSignal(std::string& path, uint32_t& sampleRate, std::string& error) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tonweave-default-XXXXXX.wav";
    const int descriptor = mkstemps(name.data(), 4);
    if (descriptor < 0) {
        error = "cannot create a temporary file for the default signal";
        return false;
    }
    close(descriptor);
    path = name;
    const WavAudio signal = defaultSignal();
    sampleRate = signal.sampleRate;
    if (writeWav(path, signal, error)) return true;
    std::remove(path.c_str());
    return false;
}

int runDefault(NodeFactory& factory, const std::vector<std::string>& args) {
    const std::string outputPath = args.empty() ? "tonweave-default.wav" : args[0];
    std::string signalPath, error;
    uint32_t rate = 0;
    if (!writeDefaultSignal(signalPath, rate, error)) return fail(error);
    const WavFormat format{rate, 2, SampleFormat::Int16, uint64_t(std::llround(kDefaultSeconds * rate))};
    const LoggedErrors logged;
    NodeChain chain;
    int status = chain.build(factory, defaultPlayerChain(signalPath), error) ? 0 : fail(error);
    if (status == 0) status = runChain(chain, format, nullptr, nullptr, 512, outputPath, logged);
    std::remove(signalPath.c_str());
    if (status == 0) {
        std::string steps;
        for (const std::string& step : defaultChain()) steps += (steps.empty() ? "" : " ") + step;
        std::printf("wrote %s: %.1f s of %u Hz stereo, the default signal played by AdvancedAudioPlayer through [%s]\n",
                    outputPath.c_str(), double(format.frames) / rate, rate,
                    steps.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string library = defaultLibrary();
    if (args.size() >= 2 && args[0] == "--library") {
        library = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        std::string error;
        if (command == "analyze") {
            if (args.size() != 1) return usage();
            const int status = analyzeFile(args[0], error);
            return status == 0 ? 0 : fail(error);
        }
        const std::shared_ptr<NodeFactory> factory = loadFactory(library, error);
        if (!factory) return fail(error);
        if (command == "list" && args.empty()) return list(*factory);
        if (command == "describe" && args.size() == 1) return describe(*factory, args[0]);
        if (command == "process") return process(*factory, args);
        if (command == "default" && args.size() <= 1) return runDefault(*factory, args);
        return usage();
    } catch (const std::exception& exception) {
        return fail(exception.what());
    }
}
