#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// Why a transfer ended without its body: the transport's own words.
class TransferError : public Error {
public:
    enum class Kind { cancelled, timedOut, network, unsupportedURL };
    TransferError(Kind kind, std::string text)
        : Error(std::move(text))
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct HTTPRequest {
    std::string url;
    std::map<std::string, std::string> headers;
};

struct HTTPResponse {
    int status = 0;
    // The body's length as the server announced it; none when it didn't.
    std::optional<int64_t> expectedContentLength;
    // Header names in lower case; the last value of a repeated header.
    std::map<std::string, std::string> headers;
    std::optional<std::string> header(const std::string& lowerCaseName) const
    {
        auto found = headers.find(lowerCaseName);
        return found == headers.end() ? std::nullopt : std::optional(found->second);
    }
};

// Receives a transfer's answer, body and end, one call at a time on the transport's thread.
class HTTPTransferDelegate {
public:
    virtual ~HTTPTransferDelegate() = default;
    // The final answer, after redirects. False cancels the transfer.
    virtual bool didReceiveResponse(uint64_t transfer, const HTTPResponse& response) = 0;
    // A piece of the body. False cancels the transfer.
    virtual bool didReceiveData(uint64_t transfer, std::span<const uint8_t> data) = 0;
    // Exactly once per transfer. No error means the body ended cleanly and completely.
    virtual void didComplete(uint64_t transfer, const std::optional<TransferError>& error) = 0;
};

// HTTP(S) GETs with the behaviour image downloads need: redirects followed, http and https only,
// a 60 s connect time-out, a stall rule (no byte for 60 s ends it), one day at most per transfer.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    // Starts a transfer; returns its identifier, unique for the transport's life.
    virtual uint64_t start(const HTTPRequest& request, std::shared_ptr<HTTPTransferDelegate> delegate) = 0;
    // Ends a transfer; its delegate then gets didComplete with `cancelled`, unless it already ended.
    virtual void cancel(uint64_t transfer) = 0;

    // The libcurl transport: one thread runs every transfer.
    static std::unique_ptr<HTTPTransport> make();

    // The schemes a transfer's redirects may lead to, as libcurl lists them: only "https" for one
    // that starts at anything but an http address, so an https address is never read in the clear.
    static std::string redirectProtocols(std::string_view url);
};

}
