#include "QuillmoorKit/Shell/UpdatesSettings.h"

namespace qm {

UpdaterState UpdaterState::thisBuild()
{
    UpdaterState state;
    state.disabledReason = "This build has no updater: new versions come with the system's packages.";
    return state;
}

std::string UpdatesSettings::lastCheckedText(const std::optional<Date>& date, const std::string& formatted)
{
    return "Last checked: " + (date ? formatted : std::string("never"));
}

}
