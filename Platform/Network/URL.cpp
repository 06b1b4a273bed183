#include "Platform/Network/URL.h"

#include <curl/curl.h>
#include <memory>

namespace qm {

std::optional<URL> URL::parse(std::string_view text)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    std::string owned(text);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::string {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value)
            return {};
        std::string out = value;
        curl_free(value);
        return out;
    };
    URL url;
    url.text = owned;
    url.scheme = part(CURLUPART_SCHEME);
    for (auto& c : url.scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    url.host = part(CURLUPART_HOST);
    url.path = part(CURLUPART_PATH);
    if (url.path.empty())
        url.path = "/";
    return url;
}

std::string URL::lastPathComponent() const
{
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {};
    auto start = path.rfind('/', end);
    return path.substr(
        start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}
