#include "QuillmoorKit/Shell/UpdatesSettings.h"

namespace qm {

std::string UpdatesSettings::lastCheckedText(const std::optional<Date>& date, const std::string& formatted)
{
    return "Last checked: " + (date ? formatted : std::string("never"));
}

}
