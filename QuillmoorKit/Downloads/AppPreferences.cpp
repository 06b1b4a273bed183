#include "QuillmoorKit/Downloads/AppPreferences.h"

#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Bundles/VMBundle.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qm::AppPreferences {

static const std::string pausedKey = "downloads.paused";

std::set<UUID> pausedDownloads(const Preferences& preferences)
{
    std::set<UUID> ids;
    auto stored = preferences.value(pausedKey);
    if (!stored || !stored->is_array())
        return ids;
    for (const auto& entry : *stored)
        if (entry.is_string())
            if (auto id = UUID::parse(entry.get<std::string>()))
                ids.insert(*id);
    return ids;
}

void setPausedDownloads(Preferences& preferences, const std::set<UUID>& ids)
{
    std::vector<std::string> texts;
    for (const auto& id : ids)
        texts.push_back(id.text());
    std::sort(texts.begin(), texts.end());
    preferences.setValue(pausedKey, Json(texts));
}

static const std::string libraryPathKey = "library.path";
static const std::string externalBundlesKey = "library.externalBundles";
static const std::string acknowledgedPrefix = "savedState.emptyDiskAcknowledged.";
static const std::string failedInstallPrefix = "installs.failed.";

std::filesystem::path libraryPath(const Preferences& preferences)
{
    auto stored = preferences.stringValue(libraryPathKey, "");
    return stored.empty() ? QuillmoorPaths::library() : std::filesystem::path(stored);
}

void setLibraryPath(Preferences& preferences, const std::filesystem::path& folder)
{
    if (VMBundle::standardized(folder) == VMBundle::standardized(QuillmoorPaths::library()))
        preferences.remove(libraryPathKey);
    else
        preferences.setValue(libraryPathKey, Json(folder.string()));
}

std::vector<std::filesystem::path> externalBundles(const Preferences& preferences)
{
    std::vector<std::filesystem::path> bundles;
    auto stored = preferences.value(externalBundlesKey);
    if (!stored || !stored->is_array())
        return bundles;
    for (const auto& entry : *stored)
        if (entry.is_string() && !entry.get<std::string>().empty())
            bundles.emplace_back(entry.get<std::string>());
    return bundles;
}

void setExternalBundles(Preferences& preferences, const std::vector<std::filesystem::path>& bundles)
{
    std::set<std::string> paths;
    for (const auto& bundle : bundles)
        paths.insert(VMBundle::standardized(bundle).string());
    preferences.setValue(externalBundlesKey, Json(std::vector<std::string>(paths.begin(), paths.end())));
}

std::optional<Date> emptyDiskAcknowledged(const Preferences& preferences, const UUID& id)
{
    auto stored = preferences.value(acknowledgedPrefix + id.text());
    if (!stored || !stored->is_string())
        return std::nullopt;
    return ISO8601::parse(stored->get<std::string>());
}

void setEmptyDiskAcknowledged(Preferences& preferences, const UUID& id, Date date)
{
    preferences.setValue(acknowledgedPrefix + id.text(), Json(ISO8601::format(date)));
}

std::optional<KeptInstallFailure> keptInstallFailure(const Preferences& preferences, const UUID& id)
{
    auto stored = preferences.value(failedInstallPrefix + id.text());
    if (!stored || !stored->is_object())
        return std::nullopt;
    auto title = stored->find("title");
    auto message = stored->find("message");
    if (title == stored->end() || !title->is_string() || message == stored->end() || !message->is_string())
        return std::nullopt;
    return KeptInstallFailure { title->get<std::string>(), message->get<std::string>() };
}

void keepInstallFailure(Preferences& preferences, const UUID& id, const std::optional<KeptInstallFailure>& failure)
{
    auto key = failedInstallPrefix + id.text();
    if (!failure) {
        if (preferences.value(key))
            preferences.remove(key);
        return;
    }
    preferences.setValue(key, Json { { "title", failure->title }, { "message", failure->message } });
}

}
