// Fuzz target: arbitrary bytes as a chunked body (or, by the first byte, a sized body or one that
// runs to the end of the connection) through the body receiver in memory or streaming mode, in
// portions of a size the first byte picks, under a limit the second byte picks. The bytes received
// never pass the limit, and a memory body always ends with its zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http/httpBody.h"
#include "net/http/httpResponse.h"
#include "tests/net/http/MemoryTransport.h"

using namespace Fulgor;
using namespace Fulgor::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int portion = data[0] % 16;
    const BodyFraming framing = (data[0] >> 4) % 4 == 0 ? BodyFraming::Sized
                                : (data[0] >> 4) % 4 == 1 ? BodyFraming::UntilClose
                                                          : BodyFraming::Chunked;
    const BodyMode mode = (data[0] & 0x80) != 0 ? BodyMode::Stream : BodyMode::Memory;
    const int64_t limit = static_cast<int64_t>(data[1]) * 64;
    httptest::MemoryTransport transport(std::string(reinterpret_cast<const char*>(data) + 2, size - 2), {portion});
    httpInput input(transport);
    httpRequest request("http://127.0.0.1/");
    httpResponse response;
    httpBodySink sink(&response, mode, limit, false);
    const BodyPlan plan{framing, framing == BodyFraming::Sized ? static_cast<int64_t>(data[1]) : 0};
    int status = sink.open(nullptr, framing == BodyFraming::Sized ? plan.length : -1);
    if (status == 0) {
        httpBodyReceiver receiver(input, sink, &request, &response, nullptr, nullptr, 5);
        status = receiver.receive(plan);
    }
    if (sink.finish(status == 0) != 0) std::abort();
    if (sink.received() > limit || response.receivedBytes != sink.received()) std::abort();
    if (mode == BodyMode::Memory && (response.data == nullptr || response.data[response.dataSizeBytes] != 0)) std::abort();
    if (mode == BodyMode::Stream && response.data != nullptr) std::abort();
    return 0;
}
