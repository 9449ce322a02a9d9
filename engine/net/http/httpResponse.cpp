// see net/http/httpResponse.h
#include "net/http/httpResponse.h"

#include <cstdlib>

namespace Fulgor {

// Starts every field at null or zero; the destructor then frees the body, the path and the header
// list.
httpResponse::httpResponse()
    : data(nullptr), filePath(nullptr), dataSizeBytes(0), statusCode(0), contentLengthBytes(0), receivedBytes(0),
      headers(nullptr) {}

httpResponse::~httpResponse() {
    std::free(data);
    std::free(filePath);
    detail::freeHttpData(headers);
}

}  // namespace Fulgor
