#pragma once
// The checks of the consumer program, one per exported piece. Each uses its piece through the
// installed headers and library only, and answers true when the result is the known one; on a
// difference it prints what it found to stderr and answers false.
#include <cstdio>

namespace consumer {

// Prints "consumer: <what>" to stderr; false.
inline bool fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return false;
}

bool checkExtensionAndFactory();
bool checkDelayNode();
bool checkAnalyzerNode();
bool checkFlatInterfaceAndResampler();
bool checkMonoMixer();
bool checkFFT();
bool checkCompressor2();
bool checkBandpassFilterbank();
bool checkByteEnvelopeTempo();
bool checkLiveAnalyzer();
bool checkJson();
bool checkFileFunctions();
bool checkListeningSocket();
bool checkTextCoding();
bool checkRsaKeys();

}  // namespace consumer
