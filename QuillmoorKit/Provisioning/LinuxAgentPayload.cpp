#include "QuillmoorKit/Provisioning/LinuxAgentPayload.h"

#include <algorithm>

namespace qm {

const std::vector<std::string>& LinuxAgentPayload::fileNames()
{
    static const std::vector<std::string> names { "quillmoor-agent-aarch64", "quillmoor-agent-x86_64",
        "quillmoor-agent.service", "quillmoor-agent.openrc", "quillmoor-agent.conf", "quillmoor-install.sh" };
    return names;
}

std::vector<ISO9660Writer::File> LinuxAgentPayload::discFiles(const std::map<std::string, std::string>& files)
{
    auto place = [](const std::string& name) {
        const auto& names = fileNames();
        return size_t(std::find(names.begin(), names.end(), name) - names.begin());
    };
    std::vector<ISO9660Writer::File> out;
    for (const auto& [name, contents] : files)
        out.push_back({ name, contents });
    // The map is already in text order, so a stable sort by place keeps the others ascending.
    std::stable_sort(
        out.begin(), out.end(), [&](const auto& a, const auto& b) { return place(a.name) < place(b.name); });
    return out;
}

std::string LinuxAgentPayload::configText(const std::vector<Mount>& mounts)
{
    std::string text = "# Quillmoor agent: shared folders to mount (mount TAG PATH [ro]).\n";
    for (const auto& mount : mounts)
        text += "mount " + mount.tag + " " + mount.path + (mount.readOnly ? " ro" : "") + "\n";
    return text;
}

}
