// see AudioThreadMark.h
#include "foundation/AudioThreadMark.h"

namespace Fulgor {

namespace {
// Each thread has its own flag, which starts false; nothing here ever sets it back.
thread_local bool markedAudioThread __attribute__((tls_model("initial-exec"))) = false;
}  // namespace

void markAudioThread() noexcept { markedAudioThread = true; }

bool onAudioThread() noexcept { return markedAudioThread; }

}  // namespace Fulgor
