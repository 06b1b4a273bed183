/*
 * Picks the one overlay for the console window from the VM's state, and builds the texts that
 * carry the VM's name. The checks run in order of priority, so moving one changes what the user
 * sees.
 */
#include "QuillmoorKit/SerialConsole/ConsoleOverlay.h"

namespace qm {

ConsoleOverlay::Kind ConsoleOverlay::decide(const Facts& facts)
{
    // Until the configuration is loaded, the console counts as off.
    bool on = facts.configLoaded && facts.serialConsoleOn;
    if (!on)
        return Kind::panel;
    // Comes before the text check, so old output from an earlier run can't hide that this run has
    // no console.
    if (facts.active && !facts.connected)
        return Kind::restartHint;
    if (facts.hasText)
        return Kind::none;
    return facts.active ? Kind::waiting : Kind::waitingUntilStarted;
}

std::string ConsoleOverlay::restartHint(const std::string& vmName)
{
    return "Restart “" + vmName + "” to connect the console.";
}

std::string ConsoleOverlay::waitingUntilStartedText(const std::string& vmName)
{
    return "Output appears here when “" + vmName + "” starts.";
}

std::string ConsoleOverlay::panelMessage(const std::string& vmName, bool active)
{
    if (active)
        return "Attach one, then restart “" + vmName + "”.";
    return "Attach one to read boot messages and log in without a display.";
}

std::string ConsoleOverlay::kernelHint()
{
    return "Add console=hvc0 to the kernel command line to see the boot log.";
}

std::string ConsoleOverlay::windowTitle(const std::string& vmName)
{
    return vmName + " — Console";
}

std::string ConsoleOverlay::logFileName(const std::string& vmName)
{
    return vmName + " Console.log";
}

std::string ConsoleOverlay::accessibilityLabel(const std::string& vmName)
{
    return "Console output for " + vmName;
}

}
