#include "QuillmoorKit/Configuration/InstallSource.h"

namespace qm {

std::string_view toString(InstallSource::Kind kind)
{
    switch (kind) {
    case InstallSource::Kind::macOSRestoreImage:
        return "macOSRestoreImage";
    case InstallSource::Kind::linuxISO:
        return "linuxISO";
    case InstallSource::Kind::linuxCloudImage:
        break;
    }
    return "linuxCloudImage";
}

template <> std::optional<InstallSource::Kind> fromString<InstallSource::Kind>(std::string_view text)
{
    using K = InstallSource::Kind;
    for (K kind : { K::macOSRestoreImage, K::linuxISO, K::linuxCloudImage })
        if (toString(kind) == text)
            return kind;
    return std::nullopt;
}

bool isAbsoluteURL(std::string_view text)
{
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0]))
        return false;
    for (char c : text.substr(0, colon))
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

namespace {

    std::optional<std::string> optionalURL(const Json& json, std::string_view key)
    {
        auto text = JsonRead::optionalString(json, key);
        if (text && !isAbsoluteURL(*text))
            throw DecodingError("Invalid URL string.");
        return text;
    }

}

InstallSource InstallSource::fromJson(const Json& json)
{
    using namespace JsonRead;
    InstallSource source;
    source.kind = enumeration<Kind>(required(json, "kind"), "InstallSource.Kind");
    source.title = string(required(json, "title"), "title");
    source.remoteURL = optionalURL(json, "remoteURL");
    source.localPath = optionalString(json, "localPath");
    source.checksumURL = optionalURL(json, "checksumURL");
    source.checksumFileName = optionalString(json, "checksumFileName");
    source.expectedSizeBytes = optionalInteger(json, "expectedSizeBytes");
    source.distributionID = optionalString(json, "distributionID");
    return source;
}

Json InstallSource::toJson() const
{
    Json json { { "kind", toString(kind) }, { "title", title } };
    auto put = [&json](const char* key, const auto& value) {
        if (value)
            json[key] = *value;
    };
    put("remoteURL", remoteURL);
    put("localPath", localPath);
    put("checksumURL", checksumURL);
    put("checksumFileName", checksumFileName);
    put("expectedSizeBytes", expectedSizeBytes);
    put("distributionID", distributionID);
    return json;
}

PendingInstall PendingInstall::fromJson(const Json& json)
{
    return { InstallSource::fromJson(JsonRead::required(json, "source")), JsonRead::optionalString(json, "lastError") };
}

Json PendingInstall::toJson() const
{
    Json json { { "source", source.toJson() } };
    if (lastError)
        json["lastError"] = *lastError;
    return json;
}

}
