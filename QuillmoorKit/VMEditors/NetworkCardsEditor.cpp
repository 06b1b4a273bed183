/*
 * Holds the rules for a VM's network card settings as functions that keep no state of their own.
 * applyChange edits a copy of the configuration, asks about a saved state only when the hardware
 * fingerprint differs, and then saves. setConnected goes to the shared connection controller and
 * makes no configuration change here. The others decide what the settings show and allow.
 */
#include "QuillmoorKit/VMEditors/NetworkCardsEditor.h"

#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/NetworkConnectionController.h"

namespace qm {

std::vector<NetworkModeChoice> NetworkModeChoice::all()
{
    std::vector<NetworkModeChoice> choices;
    for (const auto& mode : NetworkCardMode::allCases()) {
        bool isVMNetwork = mode.kind == NetworkCardMode::Kind::vmNetwork;
        choices.push_back({ mode, mode.label(), isVMNetwork ? "VM network" : "NAT", !isVMNetwork });
    }
    return choices;
}

namespace NetworkCardsEditor {

    // States between stopped and running count as running, so cards stay locked during a start or
    // a shutdown.
    bool isRunning(const VMItem& item)
    {
        auto state = item.runner()->state();
        return state != VMState::stopped && state != VMState::error;
    }

    bool showsCards(const VMItem& item)
    {
        return item.config() && VMRunEngines::forConfig(*item.config()) != VMRunEngine::qemu;
    }

    bool canAddCard(const VMItem& item)
    {
        return !isRunning(item) && item.config() && item.config()->allNetworkCards().size() < maximumCards;
    }

    std::string cardTitle(size_t extraIndex)
    {
        // Extra cards are counted from 0 and come after the first card, so index 0 gives "Card 2".
        return "Card " + std::to_string(extraIndex + 2);
    }

    std::optional<Footer> footer(const VMItem& item)
    {
        if (!item.config())
            return std::nullopt;
        // Problems come before the other hints, even while the VM runs, and only the first is
        // shown.
        auto problems = item.config()->networkCardProblems();
        if (!problems.empty())
            return Footer { problems.front(), true };
        if (isRunning(item))
            return Footer { "Shut down \u201C" + item.name() + "\u201D to add or remove cards.", false };
        auto cards = item.config()->networkCards();
        // No list and an empty list are treated alike.
        if (!cards || cards->empty())
            return Footer { "Each card gets its own MAC address and IP address.", false };
        return std::nullopt;
    }

    bool confirmDiscardingSavedState(const VMItem& item, Prompter& prompter)
    {
        Alert alert;
        alert.style = Alert::Style::warning;
        alert.messageText = "Change the Network Cards of \u201C" + VMFormat::isolated(item.name()) + "\u201D?";
        alert.informativeText = "It is suspended. Changing its network cards discards the saved state, so it starts "
                                "fresh and unsaved work in it is lost.";
        alert.buttons = { { "Discard and Change", true }, { "Cancel", false } };
        alert.returnButton = 1;
        return prompter.runModal(alert).button == 0;
    }

    void applyChange(VMItem& item, Prompter& prompter, const std::function<void(VMConfig&)>& change)
    {
        if (isRunning(item) || !item.config())
            return;
        auto copy = *item.config();
        // Taken before change runs, because change edits this same copy.
        auto fingerprint = copy.hardwareFingerprint();
        change(copy);
        // An edit that alters nothing ends here, without a question or a save.
        if (copy == *item.config())
            return;
        // Edits that leave the fingerprint equal are saved without losing the saved state.
        if (item.hasSavedState() && copy.hardwareFingerprint() != fingerprint) {
            if (!confirmDiscardingSavedState(item, prompter))
                return;
            // The question let the event loop run: the VM may have started meanwhile.
            if (isRunning(item))
                return;
            // Discarded before the save, so a failure here leaves the old configuration in place.
            try {
                item.bundle().discardSavedState();
            } catch (const std::exception& error) {
                prompter.presentProblem(VMProblem("Couldn't Discard the Saved State", error.what()), item.id());
                return;
            }
            item.refresh();
        }
        item.saveConfig(copy);
        if (auto error = item.saveError())
            prompter.presentProblem(VMProblem("Couldn't Save the Network Settings", *error), item.id());
    }

    void setConnected(const std::shared_ptr<VMItem>& item, bool connected)
    {
        NetworkConnectionController::shared().setConnected(connected, NetworkConnectionController::itemFor(item));
    }

}

}
