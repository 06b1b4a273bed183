#include "QuillmoorKit/Control/QuillmoorURL.h"

#include "Platform/Core/Hex.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <vector>

namespace qm {

static std::string describe(QuillmoorURLErrorKind kind, const std::string& action)
{
    switch (kind) {
    case QuillmoorURLErrorKind::unknownAction:
        return "Quillmoor links can't “" + action + "”.";
    case QuillmoorURLErrorKind::notQuillmoor:
        return "This isn't a Quillmoor link.";
    case QuillmoorURLErrorKind::missingVM:
        return "The link doesn't say which VM to use.";
    case QuillmoorURLErrorKind::deletingRefused:
        return "Links can't delete VMs. Delete it in Quillmoor or with “quillmoor delete”.";
    }
    return {};
}

QuillmoorURLError::QuillmoorURLError(QuillmoorURLErrorKind kind, std::string action)
    : KindedError(kind, describe(kind, action))
    , m_action(std::move(action))
{
}

namespace QuillmoorURL {

    namespace {

        bool isAlpha(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }
        bool isDigit(char c)
        {
            return c >= '0' && c <= '9';
        }
        bool isUnreserved(char c)
        {
            return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
        }

        struct Parts {
            std::string scheme;
            std::optional<std::string> host;
            std::string path;
            std::optional<std::string> query;
        };

        std::optional<Parts> split(std::string_view url)
        {
            size_t colon = url.find(':');
            if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0]))
                return std::nullopt;
            for (char c : url.substr(0, colon)) {
                if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
                    return std::nullopt;
            }
            Parts parts;
            parts.scheme = std::string(url.substr(0, colon));
            std::string_view rest = url.substr(colon + 1);
            if (size_t hash = rest.find('#'); hash != std::string_view::npos)
                rest = rest.substr(0, hash);
            if (size_t question = rest.find('?'); question != std::string_view::npos) {
                parts.query = std::string(rest.substr(question + 1));
                rest = rest.substr(0, question);
            }
            if (rest.starts_with("//")) {
                rest.remove_prefix(2);
                size_t slash = rest.find('/');
                std::string_view authority = rest.substr(0, slash);
                rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
                if (size_t at = authority.rfind('@'); at != std::string_view::npos)
                    authority.remove_prefix(at + 1);
                if (size_t port = authority.rfind(':');
                    port != std::string_view::npos && authority.find(']') == std::string_view::npos)
                    authority = authority.substr(0, port);
                if (!authority.empty())
                    parts.host = percentDecoded(authority).value_or(std::string(authority));
            }
            parts.path = percentDecoded(rest).value_or(std::string(rest));
            return parts;
        }

        struct QueryItem {
            std::string name;
            std::optional<std::string> value;
        };

        std::vector<QueryItem> queryItems(const std::optional<std::string>& query)
        {
            std::vector<QueryItem> items;
            if (!query || query->empty())
                return items;
            std::string_view rest = *query;
            for (;;) {
                size_t amp = rest.find('&');
                std::string_view item = rest.substr(0, amp);
                QueryItem decoded;
                size_t equals = item.find('=');
                auto name = percentDecoded(item.substr(0, equals));
                if (!name)
                    return {};
                decoded.name = *name;
                if (equals != std::string_view::npos) {
                    decoded.value = percentDecoded(item.substr(equals + 1));
                    if (!decoded.value)
                        return {};
                }
                items.push_back(std::move(decoded));
                if (amp == std::string_view::npos)
                    break;
                rest = rest.substr(amp + 1);
            }
            return items;
        }

    }

    ControlRequest parse(std::string_view url)
    {
        auto parts = split(url);
        if (!parts || Text::lowercased(parts->scheme) != scheme)
            throw QuillmoorURLError(QuillmoorURLErrorKind::notQuillmoor);

        std::string action;
        if (parts->host) {
            action = *parts->host;
        } else {
            std::string_view path = parts->path;
            while (!path.empty() && path.front() == '/')
                path.remove_prefix(1);
            while (!path.empty() && path.back() == '/')
                path.remove_suffix(1);
            action = std::string(path);
        }
        action = Text::lowercased(action);
        if (std::find(refusedActions.begin(), refusedActions.end(), action) != refusedActions.end())
            throw QuillmoorURLError(QuillmoorURLErrorKind::deletingRefused);
        auto known = std::find_if(
            stateActions.begin(), stateActions.end(), [&](const auto& entry) { return entry.first == action; });
        if (known == stateActions.end())
            throw QuillmoorURLError(QuillmoorURLErrorKind::unknownAction, action);

        std::vector<QueryItem> items = queryItems(parts->query);
        auto value = [&](std::string_view key) -> std::optional<std::string> {
            for (const QueryItem& item : items) {
                if (Text::lowercased(item.name) == key)
                    return item.value ? std::optional(Text::trimmed(*item.value)) : std::nullopt;
            }
            return std::nullopt;
        };
        std::optional<std::string> vm = value("name");
        if (!vm)
            vm = value("id");
        if (!vm)
            vm = value("vm");
        if (!vm || vm->empty())
            throw QuillmoorURLError(QuillmoorURLErrorKind::missingVM);

        ControlRequest request = ControlRequest::make(known->second, *vm);
        if (request.command == ControlCommand::start) {
            std::string headless = Text::lowercased(value("headless").value_or(""));
            request.headless = headless == "1" || headless == "true" || headless == "yes";
        }
        return request;
    }

    std::optional<std::string> make(std::string_view action, std::string_view name)
    {
        if (action.empty() || !std::all_of(action.begin(), action.end(), isUnreserved))
            return std::nullopt;
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string link = std::string(scheme) + "://" + std::string(action) + "?name=";
        for (unsigned char c : name) {
            if (isUnreserved(char(c))) {
                link += char(c);
            } else {
                link += '%';
                link += digits[c >> 4];
                link += digits[c & 15];
            }
        }
        return link;
    }

}

}
