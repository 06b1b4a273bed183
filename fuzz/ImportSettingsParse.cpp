// The readers of foreign VM settings: VMware's .vmx text, UTM and VirtualBuddy property lists
// (XML and binary) and Parallels' XML. The first byte picks the reader.
#include "QuillmoorKit/DiskImages/XMLNode.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Importers/VMXFile.h"
#include "QuillmoorKit/Provisioning/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void walk(const qm::PropertyList& value)
{
    (void)qm::VMImporter::plistInt(&value);
    (void)qm::VMImporter::plistBool(&value);
    for (auto& element : value.values)
        walk(element);
    for (auto& element : value.elements)
        walk(element);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        auto vmx = qm::VMXFile::parse(text);
        (void)vmx.disks();
        (void)vmx.integer("memsize");
        (void)vmx.boolean("ethernet0.present");
        break;
    }
    case 1:
        try {
            walk(qm::PropertyList::parse(text));
            (void)qm::VMImporter::utmKernelOptions(nullptr);
        } catch (const qm::PropertyListError&) {
        }
        break;
    default:
        if (auto root = qm::XMLNode::parse(text)) {
            (void)root->firstDescendant("OsType");
            (void)root->childAtPath({ "Hardware", "Cpu", "Number" });
            if (auto mac = root->childAtPath({ "Hardware", "NetworkAdapter", "MAC" }))
                (void)qm::VMImporter::parallelsMACAddress(mac->text());
        }
        break;
    }
    return 0;
}
