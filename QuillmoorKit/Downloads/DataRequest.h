#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Core/Error.h"
#include "Platform/Network/HTTPTransport.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace qm {

// The answer to a plain GET: status, headers and the whole body, or why there is none.
struct DataResponse {
    HTTPResponse response;
    std::string body;
    std::exception_ptr error;
};

// A body larger than the request allows: whatever it is, it isn't the small document asked for.
class DataTooLargeError : public Error {
public:
    DataTooLargeError()
        : Error("The server sent far more than a checksum list.")
    {
    }
};

// One GET of a small document (a checksum list) whose body is kept in memory, up to a limit.
namespace DataRequest {
    inline constexpr int64_t defaultLimit = 16 << 20;

    using Completion = std::function<void(const DataResponse&)>;

    // Starts the request; the completion runs once, through `callbacks`. The returned transfer id
    // cancels it with HTTPTransport::cancel.
    uint64_t start(HTTPTransport& transport, const std::string& url, Executor& callbacks, Completion completion,
        int64_t limit = defaultLimit);
}

}
