#include "QuillmoorKit/AppModel/OpenPanelChoice.h"

#include <algorithm>
#include <cctype>

namespace qm::OpenPanelChoice {

namespace {

    bool isPackage(const OpenPanelRequest& request, const std::filesystem::path& path)
    {
        auto extension = path.extension().string();
        if (extension.size() < 2)
            return false;
        extension.erase(0, 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
            [](unsigned char c) { return char(std::tolower(c)); });
        return std::find(request.packageExtensions.begin(), request.packageExtensions.end(), extension)
            != request.packageExtensions.end();
    }

}

Outcome outcome(const OpenPanelRequest& request, const Entry& entry)
{
    bool item;
    if (!entry.isFolder)
        item = request.canChooseFiles;
    else if (isPackage(request, entry.path))
        // A package stands for one thing, as a file does.
        item = request.canChooseFiles || request.canChooseFolders;
    else if (request.canChooseFolders)
        item = true;
    else
        return Outcome::entered;
    if (!item || (request.accepts && !request.accepts(entry.path)))
        return Outcome::refused;
    return Outcome::chosen;
}

Confirmation confirm(const OpenPanelRequest& request, const std::vector<Entry>& selection)
{
    Confirmation confirmation;
    if (selection.size() == 1 && outcome(request, selection[0]) == Outcome::entered) {
        confirmation.enter = selection[0].path;
        return confirmation;
    }
    for (const auto& entry : selection) {
        if (outcome(request, entry) != Outcome::chosen)
            continue;
        confirmation.chosen.push_back(entry.path);
        if (!request.allowsMultipleSelection)
            break;
    }
    return confirmation;
}

}
