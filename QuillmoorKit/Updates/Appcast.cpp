#include "QuillmoorKit/Updates/Appcast.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Text/ControlCharacters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <pugixml.hpp>

namespace qm {

std::string Appcast::trimmed(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

namespace {

    // The attribute, or the item's element of the same name (newer feeds put versions there).
    std::string field(pugi::xml_node item, pugi::xml_node enclosure, const char* name)
    {
        if (auto attribute = enclosure.attribute(name))
            return Appcast::trimmed(attribute.value());
        return Appcast::trimmed(item.child(name).text().get());
    }

    struct Part {
        bool number;
        std::string_view text;
    };

    std::vector<Part> parts(std::string_view version)
    {
        std::vector<Part> out;
        size_t i = 0;
        while (i < version.size()) {
            auto c = static_cast<unsigned char>(version[i]);
            if (!std::isalnum(c)) {
                ++i;
                continue;
            }
            bool digit = std::isdigit(c);
            size_t end = i;
            while (end < version.size() && std::isalnum(static_cast<unsigned char>(version[end]))
                && bool(std::isdigit(static_cast<unsigned char>(version[end]))) == digit)
                ++end;
            out.push_back({ digit, version.substr(i, end - i) });
            i = end;
        }
        return out;
    }

    int compareNumbers(std::string_view a, std::string_view b)
    {
        auto strip = [](std::string_view s) {
            while (s.size() > 1 && s.front() == '0')
                s.remove_prefix(1);
            return s;
        };
        a = strip(a);
        b = strip(b);
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }

}

std::optional<SignedAppcast> Appcast::signedContent(std::string_view feed)
{
    constexpr std::string_view opening = "<!-- sparkle-signatures:";
    auto start = feed.rfind(opening);
    if (start == std::string_view::npos)
        return std::nullopt;
    auto block = feed.substr(start + opening.size());
    auto close = block.find("-->");
    if (close == std::string_view::npos || !trimmed(block.substr(close + 3)).empty())
        return std::nullopt;
    block = block.substr(0, close);
    std::optional<std::string> signature;
    std::optional<size_t> length;
    size_t lines = 0;
    while (!block.empty()) {
        auto end = block.find('\n');
        auto line = trimmed(block.substr(0, end));
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (line.empty())
            continue;
        if (++lines > 2)
            return std::nullopt;
        constexpr std::string_view signatureField = "edSignature: ", lengthField = "length: ";
        if (line.starts_with(signatureField) && !signature) {
            signature = Base64::decode(std::string_view(line).substr(signatureField.size()));
            if (!signature)
                return std::nullopt;
        } else if (line.starts_with(lengthField) && !length) {
            auto digits = std::string_view(line).substr(lengthField.size());
            size_t value = 0;
            auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (digits.empty() || error != std::errc() || at != digits.data() + digits.size())
                return std::nullopt;
            length = value;
        } else {
            return std::nullopt;
        }
    }
    // The signed bytes end where the comment begins: nothing unsigned comes before it.
    if (!signature || signature->size() != Ed25519::signatureLength || length != start)
        return std::nullopt;
    return SignedAppcast { feed.substr(0, start), std::move(*signature) };
}

std::vector<AppcastItem> Appcast::parse(std::string_view xml)
{
    pugi::xml_document document;
    auto result = document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw AppcastError(std::string("The update feed isn't readable XML: ") + result.description());
    auto channel = document.child("rss").child("channel");
    if (!channel)
        throw AppcastError("The update feed has no RSS channel.");
    std::string channelLink = Appcast::trimmed(channel.child("link").text().get());
    std::vector<AppcastItem> items;
    for (auto item : channel.children("item")) {
        auto enclosure = item.child("enclosure");
        if (!enclosure)
            continue;
        AppcastItem entry;
        // Shown in the update window: no control character of the feed's reaches it.
        entry.title = Text::withoutControlCharacters(Appcast::trimmed(item.child("title").text().get()));
        entry.version = Text::withoutControlCharacters(field(item, enclosure, "sparkle:version"));
        entry.shortVersionString = Text::withoutControlCharacters(field(item, enclosure, "sparkle:shortVersionString"));
        entry.url = Appcast::trimmed(enclosure.attribute("url").value());
        entry.edSignature = Appcast::trimmed(enclosure.attribute("sparkle:edSignature").value());
        auto length = Appcast::trimmed(enclosure.attribute("length").value());
        int64_t value = 0;
        auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
        if (!length.empty() && error == std::errc() && end == length.data() + length.size() && value >= 0)
            entry.length = value;
        entry.link = Appcast::trimmed(item.child("link").text().get());
        if (entry.link.empty())
            entry.link = Appcast::trimmed(item.child("sparkle:releaseNotesLink").text().get());
        if (entry.link.empty())
            entry.link = channelLink;
        if (entry.version.empty() || entry.url.empty())
            continue;
        items.push_back(std::move(entry));
    }
    return items;
}

std::optional<AppcastItem> Appcast::newest(const std::vector<AppcastItem>& items, std::string_view current)
{
    std::optional<AppcastItem> best;
    for (auto& item : items)
        if (compareVersions(item.version, current) > 0 && (!best || compareVersions(item.version, best->version) > 0))
            best = item;
    return best;
}

int Appcast::compareVersions(std::string_view a, std::string_view b)
{
    auto left = parts(a);
    auto right = parts(b);
    size_t shared = std::min(left.size(), right.size());
    for (size_t i = 0; i < shared; ++i) {
        auto& l = left[i];
        auto& r = right[i];
        if (l.number && r.number) {
            if (int order = compareNumbers(l.text, r.text))
                return order;
        } else if (l.number != r.number) {
            // A number goes on where letters start a pre-release.
            return l.number ? 1 : -1;
        } else if (int order = l.text.compare(r.text)) {
            return order < 0 ? -1 : 1;
        }
    }
    if (left.size() == right.size())
        return 0;
    // The longer one is newer when it goes on with a number, older when with a pre-release tag.
    if (left.size() > right.size())
        return left[shared].number ? 1 : -1;
    return right[shared].number ? -1 : 1;
}

}
