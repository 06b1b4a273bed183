/*
 * Copying writes the text, turns on an observable flag and queues a timer that turns it off;
 * symbol and tooltip follow that flag.
 */
#include "QuillmoorKit/AppModel/CopyableCommand.h"

namespace qm {

CopyButtonModel::CopyButtonModel(std::string text, std::string label, WriteClipboard write, MainQueue& queue)
    : m_text(std::move(text))
    , m_label(std::move(label))
    , m_write(std::move(write))
    , m_queue(queue)
{
}

CopyButtonModel::~CopyButtonModel()
{
    // The queued block captures this, so it must be cancelled before the button's members go.
    m_reset.cancel();
}

void CopyButtonModel::copy()
{
    if (m_write)
        m_write(m_text);
    m_copied.set(true);
    // Each click starts the confirmation over; the earlier timer does nothing.
    m_reset.cancel();
    m_reset = m_queue.asyncAfter(confirmation, [this] { m_copied.set(false); });
}

Subscription CopyButtonModel::observe(std::function<void()> changed)
{
    return m_copied.subscribe([changed = std::move(changed)](const bool&) { changed(); });
}

}
