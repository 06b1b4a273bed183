#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"

namespace qm {

std::shared_ptr<VMItem> AppModel::createVM(const std::optional<VMConfig>& config, const PreparationStep& prepare)
{
    if (!config)
        return nullptr;
    QuillmoorPaths::createDirectory(m_library.root);
    auto bundle = m_library.createBundle(*config);
    if (prepare) {
        try {
            prepare(bundle, *config);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(bundle.url(), ignored);
            throw;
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
