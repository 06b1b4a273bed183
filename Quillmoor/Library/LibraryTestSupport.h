#pragma once

#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Storage/StorageWidgets.h"

#include <QCoreApplication>
#include <QLabel>
#include <memory>

namespace quillmoor::librarytest {

// Lets queued Qt work (deferred reloads, repaints) run.
inline void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A shown library window over the sample, at the size the screenshots use.
inline std::unique_ptr<LibraryWindow> showLibrary(SampleLibrary& sample, LibraryHooks hooks = {})
{
    auto window = std::make_unique<LibraryWindow>(sample.model(), std::move(hooks));
    window->resize(1200, 760);
    window->show();
    spin();
    return window;
}

// Whether the inspector shows `vm` with its disk measured. The measure is the last of the work a
// selection sends off the main thread, and its words ("0 KB used of 40 GB") take more room than the
// size shown until it lands: the facts are laid out again then.
inline bool showsMeasuredDisk(const InspectorView* inspector, const std::shared_ptr<qm::VMItem>& vm)
{
    auto* facts = inspector->findChild<QWidget*>(QStringLiteral("facts"));
    if (inspector->item() != vm || !facts)
        return false;
    // The value labels have no meta-object of their own: found among the labels by their type.
    for (auto* label : facts->findChildren<QLabel*>()) {
        auto* value = dynamic_cast<StorageLabel*>(label);
        if (value && value->isVisibleTo(facts) && value->fullText().contains(QStringLiteral(" used of ")))
            return true;
    }
    return false;
}

}
