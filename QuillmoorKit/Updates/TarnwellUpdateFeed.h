#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Preferences.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

// The result of the launch checks: the feed to use, or why updates are off.
struct UpdaterSetup {
    struct Ready {
        std::string feedURL;
        bool operator==(const Ready&) const = default;
    };
    struct Disabled {
        std::string reason;
        bool operator==(const Disabled&) const = default;
    };
    std::variant<Ready, Disabled> value;

    static UpdaterSetup ready(std::string feedURL) { return { Ready { std::move(feedURL) } }; }
    static UpdaterSetup disabled(std::string reason) { return { Disabled { std::move(reason) } }; }
    bool operator==(const UpdaterSetup&) const = default;
};

namespace TarnwellUpdateFeed {
    // The keys of the information dictionary that the update framework reads.
    inline constexpr const char* feedURLKey = "SUFeedURL";
    inline constexpr const char* publicKeyKey = "SUPublicEDKey";
    // Settings: the maker's updates base, and the two framework values where a deployment puts them.
    inline constexpr const char* baseURLSetting = "updates.baseURL";
    inline constexpr const char* feedURLSetting = "updates.feedURL";
    inline constexpr const char* publicKeySetting = "updates.publicKey";

    // The maker's updates base from the settings; none until a deployment sets one.
    std::optional<std::string> defaultBaseURL(const Preferences& preferences = Preferences::standard());

    // `base` + appID + "/appcast.xml" for an identifier of a-z, 0-9 and "-" not starting with "-".
    std::optional<std::string> appcastURL(std::string_view appID, const std::optional<std::string>& base);

    // The information dictionary as this build has it: the framework's two keys from the settings.
    Json infoDictionary(const Preferences& preferences = Preferences::standard());

    UpdaterSetup setup(const Json& info, const std::optional<std::string>& feedURL);

    // The public key of a `ready` setup, decoded.
    std::optional<std::string> publicKey(const Json& info);
}

}
