// httpRequest::sendAsync: a request on an unnamed thread of its own.
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/InternalThread.h"
#include "net/http/httpRequest.h"
#include "net/http/httpResponse.h"

namespace Fulgor {
namespace {

// A request is sent without blocking the caller by handing it, in a heap record, to a new thread
// that runs sendBlocking. That thread then deletes the response, the request and the record, so
// the request must come from new and belongs to the thread once sendAsync is called. Running out
// of memory aborts the process.
struct AsyncSend {
    httpRequest* request;
    httpCallback callback;
    void* clientData;
    char* temporaryFolder;  // owned copy
    bool flushEachWrite;
    httpTraceCallback trace;
};

void* runAsyncSend(void* argument) {
    auto* send = static_cast<AsyncSend*>(argument);
    setCurrentThreadRole(ThreadRole::HttpRequest);
    // The response is deleted as soon as the send returns, so the callback is the only place to
    // read the result.
    delete send->request->sendBlocking(send->callback, send->clientData, send->temporaryFolder, send->flushEachWrite,
                                       send->trace);
    delete send->request;
    std::free(send->temporaryFolder);
    delete send;
    destroyInternalThread();
}

}  // namespace

void httpRequest::sendAsync(httpCallback callback, void* clientData, const char* temporaryFolder, bool flushEachWrite,
                            httpTraceCallback trace) {
    auto* send = new (std::nothrow) AsyncSend{this, callback, clientData, nullptr, flushEachWrite, trace};
    if (send == nullptr) std::abort();
    if (temporaryFolder != nullptr) {
        send->temporaryFolder = strdup(temporaryFolder);
        if (send->temporaryFolder == nullptr) std::abort();
    }
    // The thread may outlive the caller's method text.
    if (!ownMethod()) std::abort();
    // The new thread may finish and delete this request before the call returns, so nothing after
    // it may touch a member.
    createInternalThread(runAsyncSend, send);
}

}  // namespace Fulgor
