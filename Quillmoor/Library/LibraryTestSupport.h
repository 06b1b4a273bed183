#pragma once

#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Samples/SampleLibrary.h"

#include <QCoreApplication>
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

}
