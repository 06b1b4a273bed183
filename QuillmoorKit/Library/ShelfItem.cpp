#include "QuillmoorKit/Library/ShelfItem.h"

#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm {

ShelfItem ShelfItem::forVM(const VMConfig& config, bool isActive, int64_t allocatedBytes)
{
    std::string search = config.spec.name + " " + std::string(displayName(config.spec.guest)) + " "
        + config.osVersion.value_or("") + " " + config.notes;
    for (const auto& tag : config.tags)
        search += " " + tag;
    return { config.id, config.spec.name, config.spec.guest, isActive, config.lastRunAt, config.createdAt,
        allocatedBytes, search, false };
}

ShelfItem ShelfItem::forRemote(const UUID& id, const std::string& name, Date createdAt,
    std::optional<Date> lastConnectedAt, const std::string& searchText)
{
    return { id, name, GuestOS::linux, false, lastConnectedAt, createdAt, 0, searchText, true };
}

}
