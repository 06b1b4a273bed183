#pragma once

class QWidget;

namespace quillmoor {

// Sample screens of the storage page and the leftovers section for the screenshot run.
// `scrolledToEnd` shows the bottom of the page: the leftovers and the Trash.
// `cloudImagesOnly`: the cache holds only the cloud images new VMs were made from.
QWidget* sampleStorageLibrary(bool empty, bool scrolledToEnd = false, bool cloudImagesOnly = false);
QWidget* sampleLeftoversSection();

}
