#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Runtime/NoRoomProblem.h"

namespace qm {

namespace {

    VMCreationError noRoomFor(const NoRoomError& error, const VMConfig& config, const std::filesystem::path& library)
    {
        return VMCreationError("\u201C" + config.name()
            + "\u201D couldn't be made: " + NoRoomProblem::clause(error, library) + ", then try again.");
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
