#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

namespace {

    // Which of the new package's files it was, its folder, its size and the room the disk has.
    VMCreationError noRoomFor(const NoRoomError& error, const VMConfig& config, const std::filesystem::path& library)
    {
        auto package = error.path().parent_path();
        auto name = error.path().filename().string();
        std::string what = "\u201C" + name + "\u201D";
        if (error.path() == VMBundle(package).config())
            what = "its settings file " + what;
        else if (error.path() == CloudInitSeed::discURL(package))
            what = "its cloud-init disc " + what;
        auto free = LibraryVolumeInfo::read(library).availableBytes;
        return VMCreationError("\u201C" + config.name() + "\u201D couldn't be made: there isn't room for " + what + " ("
            + VMFormat::bytes(error.bytes()) + ") in \u201C" + package.string() + "\u201D"
            + (free ? ", and the disk holding that folder has " + VMFormat::bytes(*free) + " free" : std::string())
            + ". Free at least " + VMFormat::bytes(error.bytes()) + " there, then try again.");
    }

}

std::shared_ptr<VMItem> AppModel::createVM(const std::optional<VMConfig>& config, const PreparationStep& prepare)
{
    if (!config)
        return nullptr;
    QuillmoorPaths::createDirectory(m_library.root);
    std::optional<VMBundle> made;
    try {
        made = m_library.createBundle(*config);
    } catch (const NoRoomError& error) {
        throw noRoomFor(error, *config, m_library.root);
    }
    auto bundle = *made;
    if (prepare) {
        try {
            prepare(bundle, *config);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(bundle.url(), ignored);
            try {
                throw;
            } catch (const NoRoomError& error) {
                throw noRoomFor(error, *config, m_library.root);
            }
        }
    }
    auto item = makeItem(config->id, LibraryEntry { bundle, *config, std::nullopt });
    auto list = m_items;
    list.push_back(item);
    setItems(std::move(list));
    measure(item);
    setSelection(config->id);
    m_installs->start(item, m_host);
    return item;
}

}
