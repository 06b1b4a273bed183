#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

struct VMConfig;

// One entry of the library shelf: a VM or a remote machine.
struct ShelfItem {
    UUID id;
    std::string name;
    GuestOS guest = GuestOS::linux;
    bool isActive = false;
    std::optional<Date> lastRunAt;
    Date createdAt;
    int64_t allocatedBytes = 0;
    std::string searchText;
    bool isRemote = false;

    bool operator==(const ShelfItem&) const = default;

    // The search text is the name, the guest's display name, the OS version, the notes and the
    // tags, joined by single spaces (empty parts kept).
    static ShelfItem forVM(const VMConfig& config, bool isActive, int64_t allocatedBytes);
    // A remote machine from its fields: shown as a Linux guest that is never active and takes no space.
    static ShelfItem forRemote(const UUID& id, const std::string& name, Date createdAt,
        std::optional<Date> lastConnectedAt, const std::string& searchText);
};

}
