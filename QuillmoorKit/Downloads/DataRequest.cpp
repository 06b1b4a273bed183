#include "QuillmoorKit/Downloads/DataRequest.h"

#include <memory>

namespace qm::DataRequest {

namespace {

    // Collects one transfer; its fields are touched only on the transport's thread.
    class Collector final : public HTTPTransferDelegate {
    public:
        Collector(Executor& callbacks, Completion completion, int64_t limit)
            : m_callbacks(callbacks)
            , m_completion(std::move(completion))
            , m_limit(limit)
        {
        }
        bool didReceiveResponse(uint64_t, const HTTPResponse& response) override
        {
            m_result.response = response;
            if (response.expectedContentLength && *response.expectedContentLength > m_limit)
                return tooLarge();
            return true;
        }
        bool didReceiveData(uint64_t, std::span<const uint8_t> data) override
        {
            if (int64_t(m_result.body.size() + data.size()) > m_limit)
                return tooLarge();
            m_result.body.append(reinterpret_cast<const char*>(data.data()), data.size());
            return true;
        }
        void didComplete(uint64_t, const std::optional<TransferError>& error) override
        {
            if (!m_result.error && error)
                m_result.error = std::make_exception_ptr(*error);
            if (m_result.error)
                m_result.body.clear();
            m_callbacks.async([completion = std::move(m_completion), result = std::move(m_result)] {
                if (completion)
                    completion(result);
            });
        }

    private:
        bool tooLarge()
        {
            m_result.error = std::make_exception_ptr(DataTooLargeError());
            return false;
        }

        Executor& m_callbacks;
        Completion m_completion;
        int64_t m_limit;
        DataResponse m_result;
    };

}

uint64_t start(
    HTTPTransport& transport, const std::string& url, Executor& callbacks, Completion completion, int64_t limit)
{
    return transport.start({ url, {} }, std::make_shared<Collector>(callbacks, std::move(completion), limit));
}

}
