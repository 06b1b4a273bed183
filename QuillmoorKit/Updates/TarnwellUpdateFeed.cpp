#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Network/URL.h"

namespace qm {

namespace {

    // The parser makes a host of the path in "https:///feed.xml"; the text itself must name one.
    bool writesHost(std::string_view url)
    {
        auto start = url.find("://");
        if (start == std::string_view::npos)
            return false;
        auto authority = url.substr(start + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        return !authority.empty() && authority.front() != ':';
    }

}

std::optional<std::string> TarnwellUpdateFeed::defaultBaseURL(const Preferences& preferences)
{
    auto base = Appcast::trimmed(preferences.stringValue(baseURLSetting, ""));
    if (base.empty())
        return std::nullopt;
    if (base.back() != '/')
        base += '/';
    return base;
}

std::optional<std::string> TarnwellUpdateFeed::appcastURL(
    std::string_view appID, const std::optional<std::string>& base)
{
    if (!base || appID.empty() || appID.front() == '-')
        return std::nullopt;
    for (char c : appID)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return std::nullopt;
    return *base + std::string(appID) + "/appcast.xml";
}

Json TarnwellUpdateFeed::infoDictionary(const Preferences& preferences)
{
    auto info = Json::object();
    if (auto feed = preferences.value(feedURLSetting))
        info[feedURLKey] = *feed;
    if (auto key = preferences.value(publicKeySetting))
        info[publicKeyKey] = *key;
    return info;
}

std::optional<std::string> TarnwellUpdateFeed::publicKey(const Json& info)
{
    if (!info.is_object() || !info.contains(publicKeyKey) || !info[publicKeyKey].is_string())
        return std::nullopt;
    auto key = Base64::decode(Appcast::trimmed(info[publicKeyKey].get<std::string>()));
    if (!key || key->size() != Ed25519::publicKeyLength)
        return std::nullopt;
    return key;
}

UpdaterSetup TarnwellUpdateFeed::setup(const Json& info, const std::optional<std::string>& feedURL)
{
    std::string feed;
    if (feedURL) {
        feed = *feedURL;
    } else {
        if (info.is_object() && info.contains(feedURLKey) && info[feedURLKey].is_string()) {
            auto value = Appcast::trimmed(info[feedURLKey].get<std::string>());
            if (!value.empty() && URL::parse(value))
                feed = value;
        }
        if (feed.empty())
            return UpdaterSetup::disabled(
                std::string("No ") + feedURLKey + " in Info.plist and no feed URL passed to start(feedURL:).");
    }
    auto url = URL::parse(feed);
    if (!url || url->scheme != "https" || url->host.empty() || !writesHost(feed))
        return UpdaterSetup::disabled("Feed URL must be https: " + feed);
    if (!info.is_object() || !info.contains(publicKeyKey) || !info[publicKeyKey].is_string())
        return UpdaterSetup::disabled(std::string("No ") + publicKeyKey + " in Info.plist.");
    if (!publicKey(info))
        return UpdaterSetup::disabled(
            std::string(publicKeyKey) + " is a placeholder or not a base64 ed25519 public key.");
    return UpdaterSetup::ready(feed);
}

}
