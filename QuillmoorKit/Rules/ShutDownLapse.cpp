/*
 * Words the prompt for an unanswered shut down or restart; prompt takes its message from title.
 */
#include "QuillmoorKit/Rules/ShutDownLapse.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::ShutDownLapse {

std::string title(const std::string& vmName, bool restart)
{
    return "\u201C" + VMFormat::isolated(vmName) + "\u201D " + (restart ? "Didn't Restart" : "Didn't Shut Down");
}

Prompt prompt(const std::string& vmName, bool restart)
{
    // The std::string is needed because two character pointers can't be joined with +.
    return { title(vmName, restart), std::string("The guest didn't respond to the request. ") + forceStopWarning,
        { "Force Stop", "Keep Running" } };
}

}
