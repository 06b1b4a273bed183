#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace qm::OpenPanelChoice {

// One entry of an open panel's list, as the panel sees it.
struct Entry {
    std::filesystem::path path;
    bool isFolder = false;
};

// What the panel does with an entry it is asked to open.
enum class Outcome {
    // Handed back to the caller.
    chosen,
    // A plain folder where folders can't be chosen: the panel shows what is inside.
    entered,
    // Neither chosen nor opened.
    refused,
};

Outcome outcome(const OpenPanelRequest& request, const Entry& entry);

// What confirming a selection does: a lone folder to enter, or the entries handed back (in
// the order given; only the first when the panel chooses one). Neither, and the panel stays as
// it is.
struct Confirmation {
    std::optional<std::filesystem::path> enter;
    std::vector<std::filesystem::path> chosen;
    bool operator==(const Confirmation&) const = default;
};

Confirmation confirm(const OpenPanelRequest& request, const std::vector<Entry>& selection);

}
