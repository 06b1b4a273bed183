#pragma once

class QWidget;

namespace quillmoor {

// Sample screens of the storage page and the leftovers section for the screenshot run.
// `scrolledToEnd` shows the bottom of the page: the leftovers and the Trash.
QWidget* sampleStorageLibrary(bool empty, bool scrolledToEnd = false);
QWidget* sampleLeftoversSection();

}
