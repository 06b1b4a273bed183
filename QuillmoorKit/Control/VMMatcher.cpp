/*
 * Finds the one VM a typed query means, or says why there isn't one. match tries the strongest
 * reading first: id, whole name, folder name, then name prefix. failureText turns the result into
 * the message for the user.
 */
#include "QuillmoorKit/Control/VMMatcher.h"

#include "Platform/Text/Text.h"

#include <algorithm>

namespace qm::VMMatcher {

namespace {
    VMMatch many(const std::string& query, const std::vector<const VMReference*>& matches)
    {
        std::vector<std::string> names;
        for (const VMReference* reference : matches)
            names.push_back(reference->name);
        // Byte order of UTF-8 is code-point order.
        std::sort(names.begin(), names.end());
        return VMMatch { VMMatch::Ambiguous { query, std::move(names) } };
    }
}

VMMatch match(const std::string& query, const std::vector<VMReference>& candidates)
{
    std::string trimmed = Text::trimmed(query);
    // An empty key would be a prefix of every name.
    if (trimmed.empty())
        return VMMatch { VMMatch::NotFound { query } };

    // An id that no candidate has isn't the end: the text still goes on to the name tests.
    if (auto id = UUID::parse(trimmed)) {
        for (const VMReference& candidate : candidates) {
            if (candidate.id == *id)
                return VMMatch { VMMatch::Found { candidate.id } };
        }
    }

    std::string key = Text::caseAndDiacriticFolded(trimmed);
    // One pass fills three lists, and the order of the tests below ranks them. A full name is also
    // a prefix of itself, so for “dev” with VMs “Dev” and “Dev 2”, byName's one entry must be
    // tested before byPrefix's two.
    std::vector<const VMReference*> byName, byFolder, byPrefix;
    for (const VMReference& candidate : candidates) {
        std::string name = Text::caseAndDiacriticFolded(candidate.name);
        if (name == key)
            byName.push_back(&candidate);
        if (Text::caseAndDiacriticFolded(candidate.folderName) == key)
            byFolder.push_back(&candidate);
        if (name.starts_with(key))
            byPrefix.push_back(&candidate);
    }
    if (byName.size() == 1)
        return VMMatch { VMMatch::Found { byName.front()->id } };
    if (byName.size() > 1)
        return many(trimmed, byName);
    // Several folder matches don't end the search; the prefixes are tried next.
    if (byFolder.size() == 1)
        return VMMatch { VMMatch::Found { byFolder.front()->id } };
    if (byPrefix.size() == 1)
        return VMMatch { VMMatch::Found { byPrefix.front()->id } };
    if (byPrefix.size() > 1)
        return many(trimmed, byPrefix);
    return VMMatch { VMMatch::NotFound { trimmed } };
}

std::optional<std::string> failureText(const VMMatch& match)
{
    if (auto* notFound = std::get_if<VMMatch::NotFound>(&match.value))
        return "No VM is called “" + notFound->query + "”. Run “quillmoor list” to see them.";
    if (auto* ambiguous = std::get_if<VMMatch::Ambiguous>(&match.value)) {
        std::string names;
        for (const std::string& name : ambiguous->names)
            names += (names.empty() ? "" : ", ") + name;
        return "“" + ambiguous->query + "” matches " + names + ". Type more of the name.";
    }
    return std::nullopt;
}

}
