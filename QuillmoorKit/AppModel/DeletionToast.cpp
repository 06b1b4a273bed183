#include "QuillmoorKit/AppModel/DeletionToast.h"

#include "QuillmoorKit/Storage/TrashLedger.h"

namespace qm {

void DeletionToast::show(const Message& message)
{
    latest.set(message);
    if (announce)
        announce(message.text, 90);
}

void DeletionToast::reveal(const std::optional<std::filesystem::path>& trashedURL) const
{
    if (trashedURL && TrashScan::probe(*trashedURL) != TrashPresence::gone) {
        if (revealItem)
            revealItem(*trashedURL);
        return;
    }
    if (openFolder)
        openFolder(TrashScan::userTrashURL());
}

}
