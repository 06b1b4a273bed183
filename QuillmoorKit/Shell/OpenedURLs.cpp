#include "QuillmoorKit/Shell/OpenedURLs.h"

#include "Platform/Core/Hex.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace qm {

namespace {

    // The scheme of a URL in lower case, or none when the text has no "scheme:" prefix.
    std::optional<std::string> schemeOf(const std::string& url)
    {
        auto colon = url.find(':');
        if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
            return std::nullopt;
        std::string scheme = url.substr(0, colon);
        for (char c : scheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                return std::nullopt;
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        return scheme;
    }

    std::optional<std::filesystem::path> filePath(const std::string& url)
    {
        // file:///path or file://localhost/path; a file URL naming another host is not ours to open.
        std::string rest = url.substr(url.find(':') + 1);
        if (rest.rfind("//", 0) == 0) {
            rest = rest.substr(2);
            auto slash = rest.find('/');
            if (slash == std::string::npos)
                return std::nullopt;
            std::string host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost")
                return std::nullopt;
            rest = rest.substr(slash);
        }
        if (rest.empty() || rest[0] != '/')
            return std::nullopt;
        auto decoded = percentDecoded(rest);
        if (!decoded || decoded->find('\0') != std::string::npos)
            return std::nullopt;
        return std::filesystem::path(*decoded);
    }

    std::string percentEncodedPath(const std::string& path)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : path) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
                out += char(c);
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

}

OpenedURLs OpenedURLs::route(const std::vector<std::string>& urls)
{
    OpenedURLs routed;
    for (auto& url : urls) {
        auto scheme = schemeOf(url);
        if (scheme == "quillmoor")
            routed.links.push_back(url);
        else if (scheme == "file")
            if (auto path = filePath(url))
                routed.files.push_back(*path);
    }
    return routed;
}

std::string argumentAsURL(const std::string& argument, const std::filesystem::path& workingFolder)
{
    if (argument.empty())
        return argument;
    // A path is a path even when a colon sits in it ("./a:b", "/x/y:z").
    if (argument[0] != '/' && argument[0] != '.' && schemeOf(argument))
        return argument;
    auto path = std::filesystem::path(argument);
    if (path.is_relative())
        path = workingFolder / path;
    return "file://" + percentEncodedPath(path.lexically_normal().string());
}

}
