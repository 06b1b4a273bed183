/*
 * Resolves a typed query to one VM among the candidates, and words the failure when it can't. An
 * identifier settles the query at once; otherwise one pass gathers the name, folder and prefix
 * hits, which are then weighed from the strongest kind to the weakest. Hits that stay tied are
 * sorted, and names that more typing can't separate get their identifiers. The text functions work
 * from that outcome alone and need no candidates.
 */
#include "QuillmoorKit/Library/VMMatcher.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <map>

namespace qm::VMMatcher {

namespace {
    // Counts names by their folded form, so "Dev" and "dev" are two uses of one name and both get
    // an identifier. The two lists grow in step, which lets ambiguityText pair them by index.
    VMMatch many(const std::string& query, const std::vector<const VMReference*>& matches)
    {
        std::vector<std::pair<std::string, UUID>> found;
        std::map<std::string, int> uses;
        for (const VMReference* reference : matches) {
            found.emplace_back(reference->name, reference->id);
            ++uses[Text::caseAndDiacriticFolded(reference->name)];
        }
        // Byte order of UTF-8 is code-point order; the identifier keeps equal names in one order.
        std::sort(found.begin(), found.end());
        VMMatch::Ambiguous ambiguous { query, {}, {} };
        bool shared = false;
        for (auto& [name, id] : found) {
            bool alike = uses[Text::caseAndDiacriticFolded(name)] > 1;
            shared = shared || alike;
            ambiguous.names.push_back(name);
            ambiguous.sharedNameIDs.push_back(alike ? std::optional(id) : std::nullopt);
        }
        if (!shared)
            ambiguous.sharedNameIDs.clear();
        return VMMatch { std::move(ambiguous) };
    }
}

VMMatch match(const std::string& query, const std::vector<VMReference>& candidates)
{
    // An empty key would be a prefix of every name, so a blank query has to stop here. It is
    // handed back as typed, while the later outcomes carry the trimmed text.
    std::string trimmed = Text::trimmed(query);
    if (trimmed.empty())
        return VMMatch { VMMatch::NotFound { query } };

    // An identifier that no candidate has falls through to the names, so a VM whose name looks
    // like an identifier can still be found.
    if (auto id = UUID::parse(trimmed)) {
        for (const VMReference& candidate : candidates) {
            if (candidate.id == *id)
                return VMMatch { VMMatch::Found { candidate.id } };
        }
    }

    std::string key = Text::caseAndDiacriticFolded(trimmed);
    // These point into `candidates`, which must not change during the call; many copies the names
    // and identifiers it returns.
    std::vector<const VMReference*> byName, byFolder, byPrefix;
    for (const VMReference& candidate : candidates) {
        std::string name = Text::caseAndDiacriticFolded(candidate.name);
        if (name == key)
            byName.push_back(&candidate);
        if (Text::caseAndDiacriticFolded(candidate.folderName) == key)
            byFolder.push_back(&candidate);
        // An exact name lands here too, but byName is weighed first, so "ubuntu" finds Ubuntu even
        // beside Ubuntu 24.
        if (name.starts_with(key))
            byPrefix.push_back(&candidate);
    }
    if (byName.size() == 1)
        return VMMatch { VMMatch::Found { byName.front()->id } };
    if (byName.size() > 1)
        return many(trimmed, byName);
    // Several equal folder names settle nothing and aren't reported as ambiguous; the query goes
    // on to the prefixes and may end as not found.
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
    if (auto* ambiguous = std::get_if<VMMatch::Ambiguous>(&match.value))
        return ambiguityText(*ambiguous);
    return std::nullopt;
}

std::string ambiguityText(const VMMatch::Ambiguous& ambiguous)
{
    std::string names;
    size_t alike = 0;
    for (size_t k = 0; k < ambiguous.names.size(); ++k) {
        names += (names.empty() ? "" : ", ") + ambiguous.names[k];
        // The size check covers an empty sharedNameIDs, which stands for no shared names.
        if (k < ambiguous.sharedNameIDs.size() && ambiguous.sharedNameIDs[k]) {
            names += " (" + ambiguous.sharedNameIDs[k]->text() + ")";
            ++alike;
        }
    }
    std::string start = "“" + ambiguous.query + "” matches " + names + ". ";
    if (alike == 0)
        return start + "Type more of the name.";
    // With Debian 12 and two VMs called Debian 13, `alike` is 2 of 3, so this is passed over and
    // the last sentence offers both ways out.
    if (alike == ambiguous.names.size())
        return start + "They have the same name, so use the identifier of the one you mean.";
    return start + "Type more of the name, or use the identifier of one that shares its name.";
}

}
