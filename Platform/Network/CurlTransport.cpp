#include "Platform/Network/HTTPTransport.h"
#include "Platform/Network/URL.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qm {

namespace {

    struct CurlGlobal {
        CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    };

    class CurlTransport final : public HTTPTransport {
    public:
        CurlTransport()
        {
            static CurlGlobal global;
            m_multi = curl_multi_init();
            m_thread = std::thread([this] { run(); });
        }

        ~CurlTransport() override
        {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            curl_multi_wakeup(m_multi);
            m_thread.join();
            for (auto& [handle, transfer] : m_transfers) {
                curl_multi_remove_handle(m_multi, handle);
                curl_easy_cleanup(handle);
                curl_slist_free_all(transfer->headerList);
            }
            curl_multi_cleanup(m_multi);
        }

        uint64_t start(const HTTPRequest& request, std::shared_ptr<HTTPTransferDelegate> delegate) override
        {
            std::lock_guard lock(m_mutex);
            uint64_t id = ++m_lastID;
            m_pendingStarts.push_back({ id, request, std::move(delegate) });
            curl_multi_wakeup(m_multi);
            return id;
        }

        void cancel(uint64_t transfer) override
        {
            std::lock_guard lock(m_mutex);
            m_pendingCancels.push_back(transfer);
            curl_multi_wakeup(m_multi);
        }

    private:
        struct Transfer {
            uint64_t id;
            std::shared_ptr<HTTPTransferDelegate> delegate;
            curl_slist* headerList = nullptr;
            HTTPResponse response;
            bool responseDelivered = false;
            bool refused = false; // the delegate said stop
        };
        struct Start {
            uint64_t id;
            HTTPRequest request;
            std::shared_ptr<HTTPTransferDelegate> delegate;
        };

        static size_t onHeader(char* data, size_t size, size_t count, void* context)
        {
            auto* transfer = static_cast<Transfer*>(context);
            std::string_view line(data, size * count);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);
            if (line.starts_with("HTTP/")) {
                // A new answer (after a redirect or a 100 Continue) replaces what came before.
                transfer->response.headers.clear();
                return size * count;
            }
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return size * count;
            std::string name(line.substr(0, colon));
            std::transform(
                name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            transfer->response.headers[name] = std::string(value);
            return size * count;
        }

        static bool deliverResponse(CURL* handle, Transfer* transfer)
        {
            if (transfer->responseDelivered)
                return !transfer->refused;
            transfer->responseDelivered = true;
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            curl_off_t length = -1;
            curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            transfer->response.status = int(status);
            if (length >= 0)
                transfer->response.expectedContentLength = int64_t(length);
            transfer->refused = !transfer->delegate->didReceiveResponse(transfer->id, transfer->response);
            return !transfer->refused;
        }

        struct WriteContext {
            CURL* handle;
            Transfer* transfer;
        };

        static size_t onData(char* data, size_t size, size_t count, void* context)
        {
            auto* write = static_cast<WriteContext*>(context);
            size_t length = size * count;
            if (!deliverResponse(write->handle, write->transfer))
                return CURL_WRITEFUNC_ERROR;
            if (!write->transfer->delegate->didReceiveData(
                    write->transfer->id, { reinterpret_cast<const uint8_t*>(data), length })) {
                write->transfer->refused = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return length;
        }

        void begin(Start start)
        {
            auto transfer = std::make_unique<Transfer>();
            transfer->id = start.id;
            transfer->delegate = std::move(start.delegate);
            CURL* handle = curl_easy_init();
            auto write = std::make_unique<WriteContext>(WriteContext { handle, transfer.get() });
            curl_easy_setopt(handle, CURLOPT_URL, start.request.url.c_str());
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(
                handle, CURLOPT_REDIR_PROTOCOLS_STR, HTTPTransport::redirectProtocols(start.request.url).c_str());
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
            curl_easy_setopt(handle, CURLOPT_TIMEOUT, 86400L);
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer.get());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onData);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, write.get());
            curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024);
            for (auto& [name, value] : start.request.headers)
                transfer->headerList = curl_slist_append(transfer->headerList, (name + ": " + value).c_str());
            // No "Accept: */*" or user agent of our own: only the headers asked for.
            transfer->headerList = curl_slist_append(transfer->headerList, "Accept:");
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headerList);
            curl_multi_add_handle(m_multi, handle);
            m_writes[handle] = std::move(write);
            m_transfers[handle] = std::move(transfer);
        }

        void finish(CURL* handle, CURLcode result)
        {
            auto transfer = std::move(m_transfers[handle]);
            m_transfers.erase(handle);
            m_writes.erase(handle);
            curl_multi_remove_handle(m_multi, handle);
            std::optional<TransferError> error;
            if (result == CURLE_OK && !transfer->responseDelivered)
                deliverResponse(handle, transfer.get()); // an answer without a body
            if (transfer->refused)
                error = TransferError(TransferError::Kind::cancelled, "The transfer was canceled.");
            else if (result == CURLE_OPERATION_TIMEDOUT)
                error = TransferError(TransferError::Kind::timedOut, "The request timed out.");
            else if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT)
                error = TransferError(TransferError::Kind::unsupportedURL, "The address isn't an http or https link.");
            else if (result != CURLE_OK)
                error = TransferError(TransferError::Kind::network, curl_easy_strerror(result) + std::string("."));
            curl_easy_cleanup(handle);
            curl_slist_free_all(transfer->headerList);
            transfer->delegate->didComplete(transfer->id, error);
        }

        void cancelOnThread(uint64_t id)
        {
            for (auto& [handle, transfer] : m_transfers) {
                if (transfer->id != id)
                    continue;
                transfer->refused = true;
                finish(handle, CURLE_ABORTED_BY_CALLBACK);
                return;
            }
        }

        void run()
        {
            for (;;) {
                std::deque<Start> starts;
                std::deque<uint64_t> cancels;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stopping)
                        return;
                    starts.swap(m_pendingStarts);
                    cancels.swap(m_pendingCancels);
                }
                for (auto& start : starts)
                    begin(std::move(start));
                for (auto id : cancels)
                    cancelOnThread(id);
                int running = 0;
                curl_multi_perform(m_multi, &running);
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(m_multi, &queued))
                    if (message->msg == CURLMSG_DONE)
                        finish(message->easy_handle, message->data.result);
                curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
            }
        }

        CURLM* m_multi = nullptr;
        std::mutex m_mutex;
        std::deque<Start> m_pendingStarts;
        std::deque<uint64_t> m_pendingCancels;
        bool m_stopping = false;
        uint64_t m_lastID = 0;
        std::unordered_map<CURL*, std::unique_ptr<Transfer>> m_transfers;
        std::unordered_map<CURL*, std::unique_ptr<WriteContext>> m_writes;
        std::thread m_thread;
    };

}

std::unique_ptr<HTTPTransport> HTTPTransport::make()
{
    return std::make_unique<CurlTransport>();
}

std::string HTTPTransport::redirectProtocols(std::string_view url)
{
    auto parsed = URL::parse(url);
    return parsed && parsed->scheme == "http" ? "http,https" : "https";
}

}
