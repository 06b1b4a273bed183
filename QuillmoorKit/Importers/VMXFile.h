#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The settings of a VMware ".vmx" file: keys lower-cased, values unquoted and unescaped.
struct VMXFile {
    // A hard disk of the VM: its slot ("nvme0:0") and the file name as written.
    struct Disk {
        std::string slot;
        std::string fileName;
        bool operator==(const Disk&) const = default;
    };

    std::map<std::string, std::string> values;

    bool operator==(const VMXFile&) const = default;

    // Never fails: lines that don't follow the syntax are passed over.
    static VMXFile parse(std::string_view text);

    std::optional<std::string> value(std::string_view key) const;
    // "true", "yes" or "1" in any case are true; any other present value is false.
    std::optional<bool> boolean(std::string_view key) const;
    // A decimal 64-bit integer with an optional sign.
    std::optional<int64_t> integer(std::string_view key) const;
    // The VMDK hard disks, NVMe before SCSI, SATA and IDE, then by bus number and unit.
    std::vector<Disk> disks() const;
};

}
