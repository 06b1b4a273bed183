/*
 * Works out which stored preferences belong to a removed VM and takes them out of the store. The
 * decision is made on a JSON snapshot and yields a plan of keys to delete and lists to rewrite; a
 * separate step then applies that plan. Each key is tried against the rule groups in a fixed
 * order, and the first group that claims it settles the matter. Identifiers are compared in lower
 * case and paths in standardized form, so another spelling still matches.
 */
#include "QuillmoorKit/Storage/VMDefaultsRules.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <algorithm>

namespace qm {

const VMDefaultsRules& VMDefaultsRules::standard()
{
    static const VMDefaultsRules rules {
        // The VM and console windows keep their frames under "window." and their object name.
        { "vmWindow.fullScreen.", "window.QuillmoorVM-", "window.QuillmoorConsole-",
            "savedState.emptyDiskAcknowledged.", "connect.sshUser." },
        { "usb.remembered." },
        { "downloads.paused" },
        { "drives.recentDiscs" },
    };
    return rules;
}

std::optional<std::vector<std::string>> VMDefaultsRules::stringList(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> list;
    for (auto& element : value) {
        // One element that isn't a string rejects the whole list, so cleanup leaves such a list as
        // stored.
        if (!element.is_string())
            return std::nullopt;
        list.push_back(element.get<std::string>());
    }
    return list;
}

VMDefaultsCleanup VMDefaultsRules::cleanup(
    const UUID& vmID, const std::vector<std::string>& removedPaths, const Json& defaults) const
{
    auto id = Text::lowercased(vmID.text());
    auto isID = [&](const std::string& text) { return Text::lowercased(text) == id; };
    std::vector<std::string> removed;
    for (auto& path : removedPaths)
        removed.push_back(RemovalPaths::standardized(path));

    VMDefaultsCleanup result;
    if (!defaults.is_object())
        return result;
    // Not a structured binding: the lambdas below capture the key, which clang 14 refuses for one.
    for (auto& item : defaults.items()) {
        const std::string& key = item.key();
        const Json& value = item.value();
        bool done = false;
        // The whole rest of the key must be the identifier; one more character after it and the
        // key stays.
        for (auto& prefix : idSuffixedPrefixes)
            if (key.starts_with(prefix) && isID(key.substr(prefix.size()))) {
                result.removedKeys.push_back(key);
                done = true;
                break;
            }
        if (done)
            continue;
        // The first matching prefix is enough, since the test on the value is the same for all of
        // them.
        auto valued = std::find_if(idValuedPrefixes.begin(), idValuedPrefixes.end(),
            [&](const std::string& prefix) { return key.starts_with(prefix); });
        if (valued != idValuedPrefixes.end() && value.is_string() && isID(value.get<std::string>())) {
            result.removedKeys.push_back(key);
            continue;
        }
        auto list = stringList(value);
        if (std::find(idListKeys.begin(), idListKeys.end(), key) != idListKeys.end()) {
            if (list) {
                auto before = list->size();
                std::erase_if(*list, [&](const std::string& element) { return isID(element); });
                // A list is reported only when it shrank, so an untouched one is neither written
                // nor counted.
                if (list->size() < before)
                    result.rewrittenLists[key] = *list;
            }
            continue;
        }
        if (std::find(pathListKeys.begin(), pathListKeys.end(), key) != pathListKeys.end() && list) {
            auto before = list->size();
            std::erase_if(*list, [&](const std::string& element) {
                // Standardizing serves the comparison only; the elements that stay keep their
                // stored spelling.
                auto path = RemovalPaths::standardized(element);
                return std::any_of(removed.begin(), removed.end(),
                    [&](const std::string& gone) { return path == gone || RemovalPaths::isInside(path, gone); });
            });
            if (list->size() < before)
                result.rewrittenLists[key] = *list;
        }
    }
    std::sort(result.removedKeys.begin(), result.removedKeys.end());
    return result;
}

int AppPreferences::cleanUpVMKeys(
    Preferences& preferences, const UUID& vmID, const std::vector<std::string>& removedPaths)
{
    // The plan is complete before the first change, so removing keys can't disturb the walk over
    // them.
    auto cleanup = VMDefaultsRules::standard().cleanup(vmID, removedPaths, preferences.snapshot());
    for (auto& key : cleanup.removedKeys)
        preferences.remove(key);
    for (auto& [key, list] : cleanup.rewrittenLists) {
        if (list.empty())
            preferences.remove(key);
        else
            preferences.setValue(key, Json(list));
    }
    // An emptied list counts once, as a rewritten list, although its key is deleted.
    return int(cleanup.removedKeys.size() + cleanup.rewrittenLists.size());
}

}
