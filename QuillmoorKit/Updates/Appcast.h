#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class AppcastError : public Error {
public:
    using Error::Error;
};

// One release of an update feed: an RSS item whose enclosure carries the update framework's
// attributes (sparkle:version, sparkle:shortVersionString, sparkle:edSignature, length, url).
struct AppcastItem {
    std::string title;
    // The build's version, compared with ours; the short version is what people read.
    std::string version;
    std::string shortVersionString;
    std::string url;
    std::optional<int64_t> length;
    // Base64 Ed25519 signature of the enclosure's bytes; this build offers what the feed's own
    // signature vouches for and never fetches the enclosure.
    std::string edSignature;
    // Where a person reads about the release and finds how to install it.
    std::string link;

    std::string displayVersion() const { return shortVersionString.empty() ? version : shortVersionString; }
    bool operator==(const AppcastItem&) const = default;
};

// A feed that carries its own signature, as the update framework writes it: the bytes it covers,
// and the raw Ed25519 signature over them.
struct SignedAppcast {
    std::string_view content;
    std::string signature;
};

namespace Appcast {
    // The framework's trailing comment "<!-- sparkle-signatures:", then "edSignature: " and base64,
    // then "length: " and the number of bytes before the comment, then "-->", with nothing but
    // white space after it. None when the feed holds no such comment or it doesn't add up.
    std::optional<SignedAppcast> signedContent(std::string_view feed);

    // The feed's items that have an enclosure with a version, in feed order. Fails with AppcastError
    // when the bytes are not an RSS document.
    std::vector<AppcastItem> parse(std::string_view xml);

    // The item with the highest version above `current`, if any.
    std::optional<AppcastItem> newest(const std::vector<AppcastItem>& items, std::string_view current);

    // Negative, zero or positive as version `a` is older than, the same as or newer than `b`.
    // Numbers compare as numbers; a letter part after a number marks a pre-release ("1.0b2" < "1.0").
    int compareVersions(std::string_view a, std::string_view b);

    // Without leading and trailing white space and line breaks.
    std::string trimmed(std::string_view text);
}

}
