#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// One entry of a network mode picker.
struct NetworkModeChoice {
    NetworkCardMode mode;
    std::string title;
    std::string shortTitle;
    bool isSelectable = true;

    bool operator==(const NetworkModeChoice&) const = default;
    std::string id() const { return mode.id(); }
    // NAT, then the VM network, which can't be chosen here.
    static std::vector<NetworkModeChoice> all();
};

// The rules of a framework VM's network cards: the first card's mode, the cable and up to three
// more cards. Every change is written at once; none while the VM runs.
namespace NetworkCardsEditor {

    inline constexpr size_t maximumCards = 4;
    inline constexpr const char* connectedNote = "Turn off to unplug the network without stopping the VM.";
    inline constexpr const char* vmNetworkNote = "Not available on this computer. Uses NAT until then.";

    // Anything but stopped and failed.
    bool isRunning(const VMItem& item);
    // The framework's cards editor: a loaded configuration the engine doesn't run.
    bool showsCards(const VMItem& item);
    bool canAddCard(const VMItem& item);
    // "Card 2" for the first extra card.
    std::string cardTitle(size_t extraIndex);

    struct Footer {
        std::string text;
        bool isProblem = false;
        bool operator==(const Footer&) const = default;
    };
    std::optional<Footer> footer(const VMItem& item);

    // Applies the change to a copy of the stored configuration and writes it, after asking a
    // suspended VM's consent when the change touches what its saved state depends on.
    void applyChange(VMItem& item, Prompter& prompter, const std::function<void(VMConfig&)>& change);
    bool confirmDiscardingSavedState(const VMItem& item, Prompter& prompter);
    // Plugs or unplugs the cable through the shared connection controller.
    void setConnected(const std::shared_ptr<VMItem>& item, bool connected);

}

}
