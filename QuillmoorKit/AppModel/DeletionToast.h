#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// Tells the user what a deletion freed, and shows a trashed VM in the file manager on request; an
// export's notice says where its archive went, and shows that.
// The application sets the hooks; unset ones do nothing. Main queue only.
class DeletionToast {
public:
    struct Message {
        UUID id = UUID::random();
        std::string text;
        std::optional<std::filesystem::path> trashedURL;
        bool wentToTrash = false;
        // A file written (an export's archive) that "Show in Files" selects.
        std::optional<std::filesystem::path> shownFile;
        bool operator==(const Message&) const = default;
    };

    // The assistive technologies' announcement, with its priority (90: high).
    std::function<void(const std::string& text, int priority)> announce;
    // Opens a file manager window with the item selected.
    std::function<void(const std::filesystem::path& item)> revealItem;
    std::function<void(const std::filesystem::path& folder)> openFolder;
    // Whether a window shows the notices now (the library's); unset, they count as seen.
    std::function<bool()> isShown;
    // The hooks above by name, with whether each is set.
    std::vector<std::pair<std::string_view, bool>> hooks() const
    {
        return { { "announce", bool(announce) }, { "revealItem", bool(revealItem) }, { "openFolder", bool(openFolder) },
            { "isShown", bool(isShown) } };
    }
    bool isSeen() const { return !isShown || isShown(); }

    // The latest notice, for a view that shows it.
    Observable<std::optional<Message>> latest;

    void show(const Message& message);
    // Selects the item while it is still in the Trash, else opens the Trash.
    void reveal(const std::optional<std::filesystem::path>& trashedURL) const;
};

}
