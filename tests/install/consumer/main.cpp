// Built against an installed tree only. Uses each piece that the library exports once, with a
// real result (Checks.h), and exits non-zero when any result differs.
#include <cstdio>

#include "Checks.h"

int main() {
    struct Named {
        const char* name;
        bool (*check)();
    };
    // The rows run in this order, and a check takes part only through its row here. The name is
    // used just for the printed line.
    const Named checks[] = {
        {"extension and node factory", consumer::checkExtensionAndFactory},
        {"delay node", consumer::checkDelayNode},
        {"analyzer node", consumer::checkAnalyzerNode},
        {"flat C interface and resampler wrapper", consumer::checkFlatInterfaceAndResampler},
        {"mono mixer", consumer::checkMonoMixer},
        {"FFT", consumer::checkFFT},
        {"feed-forward compressor", consumer::checkCompressor2},
        {"band-pass filter bank", consumer::checkBandpassFilterbank},
        {"tempo of a byte envelope", consumer::checkByteEnvelopeTempo},
        {"live analyzer", consumer::checkLiveAnalyzer},
        {"JSON document", consumer::checkJson},
        {"file functions", consumer::checkFileFunctions},
        {"listening socket", consumer::checkListeningSocket},
        {"URL, base64 and PEM coding", consumer::checkTextCoding},
        {"RSA keys", consumer::checkRsaKeys},
    };
    // Failures are counted instead of stopping at the first, so one run reports on each row even
    // when an early one fails.
    int failures = 0;
    for (const Named& c : checks) {
        const bool ok = c.check();
        std::printf("consumer: %s: %s\n", c.name, ok ? "ok" : "FAILED");
        if (!ok) ++failures;
    }
    if (failures == 0) std::puts("consumer: ok");
    // The status is 0 or 1 and not the count itself, since POSIX keeps only 8 bits of an exit
    // status and a count of 256 would read as success.
    return failures == 0 ? 0 : 1;
}
